#pragma once
// The controller's password: the rules for a new one, the change request and the texts of the
// password change window. The password never appears in a log or a message.

#include <QString>
#include <QStringView>

#include "protocol/Exchange.h"
#include "protocol/MessageBuf.h"

constexpr int kMinPasswordLength = 3;
constexpr int kMaxPasswordLength = 31;

enum class NewPasswordCheck {
    Ok,         // 3 to 31 characters, the same in both boxes
    Removal,    // both boxes empty: the password is to be removed
    Mismatch,   // the boxes differ (case counts)
    BadLength,  // 1, 2 or more than 31 characters
};
// The mismatch is judged first, then the length.
NewPasswordCheck CheckNewPassword(QStringView first, QStringView second);

// ZB30_CHANGE_PASSWORD: byte 1 = 34, byte 2 = n (at most 31), the characters as Windows-1250
// bytes from byte 3, the rest zero. The caller wipes the buffer once it has been sent.
TMessageBuf BuildChangePassword(const QString& password);

// Builds the request, exchanges it and wipes the request buffer whatever the outcome.
ExchangeStatus SendNewPassword(const ExchangeFn& exchange, const QString& password);

// --- texts -----------------------------------------------------------------------------------
QString PasswordMismatchText();
QString PasswordLengthText();
QString PasswordRemovalQuestion();
QString PasswordLastWarningText();
// "USB ConnectionError: E51" / "... E52" and the TCP forms; empty for Ok.
QString PasswordFailureText(ExchangeStatus status, LinkKind link);
QString PasswordFailureDialogText();
