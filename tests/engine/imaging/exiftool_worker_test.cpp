// The persistent exiftool of a preparing thread: reused across files, the
// chain's order kept among the tags of one request, and a worker that dies or
// hangs replaced while its request fails over to one run per tag.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "raw_preview_test_fixture.h"

namespace kelvora {
namespace exiftool_worker_test {
namespace {

using namespace std::chrono_literals;

const std::string kKey = "0123456789abcdef";

class ExifToolWorkerTest : public test::RawPreviewTest {
protected:
    ExifToolWorkerTest() {
        // Answers like exiftool: with "-stay_open True -@ -" it reads
        // arguments line by line and, at "-execute<N>", writes each asked tag
        // from the stub folder's file of that name to "<prefix>.<Tag>", then
        // "{ready<N>}". A "die" or "hang" file makes the next request end
        // the worker or never answer. Each start appends to "starts"; without
        // "-stay_open" it is the one-run stub of the fixture.
        const std::string dir = stub().string();
        test::writeScript(stub() / "exiftool",
                          "d=" + dir + "\n"
                          "if [ \"$1\" != -stay_open ]; then\n"
                          "  last=''; for a in \"$@\"; do last=$a; done\n"
                          "  echo \"$2 $last\" >> $d/calls\n"
                          "  [ \"$last\" = - ] && cat > /dev/null\n"
                          "  if [ -f \"$d/${2#-}\" ]; then cat \"$d/${2#-}\"; exit 0; else exit 1; fi\n"
                          "fi\n"
                          "echo $$ >> $d/starts\n"
                          "tags=''; prefix=''; want=''\n"
                          "while IFS= read -r line; do\n"
                          "  case \"$line\" in\n"
                          "    -execute*)\n"
                          "      if [ -f $d/die ]; then rm -f $d/die; exit 3; fi\n"
                          "      if [ -f $d/hang ]; then rm -f $d/hang; sleep 1000; fi\n"
                          "      for t in $tags; do n=${t#-}; [ -f $d/$n ] && cat $d/$n > \"$prefix.$n\"; done\n"
                          "      echo \"$src\" >> $d/requests\n"
                          "      echo '    1 output files created'; echo \"{ready${line#-execute}}\"\n"
                          "      tags=''; prefix='';;\n"
                          "    -W!) want=prefix;;\n"
                          "    -b) ;;\n"
                          "    -*) tags=\"$tags $line\";;\n"
                          "    *) if [ \"$want\" = prefix ]; then prefix=${line%.%t}; want=''; else src=$line; fi;;\n"
                          "  esac\n"
                          "done\n");
        ExifToolSettings s;
        s.executable = (stub() / "exiftool").string();
        s.singleFileTimeLimit = 3000ms;
        s.terminationGrace = 200ms;
        s.stayOpen = ExifToolSettings::StayOpen::on;
        workerSettings_.emplace(s);
    }
    ~ExifToolWorkerTest() override { ExifToolRunner::stopThreadWorker(); }

    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::string text = test::readFile(stub() / name), line;
        for (char c : text) {
            if (c == '\n') out.push_back(std::exchange(line, {}));
            else line += c;
        }
        return out;
    }
    // Long enough for a shell stub to start and answer on a loaded machine;
    // a hung worker costs the test this much.
    void shortenTimeLimit() {
        ExifToolSettings s = ExifToolRunner::settings();
        s.singleFileTimeLimit = 1500ms;
        workerSettings_.reset();
        workerSettings_.emplace(s);
    }

