#include "scanner/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>

#include "base/main_thread.h"

namespace kelvora {

void installQtMainThreadHook(QCoreApplication& application) {
    QPointer<QCoreApplication> target(&application);
    installMainThreadHook([target](Task task) {
        if (target.isNull()) return;
        // Qt copies queued functors on some paths; the task itself is move-only.
        auto shared = std::make_shared<Task>(std::move(task));
        QMetaObject::invokeMethod(
            target.data(), [shared] { (*shared)(); }, Qt::QueuedConnection);
    });
}

}  // namespace kelvora
