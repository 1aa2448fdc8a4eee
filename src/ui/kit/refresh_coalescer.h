#pragma once
// RefreshCoalescer: how a widget keeps itself current. It watches signals
// (the workspace's end-of-flush `changed(fields)` under a mask, the settings
// store, the scanner) and runs the widget's idempotent refresh at most once
// per event-loop turn: the first request posts one call through the
// main-thread hook, later requests in the same turn join it. While the widget
// is hidden the refresh waits and runs once when it is shown again. Hiding
// also cancels the keyed tasks the coalescer holds for its owner.
//
// It is a child of its owner and lives as long as it. Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "base/keyed_task.h"

namespace kelvora {

class RefreshCoalescer : public QObject {
    Q_OBJECT
public:
    RefreshCoalescer(QWidget* owner, std::function<void()> refresh);
    ~RefreshCoalescer() override;

    // Asks for one refresh at the end of this turn (or at the next show).
    void request();
    // Connects a signal of any arguments to request().
    template <typename Sender, typename Signal>
    void watch(const Sender* sender, Signal signal) {
        connect(sender, signal, this, [this] { request(); });
    }
    // Connects a signal carrying a field set; requests only when it shares a
    // field with `mask` (`fields & mask` is true).
    template <typename Sender, typename Fields, typename Mask>
    void watch(const Sender* sender, void (Sender::*signal)(Fields), Mask mask) {
        connect(sender, signal, this, [this, mask](Fields fields) {
            if (static_cast<bool>(fields & mask)) request();
        });
    }

    // A keyed task owned here, cancelled whenever the owner is hidden.
    KeyedTask& addKeyedTask();

    bool isPending() const { return pending_; }
    // How many times refresh ran (for tests and probes).
    int refreshCount() const { return refreshCount_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runIfDue();

    QWidget* owner_;
    std::function<void()> refresh_;
    bool pending_ = false;
    bool posted_ = false;
    int refreshCount_ = 0;
    std::vector<std::unique_ptr<KeyedTask>> keyedTasks_;
};

}  // namespace kelvora
