// The token file on Windows: in the user's local application data, beside
// the other files of the bridge (where the Start menu's "Web bridge" entry
// looks for the login address), with an access list of its own that names
// the user alone: nothing inherited from the folder, no administrators, no
// other user of the PC.
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <memory>
#include <system_error>

#include "lib/text/utf8.h"
#include "serve/token_file.h"
#include "platform/win32/utf16.h"

namespace pdt::cli {
namespace {

std::string SystemMessage(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// The SID of the user this process runs as, as text (S-1-5-21-...).
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(new BYTE[size ? size : 1]);
    std::wstring text;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// The user-only access list as a security descriptor (LocalFree it); null,
// with the reason, when it cannot be made.
PSECURITY_DESCRIPTOR UserOnlyDescriptor(const std::string& path, std::string& problem);

// Sets the user-only list on an open file, protected: Wine keeps no access
// list given at creation, and the list must hold wherever the file was made
// (an existing file's is replaced). ERROR_SUCCESS or the system's error.
DWORD ProtectFile(HANDLE file, PSECURITY_DESCRIPTOR descriptor) {
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    return SetSecurityInfo(file, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr);
}

}  // namespace

// P: protected, nothing inherited; one entry: all access for the user.
std::string TokenFileAccess() {
    const std::wstring sid = UserSid();
    return sid.empty() ? std::string() : "D:P(A;;FA;;;" + WideToUtf8(sid) + ")";
}

namespace {

PSECURITY_DESCRIPTOR UserOnlyDescriptor(const std::string& path, std::string& problem) {
    const std::wstring sddl = Utf8ToWide(TokenFileAccess());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        problem = path + ": the user's access list cannot be made: " +
                  SystemMessage(GetLastError());
        return nullptr;
    }
    return descriptor;
}

}  // namespace

std::string RandomToken() {
    unsigned char bytes[32];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return {};
    }
    return Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string DefaultTokenFile(int port) {
    std::string folder = ".";
    wchar_t* local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        folder = WideToUtf8(local) + "\\Zebex PDT";
        CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr);  // there already: fine
    }
    CoTaskMemFree(local);
    return folder + "\\pdt-serve-" + std::to_string(port) + ".token";
}

std::string DefaultTokenFilePlaces() {
    return "%LOCALAPPDATA%\\Zebex PDT\\pdt-serve-PORT.token";
}

bool WriteTokenFile(const std::string& path, const std::string& text, std::string& problem) {
    PSECURITY_DESCRIPTOR descriptor = UserOnlyDescriptor(path, problem);
    if (!descriptor) return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring target = Utf8ToWide(path);
    const std::wstring temporary = target + L".tmp-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0,
                              &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LocalFree(descriptor);
        problem = path + ": " + SystemMessage(GetLastError());
        return false;
    }
    // Once more on the open file (ProtectFile).
    const DWORD set = ProtectFile(file, descriptor);
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) {
        CloseHandle(file);
        DeleteFileW(temporary.c_str());
        problem = path + ": its access list cannot be set: " + SystemMessage(set);
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size() && FlushFileBuffers(file);
    DWORD error = GetLastError();
    CloseHandle(file);
    // A move keeps the file's own access list.
    if (ok && MoveFileExW(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    if (ok) error = GetLastError();
    DeleteFileW(temporary.c_str());
    problem = path + ": " + SystemMessage(error);
    return false;
}

namespace {

// Whether `path` holds `token` within its first few KiB.
bool Holds(const std::wstring& path, const std::string& token) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD n = 0;
    const bool read = ReadFile(file, buffer, sizeof buffer, &n, nullptr);
    CloseHandle(file);
    return read && n > 0 && !token.empty() &&
           std::string(buffer, n).find(token) != std::string::npos;
}

}  // namespace

void RemoveTokenFiles(const std::string& tokenFile, const std::string& token) {
    for (const std::string& path : {tokenFile, OpenerPageFile(tokenFile)}) {
        const std::wstring wide = Utf8ToWide(path);
        if (Holds(wide, token)) DeleteFileW(wide.c_str());
    }
}

bool OnlyUserMayOpen(const std::string& path, std::string& found) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        found = path + ": " + SystemMessage(error);
        return false;
    }
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        found = WideToUtf8(text);
        LocalFree(text);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    bool alone = dacl && (control & SE_DACL_PROTECTED) && dacl->AceCount == 1;
    if (alone) {
        void* ace = nullptr;
        PSID user = nullptr;
        alone = GetAce(dacl, 0, &ace) &&
                static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                ConvertStringSidToSidW(UserSid().c_str(), &user) &&
                EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, user);
        if (user) LocalFree(user);
    }
    LocalFree(descriptor);
    return alone;
}

std::FILE* OpenPrivateLog(const std::string& path, std::string& problem) {
    PSECURITY_DESCRIPTOR descriptor = UserOnlyDescriptor(path, problem);
    if (!descriptor) return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileW(Utf8ToWide(path).c_str(),
                              FILE_APPEND_DATA | SYNCHRONIZE | WRITE_DAC | READ_CONTROL,
                              FILE_SHARE_READ, &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LocalFree(descriptor);
        problem = path + ": " + SystemMessage(GetLastError());
        return nullptr;
    }
    // A device (NUL, CON) has no access list of a file's.
    const DWORD set = GetFileType(file) == FILE_TYPE_DISK ? ProtectFile(file, descriptor)
                                                          : ERROR_SUCCESS;
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) {
        CloseHandle(file);
        problem = path + ": cannot make it yours alone: " + SystemMessage(set);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_WRONLY);
    std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "a");
    if (!stream) {
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(file);
        }
        problem = path + ": cannot be written";
    }
    return stream;
}

}  // namespace pdt::cli
