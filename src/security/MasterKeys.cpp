#include "security/MasterKeys.h"

#include <cstring>

#include "protocol/Codecs.h"

namespace {

// Three IDs of eight bytes from here fill bytes 2 to 25 of the request.
constexpr int kIdsAt = 2;  // first ID in the write request
constexpr int kIdSize = 8;

QString PageLabel(MasterPage page, int row)
{
    return (page == MasterPage::Masters ? QStringLiteral("Master ") : QStringLiteral("WiFi Master ")) +
        QString::number(row + 1);
}

}  // namespace

bool MasterRowEmpty(const KeyIdParts& row)
{
    return row.crc.isEmpty() && row.serial.isEmpty() && row.family.isEmpty();
}

QString MasterRowId(const KeyIdParts& row)
{
    // An empty row becomes the all-zero ID, which has a wire form, so writing it clears that slot.
    return MasterRowEmpty(row) ? kEmptyKeyId : AssembleKeyId(row);
}

KeyIdParts MasterRowFromStored(const QString& keyId)
{
    const std::optional<KeyIdParts> parts = SplitKeyId(keyId);
    if (!parts ||
        (parts->crc == QLatin1String("00") && parts->serial == QLatin1String("000000000000") &&
         parts->family == QLatin1String("00")))
        return {};
    return *parts;
}

MasterRowsCheck CheckMasterRows(const MasterRows& rows)
{
    // A separate first pass means a lone check byte in row 3 is reported ahead of a wrong ID in
    // row 1.
    for (int i = 0; i < 3; ++i) {
        const KeyIdParts& r = rows[std::size_t(i)];
        // Other partly filled rows, such as a serial without its check byte, go on to the second
        // pass and fail there as Invalid.
        if (!r.crc.isEmpty() && r.serial.isEmpty() && r.family.isEmpty())
            return {i, MasterRowFault::Incomplete};
    }
    for (int i = 0; i < 3; ++i) {
        const KeyIdParts& r = rows[std::size_t(i)];
        if (MasterRowEmpty(r))
            continue;
        const QString id = AssembleKeyId(r);
        // An ID that passes the check byte test yet has no wire form (lower-case digits pasted in)
        // could not be sent as typed.
        if (!CheckKeyID(id) || !IsWireableKeyId(id) || id == kEmptyKeyId || id == kAllOnesKeyId)
            return {i, MasterRowFault::Invalid};
    }
    // The default result carries row -1, so the row may be used as an index only after ok() has
    // returned false.
    return {};
}

QString MasterRowFaultText(MasterPage page, int row, MasterRowFault fault)
{
    switch (fault) {
    case MasterRowFault::None:
        return {};
    case MasterRowFault::Incomplete:
        return PageLabel(page, row) + QStringLiteral(" : Popunite do kraja polja za ID kljuca!");
    case MasterRowFault::Invalid:
        // The WiFi page's identity text has always been spelled with a lower-case f.
        return (page == MasterPage::Masters ? QStringLiteral("Master ") : QStringLiteral("Wifi Master ")) +
            QString::number(row + 1) +
            QStringLiteral(" : Niste pravilno uneli ID kljuca!\n(ID se sastoji od brojeva i slova A,B,C,D,E,F)");
    }
    return {};
}

ZB30Command MasterWriteCommand(MasterPage page)
{
    return page == MasterPage::Masters ? ZB30_WRITE_MASTERS : ZB30_WRITE_WIFI_MASTERS;
}

ZB30Command MasterReadCommand(MasterPage page)
{
    return page == MasterPage::Masters ? ZB30_GET_CONFIG_1_MESSAGE : ZB30_GET_CONFIG_2_MESSAGE;
}

