#include "bench_photos.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/uuid.h"

namespace kelvora::bench {

namespace fs = std::filesystem;

fs::path jpeg24MP() {
    if (const char* p = std::getenv("KELVORA_BENCH_JPEG")) return p;
    auto jpeg = fs::temp_directory_path() / "kelvora-bench-24mp.jpg";
    if (fs::exists(jpeg)) return jpeg;
    auto ppm = fs::temp_directory_path() / ("kelvora-bench-24mp-" + Uuid::random().lowercased() + ".ppm");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n6000 4000\n255\n";
        std::string row(6000 * 3, '\0');
        for (int y = 0; y < 4000; ++y) {
            for (int x = 0; x < 6000; ++x) {
                row[x * 3] = static_cast<char>(x * 255 / 5999);
                row[x * 3 + 1] = static_cast<char>(y * 255 / 3999);
                row[x * 3 + 2] = static_cast<char>(((x * 7) ^ (y * 13)) & 0x3f);
            }
            out << row;
        }
    }
    std::string command = "/usr/bin/cjpeg -quality 90 -outfile '" + jpeg.string() + "' '" + ppm.string() + "'";
    if (std::system(command.c_str()) != 0) fs::remove(jpeg);
    fs::remove(ppm);
    return jpeg;
}

}  // namespace kelvora::bench
