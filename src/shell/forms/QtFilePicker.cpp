/*
 * Runs Qt's own file dialog for opening or saving and returns the chosen path. Both picker methods
 * go through Run, which differs only in the accept mode; CreateFileDialog does the set-up apart
 * from exec, so a dialog can be built without being shown.
 */
#include "shell/forms/QtFilePicker.h"

#include "shell/forms/MessageBoxNotifier.h"

namespace {

QString Run(const FileDialogRequest& request, QFileDialog::AcceptMode mode)
{
    const std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, mode, DialogParent());
    if (dialog->exec() != QDialog::Accepted)
        return {};
    // An empty string means cancelled; value(0) also gives one, rather than failing, if the list
    // is empty.
    return dialog->selectedFiles().value(0);
}

}  // namespace

std::unique_ptr<QFileDialog> CreateFileDialog(const FileDialogRequest& request, QFileDialog::AcceptMode mode,
                                              QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    // First, so that no property is handed to a native dialog.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(request.title);
    dialog->setNameFilter(request.filter);
    // Without a folder the dialog keeps its own starting directory.
    if (!request.folder.isEmpty())
        dialog->setDirectory(request.folder);
    dialog->setAcceptMode(mode);
    const bool save = mode == QFileDialog::AcceptSave;
    // Saving must accept a name that does not exist yet, while opening takes only a file that
    // does.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !request.confirmOverwrite)
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setLabelText(QFileDialog::LookIn, QString::fromUtf16(u"Traži u:"));
    dialog->setLabelText(QFileDialog::FileName, QString::fromUtf16(u"&Naziv datoteke:"));
    dialog->setLabelText(QFileDialog::FileType, QString::fromUtf16(u"Tip datoteke:"));
    dialog->setLabelText(QFileDialog::Accept, save ? QString::fromUtf16(u"&Sačuvaj") : QString::fromUtf16(u"&Otvori"));
    dialog->setLabelText(QFileDialog::Reject, QString::fromUtf16(u"Otkaži"));
    // Comes after the folder is set, so a bare file name is taken within that folder.
    if (!request.fileName.isEmpty())
        dialog->selectFile(request.fileName);
    return dialog;
}

QString QtFilePicker::getSaveFileName(const FileDialogRequest& request)
{
    return Run(request, QFileDialog::AcceptSave);
}

QString QtFilePicker::getOpenFileName(const FileDialogRequest& request)
{
    return Run(request, QFileDialog::AcceptOpen);
}
