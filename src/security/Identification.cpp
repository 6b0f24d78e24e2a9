#include "security/Identification.h"

#include "protocol/Cp1250.h"

namespace {

constexpr int kLengthPos = 2;

}  // namespace

TMessageBuf BuildWriteIdentification(const QString& name)
{
    TMessageBuf buf = BuildRequest(ZB30_WRITE_IDENTIFICATION);
    EncodeTextField(buf, kLengthPos, kMaxIdentificationLength, name);
    return buf;
}

QString IdentificationAsStored(const QString& name)
{
    // Encoding comes before the cut, so the limit counts code page bytes as in the request;
    // decoding then shows the substitutions made for characters the page lacks.
    return DecodeCp1250(EncodeCp1250(name).left(kMaxIdentificationLength));
}

ExchangeStatus SendIdentification(const ExchangeFn& exchange, const QString& name)
{
    TMessageBuf answer{};
    // The answer buffer exists for the call alone; the status is the whole result.
    return exchange(BuildWriteIdentification(name), answer);
}

QString IdentificationFailureText(ExchangeStatus status, LinkKind link)
{
    if (status == ExchangeStatus::Ok)
        return {};
    // Over USB these two texts have never carried the link word.
    const QString prefix = link == LinkKind::Tcp ? LinkPrefix(link) : QString();
    return prefix + QStringLiteral("ConnectionError: ") +
        (status == ExchangeStatus::Lost ? QStringLiteral("E41") : QStringLiteral("E42"));
}

QString IdentificationFailureDialogText()
{
    return QStringLiteral("Greska pri upisu Identifikacije!!!");
}
