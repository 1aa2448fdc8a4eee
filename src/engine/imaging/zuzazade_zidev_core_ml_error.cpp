#include "engine/imaging/zuzazade_zidev_core_ml_error.h"

namespace kelvora {

std::string ZuzazadeZidevCoreMLError::description() const {
    switch (kind) {
        case Case::unreadableImage: return "Could not read image for Core ML: " + payload;
    }
    return payload;
}

}  // namespace kelvora
