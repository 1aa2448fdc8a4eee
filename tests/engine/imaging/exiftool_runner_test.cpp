/*
 * Tests the exiftool runner against shell-script stubs written into a temporary folder. Each test
 * installs a stub under short limits through scoped settings, calls one of three entry points
 * (extract to a descriptor, extract with a descriptor as standard input, or run in a working
 * folder), then checks the return value and the files the stub or the runner wrote. The cases
 * cover success only on exit zero with output, the exact arguments and environment the tool sees,
 * the batch time limit formula and stopping a whole process group. A last test uses the installed
 * exiftool on a generated raw file and is skipped when it is absent.
 */
#include "engine/imaging/exiftool_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "preview_cache_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace exiftool_runner_test {
namespace {

using namespace std::chrono_literals;

// True when the process no longer runs: absent, or a zombie waiting for its
// new parent to reap it. SIGKILL is delivered before kill() returns, but the
// exit itself completes asynchronously, so this waits a little for it.
bool processIsGone(int pid) {
    // Polls up to 1000 times at 1 ms apart, so after about a second it gives up and reports the
    // process as still running.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string status = test::readFile("/proc/" + std::to_string(pid) + "/stat");
        // The command name in the stat line sits in parentheses and may itself hold ')' or spaces,
        // so the last ')' is taken, and the state letter is two characters after it.
        auto close = status.rfind(')');
        // An unreadable or malformed stat file means the pid no longer exists.
        if (status.empty() || close == std::string::npos) return true;
        // A line cut short right after ')' gives '?', which counts as still running.
        char state = status.size() > close + 2 ? status[close + 2] : '?';
        if (state == 'Z' || state == 'X') return true;
        ::usleep(1000);
    }
    return false;
}

// The fixture owns one temporary folder that holds the stub, the output files and anything the
// stubs record.
class ExifToolRunnerTest : public ::testing::Test {
protected:
    // Installs a stub exiftool with the given body and short limits.
    std::unique_ptr<ExifToolRunner::ScopedSettings> useStub(const std::string& body) {
        // The stub is always named "exiftool", so each useStub call replaces the script that the
        // previous call wrote.
        auto stub = dir_ / "exiftool";
        test::writeScript(stub, body);
        ExifToolSettings s;
        s.executable = stub.string();
        // Long enough for a shell stub to start and answer on a loaded
        // machine; the hanging stub costs the test this much.
        s.singleFileTimeLimit = 1500ms;
        s.terminationGrace = 200ms;
        s.batchSecond = 20ms;
        // 1 MiB caps the output, which the "exec yes" case exceeds because it writes without end.
        s.maxOutputBytes = 1 << 20;
        // The caller keeps the returned object alive for as long as the stub should be used; the
        // loop below drops it at the end of each case.
        return std::make_unique<ExifToolRunner::ScopedSettings>(s);
    }

    UniqueFd createOutput(const std::string& name) {
        // O_EXCL makes opening an existing name fail, so every case needs a fresh output name; the
        // file is readable only by its owner.
        return UniqueFd(::open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }

    test::ScopedTempDir dir_;
};

TEST_F(ExifToolRunnerTest, SingleFileRunSucceedsOnlyOnExitZeroWithOutput) {
    test::writeFile(dir_ / "canned", std::string(5000, 'J'));
    struct Case {
        const char* name;
        std::string body;
        bool succeeds;
    };
    // Only the first body exits 0 with complete output; the others fail by status, by giving no
    // output, by passing the 1 MiB cap, by outlasting the 1500 ms limit, or by being killed.
    const std::vector<Case> cases = {
        {"canned output", "cat " + (dir_ / "canned").string(), true},
        {"failure status", "printf partial; exit 1", false},
        {"exit 0 without output", "exit 0", false},
        {"oversized output", "exec yes", false},
        {"hang", "printf partial; exec sleep 30", false},
        {"killed by a signal", "printf partial; kill -KILL $$", false},
    };
    // Numbers the outputs so that out0 belongs to the canned case, whose bytes are checked after
    // the loop.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stub = useStub(c.body);
        auto out = createOutput("out" + std::to_string(n++));
        ASSERT_TRUE(out);
        EXPECT_EQ(ExifToolRunner::extractToDescriptor({"-b", "-JpgFromRaw", "/x.nef"}, out.get()), c.succeeds);
    }
    // Success must also deliver the stub's bytes exactly, not just a true result.
    EXPECT_EQ(test::readFile(dir_ / "out0"), std::string(5000, 'J'));
}

TEST_F(ExifToolRunnerTest, MissingProgramFailsQuietly) {
    ExifToolSettings s;
    s.executable = (dir_ / "no-such-exiftool").string();
    ExifToolRunner::ScopedSettings scoped(s);
    auto out = createOutput("out");
    EXPECT_FALSE(ExifToolRunner::extractToDescriptor({"-b", "-JpgFromRaw", "/x.nef"}, out.get()));
}

TEST_F(ExifToolRunnerTest, ArgumentsAndEnvironmentReachTheTool) {
    auto record = (dir_ / "record").string();
    // The stub writes $0 and each argument on its own line, then the sorted environment, and
    // prints "x" so the run has output and counts as a success.
    auto stub = useStub("printf '%s\\n' \"$0\" \"$@\" > " + record + "; env | sort >> " + record + "; printf x");
    auto out = createOutput("out");
    // The path with a space must arrive as a single argument, which shows that no shell splits the
    // arguments.
    ASSERT_TRUE(ExifToolRunner::extractToDescriptor({"-b", "-OtherImage", "/photos/a b.NEF"}, out.get()));
    // The expected text allows no other variables, so the tool gets only these three plus the PWD
    // its shell adds, and it runs in the test's current directory.
    EXPECT_EQ(test::readFile(record), (dir_ / "exiftool").string() +
                                          "\n-b\n-OtherImage\n/photos/a b.NEF\n"
                                          "EXIFTOOL_HOME=/dev/null\nLC_ALL=C.UTF-8\nPATH=/usr/bin:/bin\nPWD=" +
                                          std::filesystem::current_path().string() + "\n");
}

