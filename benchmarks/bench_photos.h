#pragma once
// Photo files shared by the benchmarks.

#include <filesystem>

namespace kelvora::bench {

// A 24-megapixel quality-90 JPEG (gradients and fine texture, encoded by
// cjpeg) in the temporary folder, made once and reused; KELVORA_BENCH_JPEG
// names a real photo instead. The path may not exist when cjpeg failed.
std::filesystem::path jpeg24MP();

}  // namespace kelvora::bench
