#include "keys/KeyIdCheck.h"

#include "protocol/iButton.h"

namespace {

constexpr int kKeyIdLength = 18;

}  // namespace

KeyIdProblem KeyIdProblemOf(const QString& keyId)
{
    if (keyId.isEmpty())
        return KeyIdProblem::Missing;
    if (keyId.size() > kKeyIdLength)
        return KeyIdProblem::TooLong;
    if (!IsWireableKeyId(keyId))
        return KeyIdProblem::NotKeyId;
    if (keyId == kEmptyKeyId)
        return KeyIdProblem::EmptySlot;
    if (keyId == kAllOnesKeyId)
        return KeyIdProblem::AllOnes;
    if (!CheckKeyID(keyId))
        return KeyIdProblem::CheckByte;
    return KeyIdProblem::None;
}

QString KeyIdProblemText(KeyIdProblem problem, const QString& keyId)
{
    switch (problem) {
    case KeyIdProblem::None:
        break;
    case KeyIdProblem::Missing:
        return QStringLiteral("Ključ nema ID.");
    case KeyIdProblem::TooLong:
        return QStringLiteral("ID ima više od 18 znakova.");
    case KeyIdProblem::NotKeyId:
        return QStringLiteral("ID nije u obliku CC-SSSSSSSSSSSS-FF (cifre 0-9 i velika slova A-F).");
    case KeyIdProblem::EmptySlot:
        return QStringLiteral("Uređaj ID 00-000000000000-00 čuva kao prazno mesto: ovaj ključ ne bi bio upisan.");
    case KeyIdProblem::AllOnes:
        return QStringLiteral("ID FF-FFFFFFFFFFFF-FF nije ID ključa.");
    case KeyIdProblem::CheckByte:
        if (const auto wire = KeyWireFromText(keyId)) {
            const QString right = QStringLiteral("%1").arg(OneWireCrc8(wire->data(), 7), 2, 16, QLatin1Char('0'));
            return QStringLiteral("Kontrolni bajt ne odgovara ostatku ID-a (trebalo bi da bude %1).")
                .arg(right.toUpper());
        }
        break;
    }
    return {};
}
