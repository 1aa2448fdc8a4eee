// Writes the first inputs of every fuzz target, made by the code that writes
// such files for real and by the tests' fixture generators:
//   fuzz_make_seeds OUT      (OUT/<target>/<seed>)
// The corpora in tests/fuzz/corpus began as this output, minimised by
// libFuzzer (-merge=1); see tests/fuzz/corpus/README.md.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/selvane_settings.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/sources/import_culling_state_store.h"
#include "engine/sources/xmp_service.h"
#include "engine/modelpacks/model_update_fixtures.h"
#include "support/exif_fixtures.h"
#include "support/fake_identity_registry.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"

using namespace kelvora;
namespace fs = std::filesystem;
using test::Bytes;
using Entry = test::TiffBuilder::Entry;

namespace {

// The output root. main sets it from the command line before any seed function runs, and every
// seed lands at out/<target>/<name>.
fs::path out;

// Makes the target's folder when it is missing, then replaces any file of the same name with
// exactly these bytes, written in binary mode.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(out / target);
    std::ofstream(out / target / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// Lets the fixture builders' byte vectors be passed straight in, by copying them into a string
// first.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    seed(target, name, std::string(bytes.begin(), bytes.end()));
}
// Reads the whole file as bytes. A file that cannot be opened gives an empty string, since the
// stream yields no characters.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One capture date, shared by the EXIF-bearing seeds of the tiff_raw, cr3_boxes and
// jpeg_heif_headers targets.
const test::ExifCaptureDate kDate{"2026:05:01 07:30:12", "25", "+02:00"};

// The "defaults" seed puts the settings record under "Kelvora.settings.v1", the key the settings
// fuzz target reads it from. It adds a string and a double under "window.geometry" and "a", the
// other keys that target reads with every typed getter.
void settingsSeeds() {
    SelvaneSettings settings;
    nlohmann::ordered_json defaults;
    defaults["Kelvora.settings.v1"] = settings.toJson();
    defaults["window.geometry"] = "AdnQywADAAAAAAAA";
    defaults["a"] = 1.5;
    seed("settings_json", "defaults", defaults.dump(2));
    seed("settings_json", "settings-record", *settings.encoded());
}

// The environment variable points the runtime storage root into the temporary folder for this
// function's scope, so the stores below write only there.
void journalSeeds() {
    test::ScopedTempDir dir;
    test::ScopedEnv env("KELVORA_RUNTIME_STORAGE_ROOT", (dir / "runtime").string());
    const fs::path photo = dir / "runtime" / "photos" / "DSC_0001.NEF";
    fs::create_directories(photo.parent_path());
    test::writeFile(photo, "photo");
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    const fs::path culling = dir / "runtime" / "culling" / "culling-state.json";
    const fs::path journal = culling.parent_path() / "culling-state.journal";
    // Picked when the rating is at least 4 and rejected when it is 0. So k1 (rating 3) is neither,
    // k2 (rating 0) is rejected and k3 (rating 5) is picked.
    auto mark = [&](const std::string& key, int rating) {
        ImportCullingState s;
        s.sourceCacheKey = key;
        s.sourcePath = photo.string();
        s.rating = rating;
        s.isPicked = rating >= 4;
        s.isRejected = rating == 0;
        s.updatedAt = Date{1000};
        s.isAuthoritative = true;
        s.identityStatus = ImportPhotoIdentityStatus::verified;
        s.assetSHA256 = std::string(64, 'a');
        s.fileSize = 5;
        return s;
    };
    // Each decision_journal seed is snapshot text, then this separator, then journal text. Split
    // cuts at the first separator, so a seed that begins with it has an empty snapshot part.
    const std::string separator = "\n=journal=\n";
    {
        ImportCullingStateStore store(culling, registry);
        store.recordMarks(mark("k1", 3), false);
        store.recordMarks(mark("k2", 0), false);
        (void)store.waitUntilDurable();
    }
    seed("decision_journal", "culling-journal-only", separator + fileText(journal));
    {
        ImportCullingStateStore store(culling, registry);
        (void)store.flush();
        store.recordMarks(mark("k3", 5), false);
        (void)store.waitUntilDurable();
    }
    seed("decision_journal", "culling-snapshot-and-journal", fileText(culling) + separator + fileText(journal));

    const fs::path review = dir / "runtime" / "review" / "burst-review-state.json";
    const fs::path reviewJournal = review.parent_path() / "burst-review-state.journal";
    auto burst = [](const std::string& key) {
        ImportMediaItem item;
        item.cacheRevisionKey = key;
        return std::vector<ImportMediaItem>{item};
    };
    {
        ImportBurstReviewStateStore store(review);
        store.save(ImportBurstReviewState::reviewed, burst("a"), "/src");
        store.save(ImportBurstReviewState::inReview, burst("b"), "/src");
        (void)store.flush();
        store.save(ImportBurstReviewState::reviewed, burst("c"), "/src");
    }
    seed("decision_journal", "review-snapshot-and-journal", fileText(review) + separator + fileText(reviewJournal));
}

void xmpSeeds() {
    test::ScopedTempDir dir;
    const fs::path file = dir / "DSC_0001.xmp";
    (void)XMPService::writeMetadataAtomically(4, false, true, file, Date{800'000'000});
    seed("xmp_sidecar", "written", fileText(file));
    // A hand-written packet whose rating and label are child elements, with a rating of -1.
    seed("xmp_sidecar", "element-form",
         "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
         "<xmp:Rating>-1</xmp:Rating><xmp:Label>Red</xmp:Label></rdf:Description>\n"
         "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n");
}

// A JPEG long enough to count as an embedded preview (over 64 KiB).
Bytes previewJpeg() { return test::padJpeg(test::plainJpeg(), 66 * 1024); }

// In each layout, the numbers inside the IFD entries that point at data match the offsets passed
// to raw(). For example, the NEF's IFD0 names 1024 and the thumbnail is placed at 1024, and its
// chained IFD names 4096 where the preview lies, with previewLength as the length.
void rawSeeds() {
    const Bytes preview = previewJpeg();
    const auto previewLength = static_cast<std::uint32_t>(preview.size());
    {  // NEF: IFD0 with the orientation and a small JPEG, a chained IFD with the preview.
        test::TiffBuilder t;
        t.setFirstIFD(8);
        const Bytes thumb = test::plainJpeg();
        // The trailing 200 chains IFD0 to the IFD that the next line writes at offset 200.
        t.ifd(8, {{0x112, 3, 1, 6}, {0x201, 4, 1, 1024}, {0x202, 4, 1, static_cast<std::uint32_t>(thumb.size())}}, 200);
        t.ifd(200, {{0x201, 4, 1, 4096}, {0x202, 4, 1, previewLength}});
        t.raw(1024, thumb);
        t.raw(4096, preview);
        seed("tiff_raw", "nef", t.bytes);
    }
    {  // CR2: "CR" and version after the header, IFD0 strips holding the preview.
        test::TiffBuilder t;
        // The first IFD starts at 16 because offsets 8 to 15 hold the eight bytes written just
        // below.
        t.setFirstIFD(16);
        t.raw(8, Bytes{'C', 'R', 2, 0, 0, 0, 0, 0});
        t.ifd(16, {{0x100, 3, 1, 64}, {0x101, 3, 1, 48}, {0x103, 3, 1, 6}, {0x111, 4, 1, 4096}, {0x112, 3, 1, 8},
                   {0x117, 4, 1, previewLength}});
        t.raw(4096, preview);
        seed("tiff_raw", "cr2", t.bytes);
    }
    {  // DNG: IFD0 a small thumbnail, its SubIFD the preview as a JPEG strip (big-endian).
        // The true argument selects the big-endian layout named in the comment above. IFD0's entry
        // 200 points at the SubIFD written at 200.
        test::TiffBuilder t(true);
        t.setFirstIFD(8);
        t.ifd(8, {{0xFE, 4, 1, 1}, {0x103, 3, 1, 1}, {0x111, 4, 1, 2048}, {0x117, 4, 1, 768}, {0x14A, 4, 1, 200}});
        t.ifd(200, {{0xFE, 4, 1, 1}, {0x103, 3, 1, 7}, {0x111, 4, 1, 4096}, {0x117, 4, 1, previewLength}});
        t.raw(4096, preview);
        seed("tiff_raw", "dng", t.bytes);
    }
    {  // ARW: IFD0 with JPEG tags and a SubIFD.
        test::TiffBuilder t;
        t.setFirstIFD(8);
        t.ifd(8, {{0x112, 3, 1, 3}, {0x14A, 4, 1, 200}, {0x201, 4, 1, 4096}, {0x202, 4, 1, previewLength}});
        t.ifd(200, {{0x100, 3, 1, 16}, {0x101, 3, 1, 16}});
        t.raw(4096, preview);
        seed("tiff_raw", "arw", t.bytes);
    }
    // A bare EXIF TIFF that carries only the shared capture date.
    seed("tiff_raw", "exif-date-tiff", test::exifTiff(kDate, true));
}

void cr3Seeds() {
    seed("cr3_boxes", "orientation", test::makeCr3(8, Bytes(64, 0x5A)));
    seed("cr3_boxes", "capture-date", test::cr3WithCmt2(test::exifTiff(kDate, false, true)));
}

// The HEIF seeds are written only when the writer reports success, so a build whose writer fails
// produces just the two JPEG seeds.
void jpegHeifSeeds() {
    seed("jpeg_heif_headers", "jpeg-exif", test::jpegWithExif(test::exifTiff(kDate)));
    test::JpegOptions progressive;
    progressive.kind = test::JpegKind::progressive;
    progressive.exifOrientation = 6;
    seed("jpeg_heif_headers", "jpeg-progressive",
         test::encodeJpeg(test::storedQuadrantImage(16, 16, ImageDisplayOrientation::up), progressive));
    test::ScopedTempDir dir;
    if (test::writeHeif(dir / "a.heic", test::storedQuadrantImage(16, 16, ImageDisplayOrientation::right),
                        ImageDisplayOrientation::right))
        seed("jpeg_heif_headers", "heif-rotated", test::readBytes(dir / "a.heic"));
    if (test::writeHeifWithExif(dir / "b.heic", test::exifTiff(kDate)))
        seed("jpeg_heif_headers", "heif-exif", test::readBytes(dir / "b.heic"));
}

// An exiftool-style summary with group-prefixed keys, including a sub-second date with a zone.
void exiftoolSeeds() {
    seed("exiftool_json", "summary", R"([{
  "SourceFile": "/photos/DSC_0001.NEF",
  "ExifIFD:DateTimeOriginal": "2026:05:01 07:30:12",
  "Composite:SubSecDateTimeOriginal": "2026:05:01 07:30:12.25+02:00",
  "IFD0:Make": "NIKON CORPORATION",
  "IFD0:Model": "NIKON Z 9",
  "ExifIFD:LensModel": "NIKKOR Z 600mm f/4 TC VR S",
  "ExifIFD:ISO": 1600,
  "ExifIFD:FNumber": 5.6,
  "ExifIFD:ExposureTime": "1/3200",
  "ExifIFD:FocalLength": "600.0 mm",
  "ExifIFD:ExifImageWidth": 8256,
  "ExifIFD:ExifImageHeight": 5504
}])");
}

