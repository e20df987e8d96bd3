// The token file of pdt serve, on each system (under Wine for Windows): the
// token from the system's random source, written whole into a file that the
// user alone may open, its access read back from the system. Wine keeps no
// access list of a file (it makes one up from the Unix mode when asked), so
// under Wine the list the file is given is checked instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <sstream>

#include "serve/token_file.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;

bool RunningUnderWine() {
    return cli::TokenFileAccess() != "0600" && std::getenv("WINEPREFIX") != nullptr;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TokenFile, TheTokenIsRandomAndItsFileTheUsersAlone) {
    const std::string token = cli::RandomToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_NE(cli::RandomToken(), token);

    const fs::path dir = fs::temp_directory_path() / ("pdt-token-test-" + token.substr(0, 8));
    fs::create_directories(dir);
    const fs::path path = dir / "pdt-serve-8642.token";
    std::ofstream(path) << "an older service's\n";
    const std::string text = token + "\nhttp://127.0.0.1:8642/?token=" + token + "\n";
    std::string problem;
    ASSERT_TRUE(cli::WriteTokenFile(path.string(), text, problem)) << problem;
    EXPECT_EQ(Contents(path), text);
    std::string found;
    const bool alone = cli::OnlyUserMayOpen(path.string(), found);
    std::printf("token file access: %s\n", found.c_str());
    if (RunningUnderWine()) {
        EXPECT_THAT(cli::TokenFileAccess(), ::testing::StartsWith("D:P(A;;FA;;;S-1-5-"));
        EXPECT_EQ(cli::TokenFileAccess().find('(', 4), std::string::npos);  // one entry
        EXPECT_THAT(found, ::testing::HasSubstr(cli::TokenFileAccess().substr(12)));
    } else {
        EXPECT_TRUE(alone) << found;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_FALSE(cli::WriteTokenFile((dir / "no" / "such.token").string(), text, problem));
    EXPECT_THAT(problem, ::testing::HasSubstr("such.token"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pdt::testing
