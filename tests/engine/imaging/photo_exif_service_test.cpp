// The EXIF summary: its rows, the parsing of exiftool's JSON (tag lookup,
// camera, aperture, numbers, dates, hostile output), and reads through stub
// exiftool programs (cache, limits, failures, argument safety) and through
// the real exiftool when it is installed.
#include "engine/imaging/photo_exif_service.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "engine/imaging/exiftool_runner.h"
#include "support/exif_fixtures.h"
#include "support/german_locale.h"
#include "support/preview_cache_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace photo_exif_service_test {
namespace {

using namespace std::chrono_literals;
namespace Service = PhotoExifService;

// exiftool-style JSON for one photo with every summary tag present, shared by the row-order test
// and the read tests. The make "Acme" already starts the model, so the camera value is the model
// alone.
std::string fullOutput() {
    return R"([{"SourceFile":"/photos/a.jpg","ExifIFD:DateTimeOriginal":"2024:05:01 07:30:12",)"
           R"("IFD0:Make":"Acme","IFD0:Model":"Acme Falcon 7","ExifIFD:LensModel":"Acme 100-400mm F4.5-5.6",)"
           R"("ExifIFD:ISO":400,"ExifIFD:FNumber":5.6,"ExifIFD:ExposureTime":"1/2000",)"
           R"("ExifIFD:FocalLength":"400.0 mm","ExifIFD:ExifImageWidth":6000,"ExifIFD:ExifImageHeight":4000}])";
}

// On failure this records a non-fatal expectation naming the input and returns an empty summary,
// so one bad case in a table does not stop the others.
PhotoExifSummary parsed(const std::string& json) {
    auto summary = Service::summary(json);
    EXPECT_TRUE(summary) << json;
    return summary.value_or(PhotoExifSummary{});
}

TEST(PhotoExifSummaryTest, RowsComeInTheFixedOrderWithTheirLabels) {
    const PhotoExifSummary full = parsed(fullOutput());
    // The date's colons become dashes, the F-number gains "f/", and width and height join as "6000
    // x 4000". Comparing whole vectors checks labels, values and order at once.
    const std::vector<PhotoExifRow> expected = {
        {"Date", "2024-05-01 07:30:12"},
        {"Camera", "Acme Falcon 7"},
        {"Lens", "Acme 100-400mm F4.5-5.6"},
        {"ISO", "400"},
        {"Aperture", "f/5.6"},
        {"Shutter", "1/2000"},
        {"Focal Length", "400.0 mm"},
        {"Dimensions", "6000 x 4000"},
    };
    EXPECT_EQ(full.rows(), expected);

    // Absent and empty fields make no row; the others keep their order.
    PhotoExifSummary partial;
    partial.dimensions = "10 x 20";
    // The empty camera is deliberate: it must be dropped like an absent field. ISO still comes
    // before Dimensions although dimensions was assigned first.
    partial.camera = "";
    partial.iso = "100";
    EXPECT_EQ(partial.rows(), (std::vector<PhotoExifRow>{{"ISO", "100"}, {"Dimensions", "10 x 20"}}));
    EXPECT_TRUE(PhotoExifSummary{}.rows().empty());
}

TEST(PhotoExifParseTest, FieldsFollowTheirRules) {
    struct Case {
        const char* name;
        std::string object;  // the first object of the output
        // Points at the summary member each case checks, so one table covers every field.
        std::optional<std::string> PhotoExifSummary::*field;
        std::optional<std::string> expected;
    };
    using S = PhotoExifSummary;
    // Worked numbers: ISO 0.0125 is not within 0.0001 of a whole number, so it prints with one
    // decimal as "0.0". 399.99995 is within 0.0001 of 400 and prints as "400". FNumber 8 is whole
    // and gives "f/8". The first case shows the make is compared with the start of the model
    // ignoring case, so it is not repeated.
    const std::vector<Case> cases = {
        {"model holds the make", R"({"IFD0:Make":"Acme","IFD0:Model":"acme Falcon 7"})", &S::camera, "acme Falcon 7"},
        {"make and model joined", R"({"IFD0:Make":"ACME","IFD0:Model":"ZX-1"})", &S::camera, "ACME ZX-1"},
        {"make only", R"({"IFD0:Make":"Acme"})", &S::camera, "Acme"},
        {"model only", R"({"IFD0:Model":"ZX-1"})", &S::camera, "ZX-1"},
        {"blank model counts as none", R"({"IFD0:Make":"Acme","IFD0:Model":"  \n"})", &S::camera, "Acme"},
        {"fnumber number", R"({"ExifIFD:FNumber":5.6})", &S::aperture, "f/5.6"},
        {"whole fnumber", R"({"ExifIFD:FNumber":8})", &S::aperture, "f/8"},
        {"aperture text with F/ stays", R"({"Composite:Aperture":"F/2.8"})", &S::aperture, "F/2.8"},
        {"iso number", R"({"ExifIFD:ISO":400})", &S::iso, "400"},
        {"one decimal as %.1f", R"({"ExifIFD:ISO":0.0125})", &S::iso, "0.0"},
        {"within 0.0001 of whole", R"({"ExifIFD:ISO":399.99995})", &S::iso, "400"},
        {"text trimmed", R"({"ExifIFD:ExposureTime":" 1/250\n"})", &S::shutter, "1/250"},
        {"second tag name", R"({"Composite:ShutterSpeed":"1/500"})", &S::shutter, "1/500"},
        {"35mm focal length", R"({"ExifIFD:FocalLengthIn35mmFormat":"600 mm"})", &S::focalLength, "600 mm"},
        {"width without height", R"({"ExifIFD:ExifImageWidth":6000})", &S::dimensions, std::nullopt},
        {"image size as fallback", R"({"File:ImageWidth":30,"File:ImageHeight":20})", &S::dimensions, "30 x 20"},
        {"date formatted", R"({"ExifIFD:DateTimeOriginal":"2024:05:01 07:30:12+02:00"})", &S::capturedAt,
         "2024-05-01 07:30:12"},
        {"sub-second date first", R"({"ExifIFD:CreateDate":"2020:01:01 00:00:00","Composite:SubSecDateTimeOriginal":"2024:05:01 07:30:12.45"})",
         &S::capturedAt, "2024-05-01 07:30:12"},
        {"short date unchanged", R"({"ExifIFD:DateTimeOriginal":"2024:05:01"})", &S::capturedAt, "2024:05:01"},
        // The lookup: the exact pass only matches a whole key, the group pass
        // a key ending in ":" + name; an exact key wins over every group key.
        {"group pass finds a prefixed key", R"({"ExifIFD:FNumber":4})", &S::aperture, "f/4"},
        {"exact key beats an earlier name's group key", R"({"ExifIFD:FNumber":4,"Aperture":2})", &S::aperture, "f/2"},
        {"a name inside a longer tag is no match", R"({"Maker:XFNumber":4})", &S::aperture, std::nullopt},
        {"found null ends the search", R"({"FNumber":null,"Aperture":4})", &S::aperture, std::nullopt},
        {"found array ends the search", R"({"ExifIFD:LensModel":["a"],"Composite:Lens":"b"})", &S::lens, std::nullopt},
        {"boolean is no value", R"({"ExifIFD:ISO":true})", &S::iso, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each object is wrapped in an array because the parser only accepts an array whose first
        // element is an object.
        EXPECT_EQ(parsed("[" + c.object + "]").*c.field, c.expected);
    }
}

TEST(PhotoExifParseTest, NumbersIgnoreTheLocale) {
    test::ScopedGermanLocale german;
    // Asserting the locale is active keeps the check meaningful; under a decimal-comma locale,
    // locale-bound formatting would print "f/5,6".
    ASSERT_TRUE(german.active());
    EXPECT_EQ(parsed(R"([{"ExifIFD:FNumber":5.6}])").aperture, "f/5.6");
}

TEST(PhotoExifParseTest, DateCutsByCodePoints) {
    // "ü" (two bytes) stands at position 5: a byte cut would split it.
    const auto summary = parsed(R"([{"ExifIFD:DateTimeOriginal":"2024\u00fc05:01 07:30:12"}])");
    ASSERT_TRUE(summary.capturedAt);
    EXPECT_EQ(*summary.capturedAt, "2024-05-01 07:30:12");
    // Here the multibyte characters sit away from the dash positions. The 20 code points are cut
    // to 19, dropping only the trailing "Z", while "ü" and "é" survive whole.
    const auto wide = parsed(R"([{"ExifIFD:DateTimeOriginal":"20\u00fc4:05:01 07:30:1\u00e9Z"}])");
    ASSERT_TRUE(wide.capturedAt);
    EXPECT_TRUE(utf8::isValid(*wide.capturedAt));
    EXPECT_EQ(*wide.capturedAt, "20\u00fc4-05-01 07:30:1\u00e9");
}

TEST(PhotoExifParseTest, HostileOutputGivesNoneOrAnEmptySummary) {
    // Each input gives no summary: empty text, non-JSON, a bare object, an empty array, a
    // non-object first element, a later non-object after a valid object, an unterminated array,
    // JSON null, and an array nested in an array.
    for (const char* bad : {"", "not json", "{\"Make\":\"Acme\"}", "[]", "[1]", "[{}, 2]", "[{\"Make\":\"A\"}", "null",
                            "[[{\"Make\":\"Acme\"}]]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Service::summary(bad));
    }
    // An object without any of the tags is a summary, with no rows.
    auto empty = Service::summary(R"([{"SourceFile":"/a.jpg","File:FileSize":"1 kB"}])");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, PhotoExifSummary{});
    // Only the first object counts.
    EXPECT_EQ(parsed(R"([{"IFD0:Make":"A"},{"IFD0:Make":"B"}])").camera, "A");
}

// ------------------------------------------------------------ reads

class PhotoExifServiceTest : public ::testing::Test {
protected:
    // Installs a stub exiftool: `body` runs after it has appended its
    // arguments, one per line, to "runs" (a run is a line "--run").
    void useStub(const std::string& body) {
        const auto stub = dir_ / "exiftool";
        // The script first appends "--run" and then each argument on its own line; printf reuses
        // its format for every argument. runs() can then count launches, and the argument test can
        // compare the exact list.
        test::writeScript(stub, "printf '%s\\n' --run \"$@\" >> " + runsFile() + "\n" + body);
        ExifToolSettings s;
        s.executable = stub.string();
        // Resetting first matters. Direct assignment would build the new scope before destroying
        // the old one, whose destructor would then put the original settings back over the new
        // ones.
        settings_.reset();  // the old scope puts the original settings back first
        settings_ = std::make_unique<ExifToolRunner::ScopedSettings>(s);
    }
    // A stub that prints `output` (kept in a file beside it).
    void useStubPrinting(const std::string& output) {
        test::writeFile(dir_ / "output.json", output);
        useStub("cat " + (dir_ / "output.json").string());
    }
    std::string runsFile() const { return (dir_ / "runs").string(); }
    // Counts launches as "--run" lines. A missing runs file reads as zero, which the no-program
    // test relies on.
    int runs() const {
        std::ifstream in(runsFile());
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line == "--run";
        return count;
    }
    // Rewriting different bytes under the same name changes the file's size, which the cache test
    // uses to force a fresh read.
    std::string photo(const std::string& name, const std::string& bytes = "photo") const {
        test::writeFile(dir_ / name, bytes);
        return (dir_ / name).string();
    }

    test::ScopedTempDir dir_;
    std::unique_ptr<ExifToolRunner::ScopedSettings> settings_;
};

TEST_F(PhotoExifServiceTest, ReadIsCachedUntilTheFileChanges) {
    useStubPrinting(fullOutput());
    const std::string path = photo("a.jpg");
    auto first = Service::readSummary(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->camera, "Acme Falcon 7");
    EXPECT_EQ(runs(), 1);

    // Cached: no process starts, even with exiftool gone.
    std::filesystem::remove(dir_ / "exiftool");
    // With the stub deleted, any launch would fail, so an equal result proves the answer came from
    // the cache.
    EXPECT_EQ(Service::readSummary(path), first);
    EXPECT_EQ(runs(), 1);

    // The stub is reinstalled because the next two reads must run it.
    useStubPrinting(fullOutput());
    // A new size, then a new modification time at the same size: read again.
    photo("a.jpg", "photo2");
    // "photo2" is six bytes against five, so the size change alone makes this read run the program
    // again.
    EXPECT_EQ(Service::readSummary(path), first);
    EXPECT_EQ(runs(), 2);
    // utimes takes the access time and then the modification time. Both move to about a million
    // seconds after the epoch, far from the write just made, while the size stays six bytes.
    struct timeval times[2] = {{1'000'000, 0}, {1'000'000, 250'000}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    EXPECT_EQ(Service::readSummary(path), first);
    EXPECT_EQ(runs(), 3);
    // Nothing changed since the third run, so this read is served from the cache.
    EXPECT_EQ(Service::readSummary(path), first);
    EXPECT_EQ(runs(), 3);
}

TEST_F(PhotoExifServiceTest, OutputWithoutTheTagsIsCachedAsAnEmptySummary) {
    useStubPrinting(R"([{"SourceFile":"/a.jpg","File:FileSize":"5 bytes"}])");
    const std::string path = photo("a.jpg");
    EXPECT_EQ(Service::readSummary(path), PhotoExifSummary{});
    // The empty summary is stored like any other success, so the second read starts no process.
    EXPECT_EQ(Service::readSummary(path), PhotoExifSummary{});
    EXPECT_EQ(runs(), 1);
}

TEST_F(PhotoExifServiceTest, FailuresGiveNoneAndAreNeverCached) {
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"exit status 1", "cat " + (dir_ / "good.json").string() + "; exit 1"},
        {"not JSON", "echo 'Error: File format error'"},
        {"an object, not an array", "echo '{\"IFD0:Make\":\"Acme\"}'"},
        {"an empty array", "echo '[]'"},
        {"no output", "exit 0"},
        // 5 MiB passes the 4 MiB output limit: the child is stopped.
        {"5 MiB of output", "head -c 5242880 /dev/zero | tr '\\0' ' '; cat " + (dir_ / "good.json").string()},
        {"killed by a signal", "kill -KILL $$"},
    };
    test::writeFile(dir_ / "good.json", fullOutput());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useStub(c.body);
        // A fresh photo name per case means no entry left by an earlier case can answer the read.
        const std::string path = photo("p" + std::to_string(n++) + ".jpg");
        const int before = runs();
        EXPECT_FALSE(Service::readSummary(path));
        EXPECT_FALSE(Service::readSummary(path));
        EXPECT_EQ(runs(), before + 2) << "a failure is tried again";
    }
}

TEST_F(PhotoExifServiceTest, NoProgramOrARelativePathGivesNoneWithoutARun) {
    const std::string path = photo("a.jpg");
    for (const std::string executable :
         {(dir_ / "missing").string(), std::string("exiftool"), dir_.path().string(), (dir_ / "a.jpg").string()}) {
        SCOPED_TRACE(executable);
        ExifToolSettings s;
        s.executable = executable;  // absent, relative, a folder, not executable
        ExifToolRunner::ScopedSettings scoped(s);
        // None of these settings names a runnable absolute program, so the read gives none without
        // launching anything.
        EXPECT_FALSE(Service::readSummary(path));
    }
    useStubPrinting(fullOutput());
    // Even with a working stub, a relative photo path and an empty path are refused before launch,
    // as the final run count of zero confirms.
    EXPECT_FALSE(Service::readSummary("a.jpg"));
    EXPECT_FALSE(Service::readSummary(""));
    EXPECT_EQ(runs(), 0);
}

TEST_F(PhotoExifServiceTest, ArgumentsAreTheOptionsThenTheAbsolutePath) {
    useStubPrinting(fullOutput());
    // A name starting with "-" is still the photo, never an option.
    const std::string path = photo("-n.jpg");
    ASSERT_TRUE(Service::readSummary(path));
    std::vector<std::string> expected = {"--run"};
    for (const auto& option : Service::exiftoolOptions()) expected.push_back(option);
    // The recorded lines must be exactly "--run", then the options in order, then the path, with
    // nothing else. The absolute path begins with "/", not "-".
    expected.push_back(path);
    std::ifstream in(runsFile());
    std::vector<std::string> recorded;
    for (std::string line; std::getline(in, line);) recorded.push_back(line);
    EXPECT_EQ(recorded, expected);
    // The option count is pinned at 21, so adding or dropping an option must also change this
    // check.
    EXPECT_EQ(Service::exiftoolOptions().size(), 21u);
}

TEST_F(PhotoExifServiceTest, LargeOutputParses) {
    // 100 KiB: the tags among a long run of other keys.
    std::string output = R"([{"SourceFile":"/a.jpg")";
    // Each filler entry adds about 30 bytes, so over 3,000 keys come before the two wanted tags at
    // the very end.
    for (int i = 0; output.size() < 100 * 1024; ++i) output += ",\"Other:Tag" + std::to_string(i) + "\":\"filler value\"";
    output += R"(,"IFD0:Make":"Acme","ExifIFD:ISO":800}])";
    useStubPrinting(output);
    auto summary = Service::readSummary(photo("a.jpg"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->camera, "Acme");
    EXPECT_EQ(summary->iso, "800");
}

TEST_F(PhotoExifServiceTest, AHangIsStoppedWithinTenSecondsAndLeavesNoChild) {
    // Ignores SIGTERM, so only the kill after the grace ends it.
    const std::string pidFile = (dir_ / "pid").string();
    // The shell records its pid, then exec replaces it with sleep under that same pid, so the file
    // names the process that must be stopped. An ignored SIGTERM stays ignored across exec.
    useStub("echo $$ > " + pidFile + "\ntrap '' TERM\nexec sleep 60");
    const std::string path = photo("a.jpg");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Service::readSummary(path));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 10'500ms);
    // The elapsed time must reach the service timeout, showing the read waited that long, and stay
    // under 10.5 s, bounding the grace period before the kill.
    EXPECT_GE(elapsed, Service::timeout);
    const pid_t pid = std::stoi(test::readFile(pidFile));
    // errno is cleared first so that a stale ESRCH cannot satisfy the check.
    errno = 0;
    // Signal 0 only probes the process. It fails with ESRCH once the process is gone and reaped;
    // an unreaped zombie would still answer, so this also proves the child was waited for.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(PhotoExifSummaryCacheTest, KeepsTheMostRecentlyUsedWithinItsCapacity) {
    // The bound the process-wide cache has, shown at capacity 2.
    PhotoExifSummaryCache cache(2);
    PhotoExifSummary a, b, c;
    a.iso = "1";
    b.iso = "2";
    c.iso = "3";
    cache.insert("a", a);
    cache.insert("b", b);
    EXPECT_EQ(cache.find("a"), a);  // "b" is now the least recently used
    // At capacity, the insert evicts the least recently used entry, "b", not the earliest
    // inserted, "a".
    cache.insert("c", c);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.find("b"));
    EXPECT_EQ(cache.find("a"), a);
    EXPECT_EQ(cache.find("c"), c);
    cache.insert("a", c);  // replacing keeps the count
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find("a"), c);
    // The shared cache's bound is pinned at 5,000 summaries.
    EXPECT_EQ(Service::cacheCapacity, 5'000u);
}