    std::optional<ExifToolRunner::ScopedSettings> workerSettings_;
};

TEST_F(ExifToolWorkerTest, OneWorkerServesManyFilesAndTheChainOrderHoldsAmongItsAnswers) {
    const std::string preview = test::makeJpeg(160, 120, 4);
    answer("JpgFromRaw", std::string(1024, 'x'));  // never served: the next tag counts
    answer("OtherImage", preview);
    answer("PreviewImage", test::makeJpeg(80, 60, 5));
    for (const char* name : {"IMG_1.dng", "IMG_2.dng", "IMG_3.cr3"}) {
        SCOPED_TRACE(name);
        const auto source = photo(name, "not a tiff");
        auto p = RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->source, RawFullPreviewSource::exifToolOtherImage);
        EXPECT_EQ(test::readFile(p->url), preview);
    }
    EXPECT_EQ(lines("starts").size(), 1u);
    EXPECT_EQ(lines("requests").size(), 3u);
    EXPECT_TRUE(calls().empty());  // no one-run fall-back was needed
    // Nothing but the three previews is left in the cache folder.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(cacheFolder())) {
        ++files;
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
    EXPECT_EQ(files, 3u);
}

TEST_F(ExifToolWorkerTest, ADescriptorIsReadThroughItsAliasByTheWorker) {
    const std::string preview = test::makeJpeg(160, 120, 6);
    answer("PreviewImage", preview);
    const auto source = photo("IMG_4.dng", "bytes of the raw file");
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto p = RawFullPreviewCache::prepareFullPreview(fd.get(), "IMG_4.dng", kKey, std::string(64, 'a'),
                                                     [] { return true; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, RawFullPreviewSource::exifToolPreviewImage);
    EXPECT_EQ(test::readFile(p->url), preview);
    const auto requests = lines("requests");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd.get()));
}

TEST_F(ExifToolWorkerTest, AWorkerThatDiesOrHangsIsReplacedAndItsRequestFailsOver) {
    const std::string preview = test::makeJpeg(160, 120, 7);
    answer("PreviewImage", preview);
    for (const char* failure : {"die", "hang"}) {
        SCOPED_TRACE(failure);
        // Only a hang waits out the limit: shorten it for that one.
        if (std::string_view(failure) == "hang") shortenTimeLimit();
        std::filesystem::remove(stub() / "calls");
        // A worker that has served a request, so the failure hits a running one.
        ASSERT_TRUE(RawFullPreviewCache::prepareFullPreview(photo(std::string("warm-") + failure + ".dng", "x"),
                                                            kKey, std::nullopt));
        const int before = ExifToolRunner::threadWorkerProcessId();
        ASSERT_GT(before, 0);
        answer(failure, "");
        auto p = RawFullPreviewCache::prepareFullPreview(photo(std::string("IMG_") + failure + ".dng", "x"), kKey,
                                                         std::nullopt);
        // The request failed over to one run per tag, in the chain's order.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->source, RawFullPreviewSource::exifToolPreviewImage);
        EXPECT_EQ(test::readFile(p->url), preview);
        const auto runs = lines("calls");
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_TRUE(runs[0].starts_with("-JpgFromRaw "));
        EXPECT_TRUE(runs[2].starts_with("-PreviewImage "));
        // The failed worker is gone (stopped and reaped, its group with it).
        EXPECT_EQ(ExifToolRunner::threadWorkerProcessId(), -1);
        EXPECT_NE(::kill(before, 0), 0);
        // The next request starts a new worker and is answered by it.
        ASSERT_TRUE(RawFullPreviewCache::prepareFullPreview(photo(std::string("next-") + failure + ".dng", "x"),
                                                            kKey, std::nullopt));
        const int after = ExifToolRunner::threadWorkerProcessId();
        EXPECT_GT(after, 0);
        EXPECT_NE(after, before);
        EXPECT_EQ(lines("calls").size(), 3u);
    }
}

TEST_F(ExifToolWorkerTest, EachThreadHasItsOwnWorker) {
    answer("PreviewImage", test::makeJpeg(80, 60, 9));
    std::vector<int> workers(3, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            const auto source = photo("T_" + std::to_string(i) + ".dng", "x");
            if (RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt))
                workers[i] = ExifToolRunner::threadWorkerProcessId();
        });
    for (auto& t : threads) t.join();
    std::ranges::sort(workers);
    EXPECT_GT(workers[0], 0);
    EXPECT_EQ(std::ranges::unique(workers).begin(), workers.end());
    // Each thread's worker ended with its thread.
    for (int pid : workers) EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace exiftool_worker_test
}  // namespace kelvora
