#pragma once
// The program's file dialogs.

#include "session/Notifier.h"

class QtFilePicker : public FilePicker {
public:
    QString getSaveFileName(const FileDialogRequest& request) override;
    QString getOpenFileName(const FileDialogRequest& request) override;
};
