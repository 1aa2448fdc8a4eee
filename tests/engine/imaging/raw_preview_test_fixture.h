#pragma once
// A test fixture for the full-preview cache: its own runtime storage root,
// photo and stub folders, a stub exiftool whose answers are files, and no
// background disk-budget cleanup while the test runs.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "preview_cache_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora::test {

class RawPreviewTest : public ::testing::Test {
protected:
    RawPreviewTest() : env_("KELVORA_RUNTIME_STORAGE_ROOT", (root_ / "runtime").string()) {
        std::filesystem::create_directories(photos());
        std::filesystem::create_directories(stub());
        // Keeps the process-wide budget from pruning test folders in the
        // background: unforced cleanups wait 120 s after a clearing.
        DiskPreviewCacheManager::shared().noteAllCachesCleared(0);
        RawFullPreviewCache::clearRememberedPreviews();
        installStubExifTool();
    }
    ~RawPreviewTest() override { RawFullPreviewCache::clearRememberedPreviews(); }

    std::filesystem::path photos() const { return root_ / "photos"; }
    std::filesystem::path stub() const { return root_ / "stub"; }
    std::filesystem::path cacheFolder() const { return RawFullPreviewCache::fullPreviewCacheDirectory(); }

    // The stub answers a tag ("JpgFromRaw", ...) with the file of that name in
    // the stub folder and exit 0, or exits 1 when there is none. In batch mode
    // ("-w!" third) it writes "<stem>.jpg" from "<tag>.<stem>" for each file
    // that has one. Every call appends its tag and last argument to "calls".
    // `prelude` runs first.
    void installStubExifTool(const std::string& prelude = "",
                             std::chrono::milliseconds batchSecond = std::chrono::milliseconds(1000)) {
        const std::string dir = stub().string();
        writeScript(stub() / "exiftool",
                    prelude + "\nlast=''; for a in \"$@\"; do last=$a; done\n"
                              "echo \"$2 $last\" >> " + dir + "/calls\n"
                              "f=" + dir + "/\"${2#-}\"\n"
                              "if [ \"$3\" = '-w!' ]; then shift 4; for p in \"$@\"; do b=${p##*/}; s=${b%.*};"
                              " if [ -f \"$f.$s\" ]; then cat \"$f.$s\" > \"$s.jpg\"; fi; done; exit 0; fi\n"
                              "[ \"$last\" = - ] && cat > /dev/null\n"
                              "if [ -f \"$f\" ]; then cat \"$f\"; else exit 1; fi");
        ExifToolSettings s;
        s.executable = (stub() / "exiftool").string();
        s.singleFileTimeLimit = std::chrono::milliseconds(5000);
        s.terminationGrace = std::chrono::milliseconds(200);
        s.batchSecond = batchSecond;
        settings_.reset();
        settings_ = std::make_unique<ExifToolRunner::ScopedSettings>(s);
    }
    void answer(const std::string& tag, const std::string& bytes) { writeFile(stub() / tag, bytes); }
    std::string calls() const { return readFile(stub() / "calls"); }

    // A RAW file in the photo folder.
    std::filesystem::path photo(const std::string& name, const std::string& bytes) {
        auto path = photos() / name;
        writeFile(path, bytes);
        return path;
    }
    // A NEF whose largest embedded JPEG is `jpeg`.
    std::filesystem::path nef(const std::string& name, const std::string& jpeg) {
        return photo(name, makeTiffRaw({.subIfdJpegs = {jpeg}}));
    }
    static std::string fileSHA256(const std::filesystem::path& path) { return sha256Hex(readFile(path)); }

    ScopedTempDir root_;
    ScopedEnv env_;
    std::unique_ptr<ExifToolRunner::ScopedSettings> settings_;
};

}  // namespace kelvora::test
