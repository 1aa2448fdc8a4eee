#pragma once
// SIGTERM, SIGINT and SIGHUP turned into a call on the main thread: the
// handler only writes the signal number to a pipe (async-signal-safe); a
// QSocketNotifier on the pipe's read end calls `onSignal` from the event
// loop. One instance per process. Main thread only.

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace kelvora {

class TerminationSignalNotifier final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignalNotifier(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TerminationSignalNotifier() override;

    // False when the pipe could not be made (then the default handlers stay).
    bool isInstalled() const { return notifier_ != nullptr; }

private:
    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kelvora
