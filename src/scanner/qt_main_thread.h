#pragma once
// Hands main-thread work (postToMainThread) to the Qt event loop. Every Qt
// layer installs the same hook, so workers never need to know about Qt.

class QCoreApplication;

namespace kelvora {

// Installs the main-thread hook as a queued invocation on `application`:
// posted tasks run on the application's thread, in the order posted, when
// its event loop runs. Tasks posted after the application object is gone are
// dropped. Call on the main thread once the application object exists.
void installQtMainThreadHook(QCoreApplication& application);

}  // namespace kelvora
