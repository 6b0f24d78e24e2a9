#include "security/DevicePassword.h"

#include "protocol/Cp1250.h"
#include "protocol/Secrets.h"

namespace {

constexpr int kLengthPos = 2;

// Code points one by one, so that no second copy of the password is made on the way.
template <class Fn>
void ForEachCodePoint(QStringView text, Fn&& fn)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (!fn(c))
            return;
    }
}

}  // namespace

int WireCharacterCount(QStringView text)
{
    int n = 0;
    ForEachCodePoint(text, [&n](char32_t) {
        ++n;
        return true;
    });
    return n;
}

NewPasswordCheck CheckNewPassword(QStringView first, QStringView second)
{
    if (first != second)
        return NewPasswordCheck::Mismatch;
    const int n = WireCharacterCount(first);
    if (n == 0)
        return NewPasswordCheck::Removal;
    if (n < kMinPasswordLength || n > kMaxPasswordLength)
        return NewPasswordCheck::BadLength;
    return NewPasswordCheck::Ok;
}

TMessageBuf BuildChangePassword(QStringView password)
{
    TMessageBuf buf = BuildRequest(ZB30_CHANGE_PASSWORD);
    int n = 0;
    ForEachCodePoint(password, [&](char32_t c) {
        if (n == kMaxPasswordLength)
            return false;
        const int b = Cp1250Byte(c);
        buf[std::size_t(kLengthPos + 1 + n)] = std::uint8_t(b < 0 ? '?' : b);
        ++n;
        return true;
    });
    buf[kLengthPos] = std::uint8_t(n);
    return buf;
}

ExchangeStatus SendNewPassword(const ExchangeFn& exchange, QStringView password)
{
    TMessageBuf request = BuildChangePassword(password);
    TMessageBuf answer{};
    const ExchangeStatus status = exchange(request, answer);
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
    return QStringLiteral("Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?");
}

QString PasswordFailureText(ExchangeStatus status, LinkKind link)
{
    if (status == ExchangeStatus::Ok)
        return {};
    return LinkPrefix(link) + QStringLiteral("ConnectionError: ")
           + (status == ExchangeStatus::Lost ? QStringLiteral("E51") : QStringLiteral("E52"));
}

QString PasswordFailureDialogText()
{
    return QStringLiteral("Greška pri upisu nove lozinke!!!");
}
