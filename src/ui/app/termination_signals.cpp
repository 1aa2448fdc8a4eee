/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls made on the Qt event loop. The signal handler only
 * writes the signal number as one byte into a non-blocking pipe. A socket notifier on the pipe's
 * read end drains it and passes each number to the callback, running in the notifier's thread.
 */
#include "ui/app/termination_signals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace kelvora {

namespace {

std::array<int, 2> signalPipe = {-1, -1};
constexpr std::array<int, 3> handledSignals = {SIGTERM, SIGINT, SIGHUP};

extern "C" void writeSignalToPipe(int signal) {
    // errno is saved and restored because write may change it while the interrupted code is still
    // relying on it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending signal; dropping this one is fine.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignalNotifier::TerminationSignalNotifier(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // The pipe is created once per process and reused by later notifiers. If it cannot be created,
    // neither the notifier nor the handlers are installed.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // Because the pipe is non-blocking, the loop stops as soon as it is empty instead of
        // blocking the event loop.
        while (::read(signalPipe[0], &byte, 1) == 1)
            if (onSignal_) onSignal_(byte);
    });
    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
}

TerminationSignalNotifier::~TerminationSignalNotifier() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace kelvora
