/*
 * Brings key lists into a comparable form, then hashes, counts and compares them. ListAsHeld sends
 * each row through the writer's slot record and back, while ListAsRead only drops the lock times
 * that the firmware lacks. DiffKeyLists pairs rows by ID and lets Differences judge each pair, and
 * KeyListDiffText turns the result into lines for the operator. The comparison and the text read
 * missing values through the same small helpers, so a reported change and its wording agree. The
 * functions keep no state between calls.
 */
#include "register/KeyListSnapshot.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QHash>

#include "keys/KeyListWriter.h"
#include "protocol/Cp1250.h"
#include "protocol/iButton.h"
#include "protocol/TimeSpan.h"

namespace reg {

namespace {

int flatOf(const KeyRow& row)
{
    return row.Group.value_or(0);
}

qint32 timerOf(const KeyRow& row)
{
    return row.Timer.value_or(0);
}

QString timerText(qint32 ticks)
{
    // The sign is tested before the cast, which would turn a negative time into a huge unsigned
    // one.
    return ticks <= 0 ? QStringLiteral("globalno") : TimeSpanText(std::uint32_t(ticks));
}

QString statusText(bool active)
{
    return active ? QStringLiteral("aktivan") : QStringLiteral("neaktivan");
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString rowText(const KeyRow& row)
{
    QString text =
        row.KeyID + QStringLiteral("  ") + (row.Owner.isEmpty() ? QStringLiteral("(bez vlasnika)") : row.Owner);
    text += QStringLiteral(", stan %1, %2").arg(flatOf(row)).arg(statusText(RowActive(row)));
    // A lock time of 0 is left out here, whereas changeText writes it as "globalno", because a
    // change to or from 0 needs both sides shown.
    if (timerOf(row) > 0)
        text += QStringLiteral(", vreme ") + timerText(timerOf(row));
    return text;
}

QString changeText(const ChangedKey& c)
{
    QStringList parts;
    // The two-argument form of arg fills both places in one pass, so an owner whose name contains
    // "%2" is not taken for a placeholder. With differences 9 (1 + 8) the line gets the owner and
    // lock time parts, joined by "; ".
    if (c.differences & OwnerDiffers)
        parts << QStringLiteral("vlasnik %1 → %2").arg(quoted(c.before.Owner), quoted(c.after.Owner));
    if (c.differences & FlatDiffers)
        parts << QStringLiteral("stan %1 → %2").arg(flatOf(c.before)).arg(flatOf(c.after));
    if (c.differences & StatusDiffers)
        parts << QStringLiteral("status %1 → %2").arg(statusText(RowActive(c.before)), statusText(RowActive(c.after)));
    if (c.differences & TimerDiffers)
        parts << QStringLiteral("vreme %1 → %2").arg(timerText(timerOf(c.before)), timerText(timerOf(c.after)));
    return c.after.KeyID + QStringLiteral("  ") + parts.join(QStringLiteral("; "));
}

}  // namespace

bool RowActive(const KeyRow& row)
{
    // ListAsHeld leaves the Status of an inactive key empty, which counts as inactive here like
    // any other text.
    return row.Status == kStatusActive;
}

// KeyID is not compared: the rows are expected to be matched already. A result of 0 means
// unchanged, and DiffKeyLists relies on that.
unsigned Differences(const KeyRow& before, const KeyRow& after)
{
    unsigned differences = 0;
    if (before.Owner != after.Owner)
        differences |= OwnerDiffers;
    if (flatOf(before) != flatOf(after))
        differences |= FlatDiffers;
    // Compares the meaning and not the text, so two different inactive statuses are no difference.
    if (RowActive(before) != RowActive(after))
        differences |= StatusDiffers;
    if (timerOf(before) != timerOf(after))
        differences |= TimerDiffers;
    return differences;
}

std::vector<KeyRow> ListAsHeld(const std::vector<KeyRow>& rows, bool keyTimers)
{
    std::vector<KeyRow> held;
    const std::size_t count = std::min<std::size_t>(rows.size(), keylist::kSlots);
    held.reserve(count);
    // The writer's slot record, then the connect's reading of it: one rule for both directions.
    for (std::size_t i = 0; i < count; ++i) {
        const keylist::SlotRecord slot = keylist::SlotRecordFromRow(&rows[i]);
        const QString id = KeyIdFromWire(slot.id);
        // A skipped slot leaves no gap in the result, so an index in held is not a slot number.
        if (id == kEmptyKeyId)
            continue;
        // A marked ID comes back with "0" at text position 4 and active false, which becomes the
        // empty Status below.
        const UnmarkedKeyId unmarked = UnmarkInactive(id);
        KeyRow row;
        row.KeyID = unmarked.keyId;
        row.Owner = DecodeCp1250(slot.name);
        // A number above the maximum becomes 0 and is not cut down to the maximum.
        row.Group = slot.group > KeyTable::kMaxGroup ? 0 : int(slot.group);
        row.Status = unmarked.active ? kStatusActive : QString();
        if (keyTimers)
            row.Timer = qint32(slot.timer);
        held.push_back(std::move(row));
    }
    return held;
}

std::vector<KeyRow> ListAsRead(std::vector<KeyRow> rows, bool keyTimers)
{
    // Clears Timer just as ListAsHeld leaves it unset, so that both forms give the same digest for
    // the same keys.
    if (!keyTimers)
        for (KeyRow& row : rows)
            row.Timer.reset();
    return rows;
}

QString ListDigest(const std::vector<KeyRow>& held)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each field goes in after its length, so no text can pass for two fields or one.
    auto field = [&hash](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        // The fields "ab" and "c" go in as 2, 1F, "ab", 1, 1F, "c", while "a" and "bc" go in as 1,
        // 1F, "a", 2, 1F, "bc". Changing this layout changes the digest of every list, so digests
        // already stored would no longer match.
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(QByteArrayView("\x1f", 1));
        hash.addData(bytes);
    };
    for (const KeyRow& row : held) {
        field(row.KeyID);
        field(row.Owner);
        // A missing number is hashed as an empty text and not as 0. The digest is therefore
        // stricter than Differences: it also sees the order of rows and the exact status text.
        field(row.Group ? QString::number(*row.Group) : QString());
        field(row.Status);
        field(row.Timer ? QString::number(*row.Timer) : QStringLiteral("-"));
        hash.addData(QByteArrayView("\x1e", 1));
    }
    return QString::fromLatin1(hash.result().toHex());
}

ListCounts CountList(const std::vector<KeyRow>& rows)
{
    ListCounts counts;
    counts.keys = int(rows.size());
    counts.active = int(std::count_if(rows.begin(), rows.end(), RowActive));
    return counts;
}

KeyListDiff DiffKeyLists(const std::vector<KeyRow>& older, const std::vector<KeyRow>& newer)
{
    // Each ID's rows in the older list, in order.
    QHash<QString, std::vector<std::size_t>> olderById;
    olderById.reserve(qsizetype(older.size()));
    for (std::size_t i = 0; i < older.size(); ++i)
        olderById[older[i].KeyID].push_back(i);
    std::vector<bool> olderTaken(older.size(), false);
    // The largest size_t cannot be the index of a row, so it can mark a newer row without a
    // partner.
    constexpr std::size_t kNone = std::size_t(-1);
    std::vector<std::size_t> pair(newer.size(), kNone);

    // An ID held twice pairs its unchanged rows first, then the rest in order, so that moving
    // one of them does not show both as changed.
    for (const bool sameOnly : {true, false}) {
        // Take an ID held twice, with flats 1 and 2 in the older list and 2 and 1 in the newer.
        // The first pass pairs 2 with 2 and 1 with 1, so nothing is reported; pairing in order
        // alone would report two changes.
        for (std::size_t n = 0; n < newer.size(); ++n) {
            if (pair[n] != kNone)
                continue;
            const auto it = olderById.constFind(newer[n].KeyID);
            if (it == olderById.constEnd())
                continue;
            for (const std::size_t o : *it) {
                // An older row is given away once. If an ID occurs three times in the older list
                // and once in the newer, two rows stay untaken and end up in removed.
                if (olderTaken[o] || (sameOnly && Differences(older[o], newer[n]) != 0))
                    continue;
                olderTaken[o] = true;
                pair[n] = o;
                break;
            }
        }
    }

    KeyListDiff diff;
    for (std::size_t n = 0; n < newer.size(); ++n) {
        // This test has to come before the lookup in older, because kNone is not a valid index.
        // Pairs without a difference go into no list.
        if (pair[n] == kNone) {
            diff.added.push_back(newer[n]);
        } else if (const unsigned d = Differences(older[pair[n]], newer[n])) {
            diff.changed.push_back({older[pair[n]], newer[n], d});
        }
    }
    for (std::size_t o = 0; o < older.size(); ++o)
        if (!olderTaken[o])
            diff.removed.push_back(older[o]);
    return diff;
}

QString KeyListDiffText(const KeyListDiff& diff)
{
    if (diff.isEmpty())
        return QStringLiteral("Nema promena u listi ključeva.");
    QStringList lines;
    // The empty line goes only between sections, so the text never starts with one, whichever
    // section comes first.
    auto section = [&lines](const QString& title, qsizetype count) {
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("%1 (%2):").arg(title).arg(count);
    };
    if (!diff.added.empty()) {
        section(QStringLiteral("Dodati ključevi"), qsizetype(diff.added.size()));
        for (const KeyRow& row : diff.added)
            lines << QStringLiteral("  ") + rowText(row);
    }
    if (!diff.removed.empty()) {
        section(QStringLiteral("Obrisani ključevi"), qsizetype(diff.removed.size()));
        for (const KeyRow& row : diff.removed)
            lines << QStringLiteral("  ") + rowText(row);
    }
    if (!diff.changed.empty()) {
        section(QStringLiteral("Izmenjeni ključevi"), qsizetype(diff.changed.size()));
        for (const ChangedKey& c : diff.changed)
            lines << QStringLiteral("  ") + changeText(c);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace reg
