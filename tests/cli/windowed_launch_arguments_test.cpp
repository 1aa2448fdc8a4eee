// The arguments of a windowed launch: help, version, one folder, Qt's own
// options and "--keep-storage" passed on, the probe's options wherever its
// switch stands, anything else a usage error naming it; and the check of
// the folder before any window.
#include "cli/windowed_launch_arguments.h"

#include "cli/command_line_usage.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace kelvora::DoviSelvaneCommandLine {
namespace windowed_launch_arguments_test {
namespace {

using Action = WindowedLaunch::Action;

TEST(WindowedLaunchArguments, Table) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::optional<std::string> folder;
        std::string error;
        bool namesPlatform = false;
        bool keepStorage = false;
    };
    const Case cases[] = {
        {{"kelvora"}, Action::run, std::nullopt, ""},
        {{"kelvora", "/media/card"}, Action::run, "/media/card", ""},
        {{"kelvora", "-h"}, Action::help, std::nullopt, ""},
        {{"kelvora", "/media/card", "--help"}, Action::help, std::nullopt, ""},
        {{"kelvora", "--version"}, Action::version, std::nullopt, ""},
        {{"kelvora", "--frobnicate"}, Action::usageError, std::nullopt, "kelvora: unknown option --frobnicate"},
        {{"kelvora", "a", "b"}, Action::usageError, std::nullopt,
         "kelvora: only one folder can be opened; also given: b"},
        {{"kelvora", "-platform", "offscreen", "/card"}, Action::run, "/card", "", true},
        {{"kelvora", "-platform=xcb"}, Action::run, std::nullopt, "", true},
        {{"kelvora", "-display", ":3", "-reverse"}, Action::run, std::nullopt, ""},
        {{"kelvora", "-platform"}, Action::usageError, std::nullopt, "kelvora: option -platform needs a value"},
        {{"kelvora", "--", "-odd-folder"}, Action::run, "-odd-folder", ""},
        // The probe's own options are the probe's business, wherever its switch stands.
        {{"kelvora", "--import-ui-scroll-probe", "--source", "/card"}, Action::run, std::nullopt, ""},
        {{"kelvora", "--source", "/card", "--import-ui-scroll-probe", "--quit"}, Action::run, std::nullopt, ""},
        {{"kelvora", "--source", "/card", "--help", "--import-ui-scroll-probe"}, Action::run, std::nullopt, ""},
        {{"kelvora", "--source", "/card", "-platform", "xcb", "--import-ui-scroll-probe"}, Action::run, std::nullopt,
         "", true},
        {{"kelvora", "--source", "/card", "--import-ui-scroll-probe", "--keep-storage"}, Action::run, std::nullopt, "",
         false, true},
        // After "--" the switch is a folder's name.
        {{"kelvora", "--", "--import-ui-scroll-probe"}, Action::run, "--import-ui-scroll-probe", ""},
        {{"kelvora", "--source", "/card", "--", "--import-ui-scroll-probe"}, Action::usageError, std::nullopt,
         "kelvora: unknown option --source"},
        // The window keeps its private storage when asked, like the headless modes.
        {{"kelvora", "--keep-storage"}, Action::run, std::nullopt, "", false, true},
        {{"kelvora", "/card", "--keep-storage"}, Action::run, "/card", "", false, true},
    };
    for (const Case& c : cases) {
        const WindowedLaunch launch = parseWindowedLaunch(c.arguments);
        const std::string name = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        EXPECT_EQ(launch.action, c.action) << name;
        EXPECT_EQ(launch.folder, c.folder) << name;
        EXPECT_EQ(launch.error, c.error) << name;
        EXPECT_EQ(launch.namesPlatform, c.namesPlatform) << name;
        EXPECT_EQ(launch.keepStorage, c.keepStorage) << name;
    }
}

// A folder on the command line that cannot be opened is refused in one line
// naming it and the reason; a folder, also through a link, is accepted.
TEST(WindowedLaunchArguments, AFolderThatCannotBeOpenedIsNamedInOneLine) {
    test::ScopedTempDir tmp;
    std::filesystem::create_directories(tmp / "card");
    std::filesystem::create_directory_symlink(tmp / "card", tmp / "card-link");
    test::writeFile(tmp / "photo.jpg", "not a folder");
    std::filesystem::create_directories(tmp / "locked");
    std::filesystem::permissions(tmp / "locked", std::filesystem::perms::none);
    const bool locksHold = ::access((tmp / "locked").c_str(), R_OK) != 0;  // not as root
    struct Case {
        std::string folder;
        std::optional<std::string> reason;  // none: accepted
    };
    std::vector<Case> cases = {
        {(tmp / "card").string(), std::nullopt},
        {(tmp / "card-link").string(), std::nullopt},
        {"/no/such/folder", "No such file or directory"},
        {(tmp / "photo.jpg").string(), "Not a directory"},
        {(tmp / "missing" / "deeper").string(), "No such file or directory"},
    };
    if (locksHold) cases.push_back({(tmp / "locked").string(), "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto problem = folderProblem(c.folder);
        if (!c.reason) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, "kelvora: cannot open the folder " + c.folder + ": " + *c.reason);
        EXPECT_EQ(problem->find('\n'), std::string::npos);
    }
    std::filesystem::permissions(tmp / "locked", std::filesystem::perms::owner_all);
}

TEST(WindowedLaunchArguments, VersionLine) {
    EXPECT_EQ(versionLine("Kelvora", "0.1.0", "7", "prod"), "Kelvora 0.1.0 (build 7), channel prod");
}

TEST(WindowedLaunchArguments, HelpNamesTheWindowFirstThenTheModesUnchanged) {
    const std::string help = windowedHelpText();
    const std::string firstLine = help.substr(0, help.find('\n'));
    EXPECT_TRUE(firstLine.starts_with("kelvora [FOLDER]")) << firstLine;
    EXPECT_NE(firstLine.find("Open the Kelvora window"), std::string::npos) << firstLine;
    for (const char* part : {"\nkelvora --version ", "\nkelvora --help, -h ", "~/.config/Kelvora/defaults.json"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // The modes' list closes the text, word for word, without a final line break.
    EXPECT_TRUE(help.ends_with("\n" + generalUsageText()));
    EXPECT_NE(help.back(), '\n');
    // Every line fits a terminal of 100 columns.
    std::size_t start = 0;
    while (start < help.size()) {
        const auto end = std::min(help.find('\n', start), help.size());
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
}  // namespace windowed_launch_arguments_test
}  // namespace kelvora::DoviSelvaneCommandLine
