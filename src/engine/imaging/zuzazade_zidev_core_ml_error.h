#pragma once
// Errors of model loading and inference, and of the shared photo decoder that
// decodes photos for the models. The messages are stored in analysis records
// as they stand, so their wording never changes.

#include <cstdint>
#include <optional>
#include <string>

namespace kelvora {

// The outcome of comparing one model run with the artifact the active pack
// expects: the four compared texts (paths standardized, digests lower case)
// and, when anything differs, the mismatch message.
struct ImportAIModelReceiptValidation {
    std::string expectedModelURL;
    std::string expectedArtifactSHA256;
    std::string receiptModelURL;
    std::string receiptArtifactSHA256;
    std::optional<std::string> failureDetail;

    friend bool operator==(const ImportAIModelReceiptValidation&, const ImportAIModelReceiptValidation&) = default;
};

// Why a photo could not be decoded for analysis, when the decoder could tell.
enum class UnreadableImageCause {
    readFailed,  // the file could not be opened or read: worth trying again
    damaged,     // "The photo file is damaged or incomplete."
    tooLarge,    // "The photo is too large to analyse."
};

struct ZuzazadeZidevCoreMLError {
    enum class Case {
        unreadableImage,                          // first: path
        pixelBufferCreationFailed,                // width, height, status
        activationSmokeModelStageMismatch,        // first: expected kind, second: path
        activationSmokeProducedNoClassifications, // first: path
        modelLoadFailed,                          // first: preferred cause, second: CPU cause
        modelReceiptFailed,                       // first: path, second: cause
        modelArtifactIntegrityMismatch,           // validation
        pixelBufferContextFailed,                 // no payload
        activationSmokeFixtureUnavailable,        // no payload
    };

    Case kind = Case::unreadableImage;
    std::string payload;  // the first text of the case
    std::string second;   // the second text of the case
    int width = 0;
    int height = 0;
    std::int32_t status = 0;
    std::optional<ImportAIModelReceiptValidation> validation;
    // unreadableImage only: the decoder's reason, when it could tell one.
    std::optional<UnreadableImageCause> unreadableCause;

    static ZuzazadeZidevCoreMLError unreadableImage(std::string path) {
        return {Case::unreadableImage, std::move(path), {}, 0, 0, 0, {}, {}};
    }
    // A damaged or too large photo is described by its cause alone; a read
    // failure keeps the path sentence.
    static ZuzazadeZidevCoreMLError unreadableImage(std::string path, UnreadableImageCause cause) {
        return {Case::unreadableImage, std::move(path), {}, 0, 0, 0, {}, cause};
    }
    static ZuzazadeZidevCoreMLError pixelBufferCreationFailed(int width, int height, std::int32_t status) {
        return {Case::pixelBufferCreationFailed, {}, {}, width, height, status, {}, {}};
    }
    static ZuzazadeZidevCoreMLError activationSmokeModelStageMismatch(std::string expected, std::string path) {
        return {Case::activationSmokeModelStageMismatch, std::move(expected), std::move(path), 0, 0, 0, {}, {}};
    }
    static ZuzazadeZidevCoreMLError activationSmokeProducedNoClassifications(std::string path) {
        return {Case::activationSmokeProducedNoClassifications, std::move(path), {}, 0, 0, 0, {}, {}};
    }
    static ZuzazadeZidevCoreMLError modelLoadFailed(std::string preferredCause, std::string cpuCause) {
        return {Case::modelLoadFailed, std::move(preferredCause), std::move(cpuCause), 0, 0, 0, {}, {}};
    }
    static ZuzazadeZidevCoreMLError modelReceiptFailed(std::string path, std::string cause) {
        return {Case::modelReceiptFailed, std::move(path), std::move(cause), 0, 0, 0, {}, {}};
    }
    static ZuzazadeZidevCoreMLError modelArtifactIntegrityMismatch(ImportAIModelReceiptValidation validation) {
        return {Case::modelArtifactIntegrityMismatch, {}, {}, 0, 0, 0, std::move(validation), {}};
    }
    static ZuzazadeZidevCoreMLError pixelBufferContextFailed() {
        return {Case::pixelBufferContextFailed, {}, {}, 0, 0, 0, {}, {}};
    }
    static ZuzazadeZidevCoreMLError activationSmokeFixtureUnavailable() {
        return {Case::activationSmokeFixtureUnavailable, {}, {}, 0, 0, 0, {}, {}};
    }

    // The whole English sentence, for example
    // "Could not read image for Core ML: /photos/a.jpg".
    std::string description() const;

    friend bool operator==(const ZuzazadeZidevCoreMLError&, const ZuzazadeZidevCoreMLError&) = default;
};

}  // namespace kelvora
