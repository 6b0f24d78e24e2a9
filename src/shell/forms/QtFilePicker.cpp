#include "shell/forms/QtFilePicker.h"

#include <QDir>
#include <QFileDialog>

#include "shell/forms/MessageBoxNotifier.h"

namespace {

QString startPath(const FileDialogRequest& request)
{
    if (request.fileName.isEmpty())
        return request.folder;
    return request.folder.isEmpty() ? request.fileName : QDir(request.folder).filePath(request.fileName);
}

}  // namespace

QString QtFilePicker::getSaveFileName(const FileDialogRequest& request)
{
    QFileDialog::Options options;
    if (!request.confirmOverwrite)
        options |= QFileDialog::DontConfirmOverwrite;
    return QFileDialog::getSaveFileName(DialogParent(), request.title, startPath(request), request.filter, nullptr,
                                        options);
}

QString QtFilePicker::getOpenFileName(const FileDialogRequest& request)
{
    return QFileDialog::getOpenFileName(DialogParent(), request.title, startPath(request), request.filter);
}
