/*
 * Turns register values into the Serbian texts that the windows show. The functions keep no state;
 * DiffLines builds its rows from flatText, StatusText and TimerText, so a changed field uses the
 * same words on both sides of the arrow as an unchanged one does alone. Missing values have a
 * reading of their own: no group is 0, and no timer is the global time.
 */
#include "register/RegisterTexts.h"

#include <QStringList>

#include "protocol/TimeSpan.h"

namespace reg {

namespace {

const QString kArrow = QStringLiteral(" → ");
// Characters of a lost key's note that the message bar shows.
constexpr qsizetype kNoteInBar = 48;

// A key without a group reads the same as one whose group is 0.
QString flatText(const KeyRow& row)
{
    return QString::number(row.Group.value_or(0));
}

// With differs set, "aktivan" and "neaktivan" give "aktivan → neaktivan"; without it, the text is
// after alone.
QString changed(bool differs, const QString& before, const QString& after)
{
    return differs ? before + kArrow + after : after;
}

}  // namespace

QString TimeText(const QDateTime& utc)
{
    if (!utc.isValid())
        return {};
    return utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString SourceText(ListSource source)
{
    return source == ListSource::Read ? QStringLiteral("očitano") : QStringLiteral("upisano");
}

QString JournalKindText(JournalKind kind)
{
    // There is no default, so a compiler that checks enum switches can point out a kind left
    // unnamed. At run time such a kind falls through to "Ostalo".
    switch (kind) {
    case JournalKind::KeyList:
        return QStringLiteral("Lista ključeva");
    case JournalKind::AccessControl:
        return QStringLiteral("Kontrola pristupa");
    case JournalKind::LogOption:
        return QStringLiteral("Opcija dnevnika");
    case JournalKind::AccessPoint:
        return QStringLiteral("Pristupna tačka");
    case JournalKind::Masters:
        return QStringLiteral("Master ključevi");
    case JournalKind::WifiMasters:
        return QStringLiteral("WiFi master ključevi");
    case JournalKind::Password:
        return QStringLiteral("Lozinka");
    case JournalKind::Identification:
        return QStringLiteral("Identifikacija");
    case JournalKind::Clock:
        return QStringLiteral("Časovnik");
    case JournalKind::FactorySettings:
        return QStringLiteral("Fabrička podešavanja");
    case JournalKind::Other:
        break;
    }
    return QStringLiteral("Ostalo");
}

QString ControllerText(const QString& serial, const QString& identification)
{
    const QString sn = QStringLiteral("SN ") + serial;
    // The trimmed copy just decides whether there is a name; the name itself is shown with its own
    // spaces.
    if (identification.trimmed().isEmpty())
        return sn;
    return QChar(0x201E) + identification + QChar(0x201C) + QStringLiteral(" (") + sn + QLatin1Char(')');
}

QString StatusText(const KeyRow& row)
{
    return RowActive(row) ? QStringLiteral("aktivan") : QStringLiteral("neaktivan");
}

QString TimerText(const KeyRow& row)
{
    const qint32 ticks = row.Timer.value_or(0);
    // Missing, zero and negative times all read as global. The test has to come before the cast:
    // -1 as an unsigned number would be 4294967295 ticks.
    return ticks <= 0 ? QStringLiteral("globalno") : TimeSpanText(std::uint32_t(ticks));
}

std::vector<DiffLine> DiffLines(const KeyListDiff& diff)
{
    std::vector<DiffLine> out;
    out.reserve(diff.added.size() + diff.removed.size() + diff.changed.size());
    // differences is 0 for added and removed keys: the whole row is the change, so no single
    // column is marked.
    auto plain = [](DiffLine::Kind kind, const QString& change, const KeyRow& row) {
        return DiffLine{kind, change, row.KeyID, row.Owner, flatText(row), StatusText(row), TimerText(row), 0};
    };
    for (const KeyRow& row : diff.added)
        out.push_back(plain(DiffLine::Kind::Added, QStringLiteral("dodat"), row));
    for (const KeyRow& row : diff.removed)
        out.push_back(plain(DiffLine::Kind::Removed, QStringLiteral("uklonjen"), row));
    for (const ChangedKey& c : diff.changed) {
        // The same bits choose the arrows and go into the line, so the texts and the marked
        // columns agree.
        const unsigned d = c.differences;
        out.push_back({DiffLine::Kind::Changed, QStringLiteral("izmenjen"), c.after.KeyID,
                       changed(d & OwnerDiffers, c.before.Owner, c.after.Owner),
                       changed(d & FlatDiffers, flatText(c.before), flatText(c.after)),
                       changed(d & StatusDiffers, StatusText(c.before), StatusText(c.after)),
                       changed(d & TimerDiffers, TimerText(c.before), TimerText(c.after)), d});
    }
    return out;
}

QString LostKeysAtConnectText(const std::vector<LostMark>& lost, const std::vector<KeyRow>& rows, bool loaded)
{
    QStringList lines;
    if (loaded)
        lines << (lost.size() == 1
                      ? QStringLiteral("Učitana lista drži aktivan ključ koji je označen kao izgubljen:")
                      : QStringLiteral("Učitana lista drži aktivne ključeve koji su označeni kao izgubljeni:"));
    else
        lines << (lost.size() == 1
                      ? QStringLiteral("Ovaj kontroler drži aktivan ključ koji je označen kao izgubljen:")
                      : QStringLiteral("Ovaj kontroler drži aktivne ključeve koji su označeni kao izgubljeni:"));
    // The first active row with the mark's key gives the owner. The row's key is trimmed and case
    // is ignored, so " 0a1b " in the list matches "0A1B". Where no row matches or its owner is
    // empty, the key stands without a name.
    for (const LostMark& m : lost) {
        QString owner;
        for (const KeyRow& row : rows)
            if (RowActive(row) && row.KeyID.trimmed().compare(m.keyId, Qt::CaseInsensitive) == 0) {
                owner = row.Owner;
                break;
            }
        QString line = QStringLiteral("• ") + m.keyId;
        if (!owner.isEmpty())
            line += QStringLiteral(" – ") + owner;
        // simplified() below also turns line breaks in the note into spaces, so a key keeps to one
        // line. A note of 60 characters shows its first 48 and "…"; one of exactly 48 is shown
        // whole.
        line += QStringLiteral(" (izgubljen ") + m.marked.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
        // The bar names the note only: a long one, one word above all, would push the keys after
        // it out of the bar. The register window shows it whole.
        if (const QString note = m.note.simplified(); !note.isEmpty())
            line +=
                QStringLiteral(": ") + (note.size() > kNoteInBar ? note.left(kNoteInBar) + QStringLiteral("…") : note);
        line += QLatin1Char(')');
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace reg
