#pragma once
// Points the window's shared resources at the application's resource folder
// (share/kelvora when installed, resources/ beside the build tree otherwise).

namespace kelvora {

// Gives the brand images their "branding" folder. Main thread, at start-up,
// before any window is built.
void installAppResources();

}  // namespace kelvora
