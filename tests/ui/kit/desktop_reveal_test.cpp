// Revealing a source folder: only an existing directory (links resolved)
// reaches the desktop; files, missing and relative paths open nothing and log
// one line. The folder chooser's fake answers and counts.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QUrl>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/kit/desktop_opener.h"
#include "ui/kit/folder_chooser.h"

namespace kelvora {
namespace desktop_reveal_test {
namespace {

namespace fs = std::filesystem;

TEST(DesktopReveal, OnlyExistingDirectoriesAreRevealed) {
    test::ScopedTempDir temp;
    const fs::path card = temp.path() / "My Card";
    fs::create_directories(card);
    std::ofstream(temp.path() / "run.sh") << "#!/bin/sh\n";
    // Both the card and this link must reveal the same canonical URL, since the link is resolved
    // before anything reaches the desktop.
    fs::create_symlink(card, temp.path() / "link");
    fs::create_symlink(temp.path() / "run.sh", temp.path() / "file-link");
    // The expected URL comes from the canonical path, so a temp directory under a linked prefix
    // still matches; FullyEncoded writes the space in "My Card" as %20.
    const std::string cardURL = QUrl::fromLocalFile(QString::fromStdString(fs::canonical(card).string()))
                                    .toString(QUrl::FullyEncoded)
                                    .toStdString();
    struct Case {
        std::string path;
        bool revealed;
    };
    // The last case keeps a NUL byte inside the path by giving the length 7 explicitly; such a
    // path must be refused like the others.
    const std::vector<Case> cases{
        {card.string(), true},
        {(temp.path() / "link").string(), true},
        {(temp.path() / "run.sh").string(), false},
        {(temp.path() / "file-link").string(), false},
        {(temp.path() / "missing").string(), false},
        {"relative/folder", false},
        {"", false},
        {std::string("/tmp\0/x", 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> lines;
        // Each case gets a fresh opener and log, so neither reveals nor lines carry over from an
        // earlier case.
        RecordingDesktopOpener opener([&](std::string line) { lines.push_back(std::move(line)); });
        EXPECT_EQ(opener.revealFolder(c.path), c.revealed);
        if (c.revealed) {
            EXPECT_EQ(opener.revealed, std::vector<std::string>{cardURL});
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_TRUE(opener.revealed.empty());
            ASSERT_EQ(lines.size(), 1u);
            // The single logged line must hold no newline.
            EXPECT_EQ(lines[0].find('\n'), std::string::npos);
        }
        // Revealing never goes through the plain open path, whatever the case.
        EXPECT_TRUE(opener.opened.empty());
    }
}

TEST(FolderChooserFake, AnswersAndCounts) {
    FakeFolderChooser chooser;
    // With no answer set, the fake returns nullopt.
    EXPECT_EQ(chooser.chooseFolder(nullptr), std::nullopt);
    chooser.answer = "/media/card";
    EXPECT_EQ(chooser.chooseFolder(nullptr), std::optional<std::string>("/media/card"));
    // Both calls are counted, including the one answered with nullopt.
    EXPECT_EQ(chooser.calls, 2);
}

}  // namespace
}  // namespace desktop_reveal_test
}  // namespace kelvora
