/*
 * Loads the labelled photos the judgement tests use from the setup cache. Bird annotations come
 * from the checkout's fixture text files. Each photo is decoded with OpenCV and turned into an
 * 8-bit RGB Image, and transparent cut-outs are first composited over a blurred corner of
 * giraffe.jpg. birdPhotos and negativePhotos both resolve the cache with setupCache and load that
 * background before any photo; they stop at the first photo that cannot be read and return an
 * error text instead of a partial list. imageOf and matOf copy pixel rows between cv::Mat and
 * Image in both directions.
 */
#include "judgement_photos.h"

#include <cstdlib>
#include <expected>
#include <fstream>
#include <map>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kelvora::judgement {

namespace fs = std::filesystem;

namespace {

// KELVORA_SOURCE_DIR is a build-time macro; fixture text files are read relative to it, while
// photos always come from the cache.
fs::path sourceDir() { return fs::path(KELVORA_SOURCE_DIR); }

// A cut-out over the blurred giraffe background; alpha kept.
std::optional<LabelledPhoto> shownCutOut(const fs::path& png, const cv::Mat& giraffe) {
    // IMREAD_UNCHANGED keeps the fourth channel; a missing file or a picture without alpha yields
    // nullopt, which callers report as a missing photo.
    cv::Mat stamp = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
    if (stamp.empty() || stamp.channels() != 4) return std::nullopt;
    cv::Mat background;
    // The background is always the top-left 300 x 200 of giraffe, blurred with sigma 3 (kernel
    // size derived from sigma), then stretched to the stamp's size so every stamp pixel has a
    // background pixel.
    cv::GaussianBlur(giraffe(cv::Rect(0, 0, 300, 200)), background, cv::Size(0, 0), 3);
    cv::resize(background, background, stamp.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat rgb(stamp.size(), CV_8UC3), alpha(stamp.size(), CV_8U);
    for (int y = 0; y < stamp.rows; ++y)
        for (int x = 0; x < stamp.cols; ++x) {
            const auto s = stamp.at<cv::Vec4b>(y, x);  // BGRA
            const auto b = background.at<cv::Vec3b>(y, x);
            // Straight alpha blend per channel. For example, alpha 128 gives a of about 0.502, so
            // stamp 200 over background 100 gives 150.2, which saturates to 150.
            const double a = s[3] / 255.0;
            cv::Vec3b out;
            // Stamp and background are both in OpenCV's BGR order, so channel c is blended in BGR
            // and stored at 2 - c, which yields the RGB that imageOf expects.
            for (int c = 0; c < 3; ++c) out[2 - c] = cv::saturate_cast<std::uint8_t>(a * s[c] + (1 - a) * b[c]);
            rgb.at<cv::Vec3b>(y, x) = out;
            // The stamp's own alpha is kept beside the composited colour, so tests can tell
            // subject pixels from background.
            alpha.at<std::uint8_t>(y, x) = s[3];
        }
    LabelledPhoto p;
    p.image = imageOf(rgb);
    p.alpha = alpha;
    return p;
}

// Whole photos get no alpha, so LabelledPhoto::alpha stays an empty Mat for them.
std::optional<LabelledPhoto> wholePhoto(const fs::path& jpg) {
    cv::Mat bgr = cv::imread(jpg.string(), cv::IMREAD_COLOR);
    if (bgr.empty()) return std::nullopt;
    cv::Mat rgb;
    // imread decodes to BGR; converting here keeps every Image in RGB order.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    LabelledPhoto p;
    p.image = imageOf(rgb);
    return p;
}

// Loaded once per list and passed to each cut-out. A file that cannot be read decodes to an empty
// Mat, whose zero size fails the check the same way an image smaller than 300 x 200 does.
std::expected<cv::Mat, std::string> giraffeBackground(const fs::path& birds) {
    cv::Mat giraffe = cv::imread((birds / "giraffe.jpg").string(), cv::IMREAD_COLOR);
    if (giraffe.cols < 300 || giraffe.rows < 200)
        return std::unexpected("giraffe.jpg is missing from " + birds.string() + "; run tools/fetch-bird-photos");
    return giraffe;
}

}  // namespace

// A variable that is set but empty counts as unset, so the order is XDG_CACHE_HOME, then
// HOME/.cache, then nothing.
std::optional<fs::path> setupCache() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "kelvora-setup";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "kelvora-setup";
    return std::nullopt;
}