// ------------------------------------------------------------ the real exiftool

class PhotoExifRealToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails when nothing executable exists at the default location, so these
        // tests only run where exiftool is installed.
        if (::access(ExifToolSettings{}.executable.c_str(), X_OK) != 0)
            GTEST_SKIP() << "exiftool is not installed at " << ExifToolSettings{}.executable;
        // Pins the default settings for the test, so no override set elsewhere can redirect these
        // reads.
        settings_ = std::make_unique<ExifToolRunner::ScopedSettings>(ExifToolSettings{});
    }
    test::ScopedTempDir dir_;
    std::unique_ptr<ExifToolRunner::ScopedSettings> settings_;
};

TEST_F(PhotoExifRealToolTest, ReadsAPhotoWhoseNameStartsWithADash) {
    // The fixture's EXIF carries the capture date, which the summary gives back with dashes; the
    // dimensions only need to be present.
    const auto bytes = test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", ""}));
    // A name starting with "-" is passed as an absolute path, so even the real exiftool must read
    // it as a file.
    const auto path = dir_ / "-ver.jpg";
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    auto summary = Service::readSummary(path.string());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->capturedAt, "2026-05-01 07:30:12");
    ASSERT_TRUE(summary->dimensions);
}

TEST_F(PhotoExifRealToolTest, EmptyAndMissingFilesGiveNone) {
    test::writeFile(dir_ / "empty.jpg", "");
    // The real tool fails on a zero-byte file and on an absent one, and both reads report no
    // summary.
    EXPECT_FALSE(Service::readSummary((dir_ / "empty.jpg").string()));
    EXPECT_FALSE(Service::readSummary((dir_ / "missing.jpg").string()));
}

}  // namespace
}  // namespace photo_exif_service_test
}  // namespace kelvora