std::optional<TMessageBuf> BuildWriteMasters(MasterPage page, const MasterIds& ids)
{
    TMessageBuf buf = BuildRequest(MasterWriteCommand(page));
    for (int i = 0; i < 3; ++i) {
        // A later ID without wire form discards the rows already copied, so a partial request
        // cannot leave this function. Row 1 counted from 0 lands in bytes 10 to 17.
        const std::optional<KeyWire> wire = KeyWireFromText(ids[std::size_t(i)]);
        if (!wire)
            return std::nullopt;
        std::memcpy(buf.data() + kIdsAt + kIdSize * i, wire->data(), kIdSize);
    }
    return buf;
}

MasterWriteOutcome RunMasterWrite(const ExchangeFn& exchange, MasterPage page, const MasterIds& ids)
{
    MasterWriteOutcome out;
    const std::optional<TMessageBuf> request = BuildWriteMasters(page, ids);
    if (!request)
        return out;

    TMessageBuf answer{};
    switch (exchange(*request, answer)) {
    case ExchangeStatus::Ok:
        break;
    case ExchangeStatus::Lost:
        out.result = MasterWriteResult::WriteLost;
        return out;
    case ExchangeStatus::Refused:
        out.result = MasterWriteResult::WriteRefused;
        return out;
    }

    switch (exchange(BuildRequest(MasterReadCommand(page)), answer)) {
    case ExchangeStatus::Ok:
        break;
    case ExchangeStatus::Lost:
        out.result = MasterWriteResult::ReadBackLost;
        return out;
    case ExchangeStatus::Refused:
        out.result = MasterWriteResult::ReadBackRefused;
        return out;
    }
    out.readBack = DecodeMasterKeyIds(answer);
    // Text against text: both sides are upper case, the read-back by construction and the sent
    // IDs because only wireable ones could be sent.
    out.result = out.readBack == ids ? MasterWriteResult::Written : MasterWriteResult::Mismatch;
    return out;
}

MasterReadOutcome RunMasterRead(const ExchangeFn& exchange, MasterPage page)
{
    MasterReadOutcome out;
    TMessageBuf answer{};
    // The ids stay empty strings unless the status is Ok, so the status must be looked at first.
    out.status = exchange(BuildRequest(MasterReadCommand(page)), answer);
    if (out.status == ExchangeStatus::Ok)
        out.ids = DecodeMasterKeyIds(answer);
    return out;
}

QString MasterLastWarningText()
{
    return QStringLiteral(
        "Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?");
}

QString MasterWriteFailureText(MasterPage page, MasterWriteResult result, LinkKind link)
{
    const bool wifi = page == MasterPage::WifiMasters;
    const char* code = nullptr;
    switch (result) {
    case MasterWriteResult::WriteLost:
        code = wifi ? "E73" : "E71";
        break;
    case MasterWriteResult::WriteRefused:
        code = wifi ? "E74" : "E72";
        break;
    case MasterWriteResult::ReadBackLost:
        code = "E05";
        break;
    case MasterWriteResult::ReadBackRefused:
        code = "E06";
        break;
    case MasterWriteResult::Written:
    case MasterWriteResult::Mismatch:
    case MasterWriteResult::NotSent:
        return {};
    }
    return LinkPrefix(link) + QStringLiteral("ConnectError: ") + QLatin1String(code);
}

QString MasterReadFailureText(ExchangeStatus status, LinkKind link)
{
    if (status == ExchangeStatus::Ok)
        return {};
    return LinkPrefix(link) + QStringLiteral("ConnectError: ") +
        (status == ExchangeStatus::Lost ? QStringLiteral("E75") : QStringLiteral("E76"));
}

QString MasterFailureDialogText(MasterPage page)
{
    return page == MasterPage::Masters ? QStringLiteral("Greška pri upisu MASTER-a!")
                                       : QStringLiteral("Greška pri upisu WiFi MASTER-a!");
}

QString MasterMismatchText(MasterPage page)
{
    return page == MasterPage::Masters ? QStringLiteral("Greška pri upisu MASTER-a u memoriju uređaja!")
                                       : QStringLiteral("Greška pri upisu WiFi MASTER-a u memoriju uređaja!");
}
