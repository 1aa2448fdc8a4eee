/*
 * Builds the single English sentence for an error, choosing the wording by its case and filling in
 * whichever texts or numbers that case's factory stored in payload, second, width, height, status
 * or validation.
 */
#include "engine/imaging/zuzazade_zidev_core_ml_error.h"

namespace kelvora {

std::string ZuzazadeZidevCoreMLError::description() const {
    switch (kind) {
        case Case::unreadableImage:
            // A damaged or too large photo gets its cause sentence alone, without the path; a read
            // failure or an unknown cause falls through to the path sentence.
            if (unreadableCause == UnreadableImageCause::damaged) return "The photo file is damaged or incomplete.";
            if (unreadableCause == UnreadableImageCause::tooLarge) return "The photo is too large to analyse.";
            return "Could not read image for Core ML: " + payload;
        case Case::pixelBufferCreationFailed:
            // For example, width 640, height 480 and status 3 give "Could not create Core ML pixel
            // buffer 640x480: 3".
            return "Could not create Core ML pixel buffer " + std::to_string(width) + "x" + std::to_string(height) +
                   ": " + std::to_string(status);
        case Case::activationSmokeModelStageMismatch:
            return "Core ML activation smoke expected a " + payload + " model at " + second;
        case Case::activationSmokeProducedNoClassifications:
            return "Core ML activation smoke produced no birdness classifications at " + payload;
        case Case::modelLoadFailed:
            return "Core ML model load failed with preferred compute (" + payload + ") and CPU fallback (" + second +
                   ").";
        case Case::modelReceiptFailed: return "Could not fingerprint the Core ML artifact at " + payload + ": " + second;
        case Case::modelArtifactIntegrityMismatch:
            // The validation's own mismatch message wins; without one, a fixed sentence is used.
            if (validation && validation->failureDetail) return *validation->failureDetail;
            return "The Core ML artifact did not match the captured model pack.";
        case Case::pixelBufferContextFailed: return "Could not create CGContext for Core ML pixel buffer";
        case Case::activationSmokeFixtureUnavailable:
            return "Could not create the deterministic Core ML activation smoke fixture";
    }
    // Reached only for a kind outside the listed cases; the first text is returned as it stands.
    return payload;
}

}  // namespace kelvora
