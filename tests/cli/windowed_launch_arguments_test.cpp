// The arguments of a windowed launch: help, version, one folder, Qt's own
// options passed on, anything else a usage error naming it.
#include "cli/windowed_launch_arguments.h"

#include "cli/command_line_usage.h"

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
        // The probe's own options are the probe's business.
        {{"kelvora", "--import-ui-scroll-probe", "--source", "/card"}, Action::run, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const WindowedLaunch launch = parseWindowedLaunch(c.arguments);
        const std::string name = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        EXPECT_EQ(launch.action, c.action) << name;
        EXPECT_EQ(launch.folder, c.folder) << name;
        EXPECT_EQ(launch.error, c.error) << name;
        EXPECT_EQ(launch.namesPlatform, c.namesPlatform) << name;
    }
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
