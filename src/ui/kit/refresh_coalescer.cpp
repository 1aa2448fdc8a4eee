/*
 * Coalesces refresh requests for one widget. request() marks a refresh pending and posts at most
 * one main-thread call, which runs the refresh only if it is still pending and the owner is
 * visible. The event filter on the owner posts a pending refresh again on Show and cancels every
 * held keyed task on Hide.
 */
#include "ui/kit/refresh_coalescer.h"

#include <QEvent>

#include "base/main_thread.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

RefreshCoalescer::RefreshCoalescer(QWidget* owner, std::function<void()> refresh)
    : QObject(owner), owner_(owner), refresh_(std::move(refresh)) {
    owner_->installEventFilter(this);
}

RefreshCoalescer::~RefreshCoalescer() = default;

void RefreshCoalescer::request() {
    pending_ = true;
    // A hidden owner posts nothing, but pending_ stays set so the Show branch can pick it up
    // later.
    if (posted_ || !owner_->isVisible()) return;
    posted_ = true;
    QPointer<RefreshCoalescer> self(this);
    postToMainThread([self] {
        // The coalescer may be destroyed before the posted call runs; the QPointer then makes the
        // call a no-op.
        if (!self) return;
        self->posted_ = false;
        self->runIfDue();
    });
}

void RefreshCoalescer::runIfDue() {
    if (!pending_ || !owner_->isVisible()) return;
    pending_ = false;
    ++refreshCount_;
    refresh_();
}

KeyedTask& RefreshCoalescer::addKeyedTask() {
    keyedTasks_.push_back(std::make_unique<KeyedTask>(uiScheduler()));
    return *keyedTasks_.back();
}

bool RefreshCoalescer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_) {
        if (event->type() == QEvent::Show) {
            // Show events arrive before the widget counts as visible to its
            // children; refresh in the same turn, through the posted path.
            if (pending_) {
                pending_ = false;
                request();
            }
        } else if (event->type() == QEvent::Hide) {
            for (auto& task : keyedTasks_) task->cancel();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kelvora
