/*
 * Reveals a folder by asking the session bus's FileManager1 service to show it, and falls back to
 * the base opener's desktop handler when that cannot work. The bus call is asynchronous. If the
 * call cannot be sent, the folder opens directly at once. If the call is sent but the reply is an
 * error, the reply's handler opens it directly. The watcher that carries the reply deletes itself
 * once the reply has arrived.
 */
#include "ui/app/file_manager_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

namespace kelvora {

FileManagerDesktopOpener& FileManagerDesktopOpener::shared() {
    // Created on first use and never deleted, so the returned reference stays valid until the
    // program exits; C++ makes the initialisation of a function-local static thread-safe.
    static auto* opener = new FileManagerDesktopOpener();
    return *opener;
}

bool FileManagerDesktopOpener::revealOnDesktop(const QUrl& folderURL) {
    // The fallback runs at most once per reveal: right away when the service cannot be asked, or
    // later from the reply when the service answers with an error.
    const bool asked = askFileManager(folderURL, [this, folderURL] { openFolderDirectly(folderURL); });
    // Returns true as soon as the call is sent, before the service has answered.
    return asked || openFolderDirectly(folderURL);
}

bool FileManagerDesktopOpener::askFileManager(const QUrl& folderURL, std::function<void()> failed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    // ShowFolders takes a list of URIs and a startup id; the empty string is passed as the startup
    // id.
    call << QStringList{folderURL.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher is also the context object, so the connection goes away when the watcher is
    // deleted.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
                         // The reply expects no values, so only its error state matters; any bus
                         // error, including a service that is not running, triggers the fallback.
                         if (QDBusPendingReply<> reply = *finished; reply.isError()) failed();
                         // deleteLater is used because the watcher is still emitting the signal
                         // when this runs.
                         finished->deleteLater();
                     });
    return true;
}

bool FileManagerDesktopOpener::openFolderDirectly(const QUrl& folderURL) {
    return DesktopOpener::revealOnDesktop(folderURL);
}

}  // namespace kelvora
