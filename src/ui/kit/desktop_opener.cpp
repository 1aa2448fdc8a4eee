/*
 * Applies the open and reveal rules before anything reaches the desktop. The static rule functions
 * decide; the instance functions either log a refusal or call the virtual hand-off. The recording
 * subclass overrides the hand-off to store the fully encoded URL and report success. Log lines go
 * to the given function, or to warnings of the desktop category when none was given.
 */
#include "ui/kit/desktop_opener.h"

#include <filesystem>
#include <system_error>

#include <QDesktopServices>
#include <QStringList>
#include <QLoggingCategory>
#include <QUrl>

namespace kelvora {

namespace {

Q_LOGGING_CATEGORY(desktopCategory, "kelvora.ui.desktop")

bool hasBlankOrControl(std::string_view text) {
    // Rejects any byte up to 0x20 (space and control characters) and DEL; bytes above 0x7f, such
    // as UTF-8, pass.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return true;
    }
    return false;
}

}  // namespace

DesktopOpener::DesktopOpener(std::function<void(std::string)> log) : log_(std::move(log)) {}

void DesktopOpener::log(std::string line) const {
    if (log_)
        log_(std::move(line));
    else
        qCWarning(desktopCategory).noquote() << QString::fromStdString(line);
}

bool DesktopOpener::isOpenableWebURL(std::string_view address) {
    if (address.empty() || hasBlankOrControl(address)) return false;
    const QUrl url(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool DesktopOpener::openWebURL(std::string_view address) {
    if (!isOpenableWebURL(address)) {
        // The address is outside text: quoted, bounded, so the log stays one line.
        std::string shown(address.substr(0, 512));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        log("Desktop open refused url=\"" + shown + "\" reason=not an https address with a host");
        return false;
    }
    // Parsed again for the hand-off; the rule already held for this same text.
    const QUrl url(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::StrictMode);
    if (openOnDesktop(url)) return true;
    // The desktop's refusal is logged as well; the address passed the rule, so it carries no
    // blanks or control bytes.
    log("Desktop open failed url=" + url.toString().toStdString());
    return false;
}

bool DesktopOpener::openOnDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::string DesktopOpener::revealableFolder(std::string_view path) {
    // Refuses an empty path, an embedded NUL or a relative path. canonical resolves links and
    // fails on a missing path, and any filesystem error refuses as well.
    if (path.empty() || path.find('\0') != std::string_view::npos) return {};
    const std::filesystem::path given(path);
    if (!given.is_absolute()) return {};
    std::error_code error;
    const auto resolved = std::filesystem::canonical(given, error);
    // An error from canonical or from is_directory, or a non-directory, all return empty.
    if (error || !std::filesystem::is_directory(resolved, error) || error) return {};
    return resolved.string();
}

bool DesktopOpener::revealFolder(std::string_view path) {
    const std::string folder = revealableFolder(path);
    if (folder.empty()) {
        std::string shown(path.substr(0, 512));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        log("Desktop reveal refused path=\"" + shown + "\" reason=not an existing directory");
        return false;
    }
    // The URL is built from the resolved path, not from the text that was given.
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder));
    if (revealOnDesktop(url)) return true;
    log("Desktop reveal failed url=" + url.toString().toStdString());
    return false;
}

bool DesktopOpener::revealOnDesktop(const QUrl& folderURL) {
    // The desktop's handler of a directory is its file manager.
    return QDesktopServices::openUrl(folderURL);
}

DesktopOpener& DesktopOpener::system() {
    // Created once and never deleted, so the reference stays valid for the whole process.
    static DesktopOpener* opener = new DesktopOpener();
    return *opener;
}

bool RecordingDesktopOpener::openOnDesktop(const QUrl& url) {
    // Records and reports success, so callers take the success path without opening anything.
    opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    return true;
}

bool RecordingDesktopOpener::revealOnDesktop(const QUrl& folderURL) {
    revealed.push_back(folderURL.toString(QUrl::FullyEncoded).toStdString());
    return true;
}

}  // namespace kelvora
