// The application-update service's reply to a check, decoded strictly, and
// the build numbers it names compared with this build's.

#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "ui/app/update_checker.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::text(data, size);
    if (auto reply = UpdateCheckResponse::decode(body)) {
        (void)UpdateCheckResponse::isBuild(reply->latestBuild, "1");
        (void)UpdateCheckResponse::isBuild("1", reply->latestBuild);
    }
    // The build comparison over raw text as well.
    const auto [candidate, reference] = fuzz::split(body, "\n");
    if (UpdateCheckResponse::isBuild(candidate, reference) && UpdateCheckResponse::isBuild(reference, candidate))
        fuzz::fail("each of two builds is later than the other");
    return 0;
}
