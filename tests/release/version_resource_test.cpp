// The version resources of the shipped Windows files, read back as Explorer's
// Properties and a host's installer read them: GetFileVersionInfoW and
// VerQueryValueW. Both must name the version the build was configured with.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wine_path.h"

namespace pdt::testing {
namespace {

class VersionResource {
  public:
    // Leaves data_ empty, so Present() is false, when the size query returns 0 or the read itself
    // fails; GetLastError() then still holds that failure's code.
    explicit VersionResource(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) return;
        data_.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
    }
    bool Present() const { return !data_.empty(); }

    // Queries the root block "\\"; if the query fails or returns fewer bytes than the structure, a
    // zero-filled struct is returned, so the signature check below fails instead of reading past
    // the block.
    VS_FIXEDFILEINFO Fixed() const {
        void* value = nullptr;
        UINT length = 0;
        VS_FIXEDFILEINFO fixed{};
        if (VerQueryValueW(data_.data(), L"\\", &value, &length) && length >= sizeof fixed) {
            fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
        }
        return fixed;
    }
    // A string of the U.S. English, Unicode block; "<missing>" when absent.
    std::wstring String(const wchar_t* name) const {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        // An empty value counts as absent too, so an entry present with length 0 compares as
        // "<missing>".
        if (!VerQueryValueW(data_.data(), query.c_str(), &value, &length) || length == 0) {
            return L"<missing>";
        }
        return static_cast<const wchar_t*>(value);
    }

  private:
    mutable std::vector<unsigned char> data_;
};

// Copies each char into one wchar_t by value, which keeps the ASCII version text intact.
std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// Compares the text and numeric forms of one file's version against PDT_EXPECTED_VERSION; callers
// check dwFileType afterwards with a second read of the same file.
void ExpectVersionOf(const char* unixPath, const wchar_t* originalName) {
    SCOPED_TRACE(unixPath);
    const VersionResource resource(WinePath(unixPath));
    ASSERT_TRUE(resource.Present()) << "no version resource, error " << GetLastError();

    const std::wstring expected = Widen(PDT_EXPECTED_VERSION);
    EXPECT_EQ(resource.String(L"FileVersion"), expected);
    EXPECT_EQ(resource.String(L"ProductVersion"), expected);
    EXPECT_EQ(resource.String(L"OriginalFilename"), originalName);
    EXPECT_NE(resource.String(L"FileDescription").find(L"Zebex Z-2030"), std::wstring::npos);
    EXPECT_EQ(resource.String(L"LegalCopyright").rfind(L"Copyright", 0), 0u);

    // The numeric version agrees with the text: "1.2.3" is 1.2.3.0.
    const VS_FIXEDFILEINFO fixed = resource.Fixed();
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    const std::wstring numeric = std::to_wstring(HIWORD(fixed.dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed.dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed.dwFileVersionLS));
    EXPECT_EQ(numeric, expected);
    // The fourth part, absent from the text form, must be 0.
    EXPECT_EQ(LOWORD(fixed.dwFileVersionLS), 0);
    EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
}

TEST(VersionResource, DriverDll) {
    ExpectVersionOf(PDT_DLL_PATH, L"PDT.dll");
    const VersionResource resource(WinePath(PDT_DLL_PATH));
    EXPECT_EQ(resource.Fixed().dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST(VersionResource, SampleHost) {
    ExpectVersionOf(PDTHOST_PATH, L"pdthost.exe");
    const VersionResource resource(WinePath(PDTHOST_PATH));
    EXPECT_EQ(resource.Fixed().dwFileType, static_cast<DWORD>(VFT_APP));
}

#ifdef PDT_EXE_PATH
// Compiled only when the build defines the tool's path.
TEST(VersionResource, CommandLineTool) {
    ExpectVersionOf(PDT_EXE_PATH, L"pdt.exe");
    const VersionResource resource(WinePath(PDT_EXE_PATH));
    EXPECT_EQ(resource.Fixed().dwFileType, static_cast<DWORD>(VFT_APP));
}
#endif

#ifdef PDTBRIDGE_EXE_PATH
TEST(VersionResource, BridgeLauncher) {
    ExpectVersionOf(PDTBRIDGE_EXE_PATH, L"pdtbridge.exe");
    const VersionResource resource(WinePath(PDTBRIDGE_EXE_PATH));
    EXPECT_EQ(resource.Fixed().dwFileType, static_cast<DWORD>(VFT_APP));
}
#endif

}  // namespace
}  // namespace pdt::testing
