#pragma once
// The program's file dialogs.

#include <memory>

#include <QFileDialog>

#include "session/Notifier.h"

class QtFilePicker : public FilePicker {
public:
    QString getSaveFileName(const FileDialogRequest& request) override;
    QString getOpenFileName(const FileDialogRequest& request) override;
};

// The dialog the picker shows for a request, not yet shown: Qt's own dialog rather than the
// desktop's, since only Qt's own takes the Serbian labels and buttons.
std::unique_ptr<QFileDialog> CreateFileDialog(const FileDialogRequest& request, QFileDialog::AcceptMode mode,
                                              QWidget* parent = nullptr);
