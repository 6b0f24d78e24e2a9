#pragma once
// The program's message boxes and beep, with Serbian captions on the standard buttons.

#include "session/Notifier.h"

class MessageBoxNotifier : public Notifier {
public:
    using Notifier::show;
    bool show(MsgKind kind, const QString& text, DefaultButton defaultButton) override;
    Choice choose(MsgKind kind, const QString& text, const ChoiceCaptions& captions) override;
    void beep() override;
};

class QWidget;
// The window a dialog should sit over: the active window, but only while it is enabled, since a
// disabled parent would disable the dialog too.
QWidget* DialogParent();
