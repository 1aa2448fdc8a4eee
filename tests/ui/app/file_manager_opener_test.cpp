// Revealing a folder asks the file manager service first and falls back to
// the folder's desktop handler when there is no bus or the service refuses.
#include <QCoreApplication>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/app/file_manager_opener.h"

namespace kelvora {
namespace file_manager_opener_test {
namespace {

class RecordingFileManagerOpener final : public FileManagerDesktopOpener {
public:
    // Empty: the real session-bus call.
    std::optional<bool> serviceAnswer;
    std::vector<std::string> asked, direct;
    std::function<void()> refuse;

protected:
    bool askFileManager(const QUrl& folderURL, std::function<void()> failed) override {
        if (!serviceAnswer) return FileManagerDesktopOpener::askFileManager(folderURL, std::move(failed));
        asked.push_back(folderURL.toString().toStdString());
        refuse = std::move(failed);
        return *serviceAnswer;
    }
    bool openFolderDirectly(const QUrl& folderURL) override {
        direct.push_back(folderURL.toString().toStdString());
        return true;
    }
};

TEST(FileManagerOpener, AsksTheServiceAndFallsBackToTheFolderWhenItCannotOrRefuses) {
    test::ScopedTempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(folder)).toString().toStdString();

    RecordingFileManagerOpener answered;
    answered.serviceAnswer = true;
    EXPECT_TRUE(answered.revealFolder(folder));
    EXPECT_EQ(answered.asked, std::vector<std::string>{url});
    EXPECT_TRUE(answered.direct.empty()) << "the service shows it";

    RecordingFileManagerOpener refusing;
    refusing.serviceAnswer = true;
    EXPECT_TRUE(refusing.revealFolder(folder));
    ASSERT_TRUE(refusing.refuse);
    refusing.refuse();  // the service's error reply arrives later
    EXPECT_EQ(refusing.direct, std::vector<std::string>{url});

    RecordingFileManagerOpener unreachable;
    unreachable.serviceAnswer = false;
    EXPECT_TRUE(unreachable.revealFolder(folder));
    EXPECT_EQ(unreachable.direct, std::vector<std::string>{url});

    // The kit's rule still comes first: a file is not revealed at all.
    RecordingFileManagerOpener file;
    file.serviceAnswer = true;
    EXPECT_FALSE(file.revealFolder(folder + "/missing"));
    EXPECT_TRUE(file.asked.empty());
    EXPECT_TRUE(file.direct.empty());
}

TEST(FileManagerOpener, WithoutASessionBusTheFolderOpensDirectly) {
    const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvora-test-bus");
    test::ScopedTempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    RecordingFileManagerOpener opener;
    EXPECT_TRUE(opener.revealFolder(folder));
    EXPECT_EQ(opener.direct.size(), 1u);
}

}  // namespace
}  // namespace file_manager_opener_test
}  // namespace kelvora
