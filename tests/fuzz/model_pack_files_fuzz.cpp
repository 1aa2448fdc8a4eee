// The files that name and prove a model pack: the release pointers
// ("active-release.json", "current-release.json"), release manifests, the
// model-update service's check reply and signed release manifests (token
// and payload), and the receipt check of a downloaded release. The receipt
// is checked once with a verifier that takes the input as the verified
// payload, so the payload's decoding and matching are reached too. A
// receipt that passes names only safe paths.

#include <cstdint>
#include <map>
#include <string>

#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/model_update_records.h"
#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/modelpacks/zuzazade_zidev_signed_model_release_receipt.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::text(data, size);

    if (auto pointer = ModelPackFiles::readManifestPointer(bytes)) {
        for (const auto& path : {pointer->manifest, pointer->path})
            if (path) (void)ModelPackFiles::isSafeRelativePath(*path);
        if (pointer->generationID) (void)ModelPackFiles::isReleaseIdentifier(*pointer->generationID);
        if (pointer->manifestSHA256) (void)ModelPackFiles::isSha256Digest(*pointer->manifestSHA256);
    }
    if (auto manifest = ModelPackFiles::readReleaseManifest(bytes)) {
        for (const auto& [key, path] : manifest->models) (void)ModelPackFiles::isSafeRelativePath(path);
        (void)ModelPackFiles::standardized(std::filesystem::path("/models") / manifest->releaseID.value_or("r"));
    }

    (void)ModelUpdateCheckResponse::decode(bytes);
    if (auto manifest = SignedModelReleaseManifest::decode(bytes))
        (void)ModelUpdateWire::validate(*manifest, {"kelvora", "100"});
    (void)ModelUpdateWire::decimalBuildNumber(bytes);

    // The token as the service sends it, checked with a fixed key.
    static const SignedPayloadVerifier::PublicKey key = [] {
        SignedPayloadVerifier::PublicKey k{};
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return k;
    }();
    (void)SignedPayloadVerifier::signedPayloadData(bytes, key);
    (void)SignedPayloadVerifier::decodeBase64URL(bytes);

    const std::map<std::string, std::string> expectedPaths{{"birdness", "models/birdness.kmodel"},
                                                           {"subject", "models/subject.kmodel"},
                                                           {"head", "models/head.kmodel"},
                                                           {"eye", "models/eye.kmodel"}};
    const SignedPayloadVerification passThrough = [](std::string_view token) -> std::expected<std::string, SignedPayloadError> {
        return std::string(token);
    };
    auto receipt = ZuzazadeZidevSignedModelReleaseReceipt::verify(bytes, std::string(64, 'a'), "release-1",
                                                                  expectedPaths, passThrough);
    if (receipt)
        for (const auto& [model, path] : receipt->modelPaths)
            if (!ModelPackFiles::isSafeRelativePath(path)) fuzz::fail("a verified receipt names an unsafe path");
    return 0;
}
