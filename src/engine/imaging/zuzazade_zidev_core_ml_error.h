#pragma once
// Errors of model loading and inference, and of the shared photo decoder that
// decodes photos for the models. Only the case the decoder needs exists so far.

#include <string>

namespace kelvora {

struct ZuzazadeZidevCoreMLError {
    enum class Case {
        unreadableImage,  // payload: the path of the file that could not be decoded
    };

    Case kind = Case::unreadableImage;
    std::string payload;

    static ZuzazadeZidevCoreMLError unreadableImage(std::string path) {
        return {Case::unreadableImage, std::move(path)};
    }

    // The whole English sentence, for example
    // "Could not read image for Core ML: /photos/a.jpg".
    std::string description() const;

    friend bool operator==(const ZuzazadeZidevCoreMLError&, const ZuzazadeZidevCoreMLError&) = default;
};

}  // namespace kelvora