// heads.txt must be read before eyes.txt, because eyes attach to birds by name through the index
// built from heads; only birds with a head line get an entry.
std::vector<BirdAnnotation> birdAnnotations() {
    const fs::path fixtures = sourceDir() / "tests" / "fixtures" / "bird-parts";
    std::vector<BirdAnnotation> list;
    std::map<std::string, std::size_t> index;
    std::ifstream heads(fixtures / "heads.txt");
    for (std::string line; std::getline(heads, line);) {
        std::istringstream in(line);
        BirdAnnotation a;
        double x0, y0, x1, y1;
        // Lines without a name and four numbers, blank ones included, are skipped.
        if (!(in >> a.name >> x0 >> y0 >> x1 >> y1)) continue;
        // Corners become origin plus size: 0.2 0.1 0.6 0.5 gives a box at (0.2, 0.1) that is 0.4
        // by 0.4.
        a.head = ZuzazadeZidevBox(x0, y0, x1 - x0, y1 - y0);
        // A repeated name points the index at its latest entry; the earlier entry stays in the
        // list and gets no eyes.
        index[a.name] = list.size();
        list.push_back(a);
    }
    std::ifstream eyes(fixtures / "eyes.txt");
    for (std::string line; std::getline(eyes, line);) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        auto it = index.find(name);
        // Eye lines for a name without a head line are dropped.
        if (it == index.end()) continue;
        // Each following pair of numbers is one eye. Reading stops at the first token that is not
        // a number, and an unpaired final number is dropped.
        ZuzazadeZidevPoint p;
        while (in >> p.x >> p.y) list[it->second].eyes.push_back(p);
    }
    return list;
}

// Expects an 8-bit three-channel Mat in RGB order. It copies 3 * cols bytes per row through
// ptr(y), so the Mat need not be continuous.
Image imageOf(const cv::Mat& rgb) {
    auto image = Image::allocate(rgb.cols, rgb.rows, Image::Format::rgb8);
    for (int y = 0; y < rgb.rows; ++y) std::copy_n(rgb.ptr<std::uint8_t>(y), 3 * rgb.cols, image->mutableRow(y));
    return *image;
}

// Inverse of imageOf: it assumes three bytes per pixel and returns RGB-ordered data, not OpenCV's
// usual BGR.
cv::Mat matOf(const Image& rgb8) {
    cv::Mat m(rgb8.height(), rgb8.width(), CV_8UC3);
    for (int y = 0; y < m.rows; ++y) std::copy_n(rgb8.row(y), 3 * m.cols, m.ptr<std::uint8_t>(y));
    return m;
}

// Photos come back in annotation order, and the first unreadable file aborts the whole list.
std::expected<std::vector<LabelledPhoto>, std::string> birdPhotos() {
    auto cache = setupCache();
    if (!cache) return std::unexpected("no home folder for the setup cache");
    const fs::path birds = *cache / "bird-parts";
    auto giraffe = giraffeBackground(birds);
    if (!giraffe) return std::unexpected(giraffe.error());
    std::vector<LabelledPhoto> out;
    for (const auto& a : birdAnnotations()) {
        const bool eagle = a.name == "eagle";
        // The eagle is the one whole photo and sits at the cache root under its digest name; every
        // other bird is a PNG cut-out under bird-parts.
        const fs::path file = eagle ? *cache / (std::string(eagleSHA256) + ".jpg") : birds / (a.name + ".png");
        auto p = eagle ? wholePhoto(file) : shownCutOut(file, *giraffe);
        if (!p)
            return std::unexpected("bird photo " + file.string() +
                                   " is missing: tools/fetch-bird-photos and tools/fetch-builtin-models fetch it");
        p->name = a.name;
        // Every bird also counts as a subject animal.
        p->bird = p->subjectAnimal = true;
        out.push_back(std::move(*p));
    }
    return out;
}

// The giraffe background is required even when every listed photo is whole, because it is loaded
// before the listing is read.
std::expected<std::vector<LabelledPhoto>, std::string> negativePhotos() {
    auto cache = setupCache();
    if (!cache) return std::unexpected("no home folder for the setup cache");
    auto giraffe = giraffeBackground(*cache / "bird-parts");
    if (!giraffe) return std::unexpected(giraffe.error());
    const fs::path folder = *cache / "negatives";
    // Each listing line holds a digest and a path; only the path is used here, relative to the
    // negatives folder.
    std::ifstream listing(sourceDir() / "tests" / "fixtures" / "judgement" / "negatives.sha256");
    std::vector<LabelledPhoto> out;
    for (std::string line; std::getline(listing, line);) {
        std::istringstream in(line);
        std::string digest, name;
        if (!(in >> digest >> name)) continue;
        const fs::path file = folder / name;
        // Paths under darknet/ are read as whole JPEGs; every other path is read as a four-channel
        // cut-out.
        const bool whole = name.starts_with("darknet/");
        auto p = whole ? wholePhoto(file) : shownCutOut(file, *giraffe);
        if (!p) return std::unexpected("negative photo " + file.string() + " is missing: run tools/fetch-negative-photos");
        p->name = name;
        // Mammal cut-outs and four named darknet photos count as subject animals; all other
        // negatives keep false, and bird stays false for every negative.
        p->subjectAnimal = name.starts_with("animals/mammals/") || name == "darknet/dog.jpg" ||
                           name == "darknet/horses.jpg" || name == "darknet/giraffe.jpg" || name == "darknet/person.jpg";
        out.push_back(std::move(*p));
    }
    // A listing file that cannot be opened reads as no lines, so it also ends here.
    if (out.empty()) return std::unexpected("tests/fixtures/judgement/negatives.sha256 lists no photo");
    return out;
}

}  // namespace kelvora::judgement