TEST_F(ExifToolRunnerTest, DescriptorVariantFeedsTheWholeSourceAsStandardInput) {
    auto stub = useStub("exec cat");
    test::writeFile(dir_ / "source.nef", "RAW-BYTES");
    UniqueFd source(::open((dir_ / "source.nef").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(source);
    ::lseek(source.get(), 4, SEEK_SET);  // a previous reader moved the offset
    auto out = createOutput("out");
    // The expected output is all of "RAW-BYTES", not "BYTES" from offset 4, so the whole source
    // reaches the tool whatever the descriptor's offset was.
    ASSERT_TRUE(ExifToolRunner::extractFromDescriptor({"-b", "-JpgFromRaw", "-"}, source.get(), out.get()));
    EXPECT_EQ(test::readFile(dir_ / "out"), "RAW-BYTES");
}

TEST_F(ExifToolRunnerTest, BatchTimeLimitGrowsByAThirdOfASecondPerFile) {
    // These pairs fit the larger of 20 and the file count divided by 3 and rounded down: 62 files
    // give 20, 63 give 21, 90 give 30 and 900 give 300.
    for (auto [files, seconds] : std::vector<std::pair<std::size_t, std::int64_t>>{
             {0, 20}, {30, 20}, {62, 20}, {63, 21}, {90, 30}, {900, 300}}) {
        SCOPED_TRACE(files);
        EXPECT_EQ(ExifToolRunner::batchTimeLimitSeconds(files), seconds);
    }
}

TEST_F(ExifToolRunnerTest, BatchRunsInTheWorkingFolderAndIsStoppedAtItsLimit) {
    std::filesystem::create_directory(dir_ / "work");
    // A directory descriptor, which the runner uses as the tool's working folder.
    UniqueFd work(::open((dir_ / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(work);
    {
        // Writes "<stem>.jpg" into its current folder, as "-w! %f.jpg" does.
        auto stub = useStub("for f in \"$@\"; do case \"$f\" in /*) b=${f##*/}; printf jpeg > \"${b%.*}.jpg\";; esac; done");
        EXPECT_TRUE(ExifToolRunner::runInDirectory({"-b", "-JpgFromRaw", "-w!", "%f.jpg", "/a/DSC_1.NEF"}, work.get(), 1));
        // The stub wrote a relative name, so finding the file in "work" shows the tool ran with
        // that folder as its current directory.
        EXPECT_EQ(test::readFile(dir_ / "work" / "DSC_1.jpg"), "jpeg");
    }
    {
        auto stub = useStub("exit 1");
        EXPECT_FALSE(ExifToolRunner::runInDirectory({"-b", "-JpgFromRaw"}, work.get(), 1));
    }
    {
        // Ignores SIGTERM and keeps a helper running: both must be gone
        // (killed with the process group) when the run returns.
        auto stub = useStub("trap '' TERM; sleep 30 & echo $! > helper.pid; wait");
        EXPECT_FALSE(ExifToolRunner::runInDirectory({"-b", "-JpgFromRaw"}, work.get(), 1));
        // The helper's pid file was also written relative to the working folder.
        auto helper = std::stoi(test::readFile(dir_ / "work" / "helper.pid"));
        // The background sleep would outlive a kill of the stub's shell alone, so its absence
        // shows the whole group was stopped.
        EXPECT_TRUE(processIsGone(helper));
    }
}

// End to end with Debian's exiftool: our fixture RAW carries its JpgFromRaw
// and OtherImage where exiftool looks for them.
TEST_F(ExifToolRunnerTest, RealExifToolExtractsEmbeddedImages) {
    // Only the path /usr/bin/exiftool is checked.
    if (::access("/usr/bin/exiftool", X_OK) != 0) GTEST_SKIP() << "exiftool is not installed";
    const std::string large = test::makeJpeg(160, 120, 1);
    const std::string other = test::makeJpeg(64, 48, 2);
    auto raw = dir_ / "DSC_0007.NEF";
    test::writeFile(raw, test::makeTiffRaw({.subIfdJpegs = {large, other}}));

    auto out = createOutput("jpg-from-raw");
    ASSERT_TRUE(ExifToolRunner::extractToDescriptor({"-b", "-JpgFromRaw", raw.string()}, out.get()));
    EXPECT_EQ(test::readFile(dir_ / "jpg-from-raw"), large);

    UniqueFd source(::open(raw.c_str(), O_RDONLY | O_CLOEXEC));
    auto viaStdin = createOutput("other-image");
    // "-" makes the tool read the raw file from the descriptor given as standard input.
    ASSERT_TRUE(ExifToolRunner::extractFromDescriptor({"-b", "-OtherImage", "-"}, source.get(), viaStdin.get()));
    EXPECT_EQ(test::readFile(dir_ / "other-image"), other);

    std::filesystem::create_directory(dir_ / "batch");
    UniqueFd work(::open((dir_ / "batch").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(ExifToolRunner::runInDirectory({"-b", "-JpgFromRaw", "-w!", "%f.jpg", raw.string()}, work.get(), 1));
    // "-w! %f.jpg" names the output after the source's stem, so DSC_0007.NEF gives DSC_0007.jpg.
    EXPECT_EQ(test::readFile(dir_ / "batch" / "DSC_0007.jpg"), large);
}

}  // namespace
}  // namespace exiftool_runner_test
}  // namespace kelvora
