#include "security/DevicePassword.h"

#include "protocol/Cp1250.h"
#include "protocol/Secrets.h"

namespace {

constexpr int kLengthPos = 2;

}  // namespace

NewPasswordCheck CheckNewPassword(QStringView first, QStringView second)
{
    // One empty box beside a filled one ends here as a mismatch, so a half-filled form is not
    // taken for a removal.
    if (first != second)
        return NewPasswordCheck::Mismatch;
    // Counted as sent: a character outside the code page is one "?", whatever its UTF-16 length.
    const int n = Cp1250Length(first);
    if (n == 0)
        return NewPasswordCheck::Removal;
    if (n < kMinPasswordLength || n > kMaxPasswordLength)
        return NewPasswordCheck::BadLength;
    return NewPasswordCheck::Ok;
}

TMessageBuf BuildChangePassword(const QString& password)
{
    TMessageBuf buf = BuildRequest(ZB30_CHANGE_PASSWORD);
    EncodeTextField(buf, kLengthPos, kMaxPasswordLength, password);
    return buf;
}

ExchangeStatus SendNewPassword(const ExchangeFn& exchange, const QString& password)
{
    TMessageBuf request = BuildChangePassword(password);
    TMessageBuf answer{};
    const ExchangeStatus status = exchange(request, answer);
    // Wipes this request buffer before the status is returned; the caller's password string is
    // untouched. The answer's content is not examined.
    WipeBuffer(request);
    return status;
}

QString PasswordMismatchText()
{
    return QStringLiteral("Lozinka mora biti istovetno upisana u oba polja!");
}

QString PasswordLengthText()
{
    return QStringLiteral("Lozinka mora biti minimalno 3, maksimalno 31 znak duga!");
}

QString PasswordRemovalQuestion()
{
    return QStringLiteral("Polja za lozinku su ostavljena prazna!\n\n"
                          "Stara lozinka biće izbrisana, a opcija pristupa\n"
                          "uređaju lozinkom bice onemogućena!\n\n"
                          "Da li ste sigurni da želite nastaviti sa upisom?");
}

QString PasswordLastWarningText()
{
    return QStringLiteral(
        "Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?");
}

QString PasswordFailureText(ExchangeStatus status, LinkKind link)
{
    if (status == ExchangeStatus::Ok)
        return {};
    return LinkPrefix(link) + QStringLiteral("ConnectionError: ") +
        (status == ExchangeStatus::Lost ? QStringLiteral("E51") : QStringLiteral("E52"));
}

QString PasswordFailureDialogText()
{
    return QStringLiteral("Greška pri upisu nove lozinke!!!");
}
