#include "shell/forms/MessageBoxNotifier.h"

#include <QApplication>
#include <QMessageBox>

QWidget* DialogParent()
{
    QWidget* active = QApplication::activeWindow();
    return active && active->isEnabled() ? active : nullptr;
}

bool MessageBoxNotifier::show(MsgKind kind, const QString& text)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case MsgKind::Plain:
        break;
    case MsgKind::Error:
        icon = QMessageBox::Critical;
        break;
    case MsgKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case MsgKind::Information:
        icon = QMessageBox::Information;
        break;
    case MsgKind::Confirmation:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    QMessageBox box(icon, QStringLiteral("ZUBO-30 Device Menagement"), text, buttons, DialogParent());
    box.setObjectName(QStringLiteral("MessageBox"));
    const int result = box.exec();
    return kind != MsgKind::Confirmation || result == QMessageBox::Yes;
}

void MessageBoxNotifier::beep()
{
    QApplication::beep();
}
