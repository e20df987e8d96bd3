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

// The log of --log: appended to, and the user's alone whether it is new or
// was there (Wine makes up a file's list from its Unix mode, so under Wine the
// list the file is given is read back instead, as above).
TEST(TokenFile, TheLogIsAppendedToAndTheUsersAlone) {
    const fs::path dir = fs::temp_directory_path() / ("pdt-log-test-" + cli::RandomToken().substr(0, 8));
    fs::create_directories(dir);
    const fs::path old = dir / "old.log";
    std::ofstream(old) << "an older line\n";
    fs::permissions(old, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    for (const fs::path& path : {dir / "new.log", old}) {
        std::string problem;
        std::FILE* log = cli::OpenPrivateLog(path.string(), problem);
        ASSERT_NE(log, nullptr) << problem;
        std::fputs("a line\n", log);
        std::fclose(log);
        std::string found;
        const bool alone = cli::OnlyUserMayOpen(path.string(), found);
        std::printf("log file access: %s\n", found.c_str());
        if (RunningUnderWine()) {
            EXPECT_THAT(found, ::testing::HasSubstr(cli::TokenFileAccess().substr(12))) << path;
        } else {
            EXPECT_TRUE(alone) << found;
        }
    }
    EXPECT_THAT(Contents(old), ::testing::MatchesRegex("an older line\r?\na line\r?\n"));
    std::string problem;
    EXPECT_EQ(cli::OpenPrivateLog((dir / "no" / "such.log").string(), problem), nullptr);
    EXPECT_THAT(problem, ::testing::HasSubstr("such.log"));
    fs::remove_all(dir);
}

// At the end the service removes its token file and the page beside it, but
// not what another service wrote there since.
TEST(TokenFile, TheServiceRemovesItsOwnFilesOnly) {
    const fs::path dir = fs::temp_directory_path() / ("pdt-end-test-" + cli::RandomToken().substr(0, 8));
    fs::create_directories(dir);
    const std::string token = cli::RandomToken(), other = cli::RandomToken();
    const fs::path file = dir / "pdt-serve-8642.token";
    EXPECT_EQ(cli::OpenerPageFile(file.string()), (dir / "pdt-serve-8642.html").string());
    EXPECT_EQ(cli::OpenerPageFile("/tmp/pdt"), "/tmp/pdt.html");
    std::string problem;
    ASSERT_TRUE(cli::WriteTokenFile(file.string(), token + "\n", problem)) << problem;
    ASSERT_TRUE(cli::WriteTokenFile((dir / "pdt-serve-8642.html").string(), "?token=" + other, problem));
    cli::RemoveTokenFiles(file.string(), token);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir / "pdt-serve-8642.html"));  // another service's
    cli::RemoveTokenFiles(file.string(), other);
    EXPECT_FALSE(fs::exists(dir / "pdt-serve-8642.html"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pdt::testing