// Written by the cache's own encoder, so the provenance target's round trip starts from a record
// that it decodes.
void provenanceSeeds() {
    seed("preview_provenance", "record",
         raw_full_preview_detail::provenanceJSON("cache-revision-v2:abc", RawFullPreviewSource::exifToolPreviewImage,
                                                 std::string(64, 'a'), std::string(64, 'b')));
}

void modelPackSeeds() {
    // The writers' results are dereferenced directly, so the values given here must be ones the
    // writers accept.
    seed("model_pack_files", "pointer",
         *ModelPackFiles::writeActiveReleasePointer({"g1", "release-1--g1/manifest.json", std::string(64, 'c')}));
    ActivationManifest manifest;
    manifest.releaseID = "release-1";
    manifest.generationID = "g1";
    // These four targets, with the model paths in the signed payload below, are the same names and
    // paths the model_pack_files fuzz target expects in a receipt.
    manifest.targets = {"birdness", "subject", "head", "eye"};
    manifest.models = test::generatedModelPaths();
    // Each listed model receives a 64-character digest, so the manifest maps every model key to a
    // hash.
    for (const auto& [key, path] : manifest.models) manifest.modelSHA256[key] = std::string(64, 'd');
    manifest.localIntegrityScope = "test-or-probe";
    seed("model_pack_files", "manifest", *ModelPackFiles::writeActivationManifest(manifest));
    seed("model_pack_files", "signed-payload",
         test::signedManifestPayload("release-1", std::string(64, 'a'), 1234, "https://example.invalid/r.zip",
                                     {{"birdness", "models/birdness.kmodel"},
                                      {"subject", "models/subject.kmodel"},
                                      {"head", "models/head.kmodel"},
                                      {"eye", "models/eye.kmodel"}})
             .dump());
    seed("model_pack_files", "check-reply",
         R"({"ok":true,"update_available":true,"model_release_id":"release-1","signed_manifest":"QV1.eyJhIjoxfQ.AAAA","message":null})");

    // The archive holds a folder entry, a manifest, one model file and an entry under "__MACOSX/".
    seed("model_archive", "release",
         test::makeZip({{"release/", test::ZipEntry::Kind::directory, {}},
                        {"release/manifest.json", test::ZipEntry::Kind::file, R"({"release_id":"release-1"})"},
                        {"release/birdness.kmodel/model.onnx", test::ZipEntry::Kind::file, std::string(300, 'w')},
                        {"__MACOSX/._x", test::ZipEntry::Kind::file, "x"}}));
}

void updateCheckSeeds() {
    // A complete reply that carries every field the update-check decoder is fed, including a null
    // message.
    seed("update_check", "reply",
         R"({"ok":true,"product":"kelvora","latest_version":"1.2.0","latest_build":"120","latest_release_date":"2026-05-01",)"
         R"("download_url":"https://example.invalid/d","release_url":"https://example.invalid/r","message":null,"critical":false})");
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output root, is required. Anything else prints the usage line and
    // exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUT\n");
        return 2;
    }
    // The root must be set before the seed functions run, since each one writes through seed().
    out = argv[1];
    settingsSeeds();
    journalSeeds();
    xmpSeeds();
    rawSeeds();
    cr3Seeds();
    jpegHeifSeeds();
    exiftoolSeeds();
    provenanceSeeds();
    modelPackSeeds();
    updateCheckSeeds();
    return 0;
}
