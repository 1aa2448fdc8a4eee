/*
 * Runs a modal QFileDialog limited to directories and returns the first selected path, or none on
 * cancel or an empty selection; system() hands out one chooser for the whole process.
 */
#include "ui/kit/folder_chooser.h"

#include <QFileDialog>
#include <QStringList>

namespace kelvora {

std::optional<std::string> FolderChooser::chooseFolder(QWidget* parent, const std::string& startFolder,
                                                      const std::string& acceptLabel) {
    // Created anew for every call, like the chooser it stands for.
    QFileDialog dialog(parent);
    // An empty start folder leaves the dialog's default directory in place.
    if (!startFolder.empty()) dialog.setDirectory(QString::fromStdString(startFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(acceptLabel));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

FolderChooser& FolderChooser::system() {
    // Allocated once and never deleted, so the returned reference stays valid until exit.
    static FolderChooser* chooser = new FolderChooser();
    return *chooser;
}

}  // namespace kelvora
