/*
 * Makes the data for the shared register's tests, plays the PCs that exchange it and turns the
 * result into text to compare. In a Pc, reg and sync_ work on the same register file: a test
 * records through reg, sync() exchanges with the server, and Picture() reads the register back.
 * The server itself is reached as the database's owner, to empty it before a test or to read a
 * value from it.
 */
#include "RegisterPcs.h"

#include <gtest/gtest.h>

#include "eventlog/EventRecord.h"
#include "protocol/Bcd.h"
#include "protocol/iButton.h"
#include "store/PgConnection.h"

using namespace reg;

namespace pgtest {

namespace {

QString shown(const QDateTime& t)
{
    // In UTC, so that one instant gives the same text whichever time zone its QDateTime carries.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QString rowText(const KeyRow& row)
{
    // An absent group or timer shows as -1, which keeps it apart from a stored 0.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(row.KeyID, row.Owner)
        .arg(row.Group.value_or(-1))
        .arg(row.Status)
        .arg(row.Timer.value_or(-1));
}

}  // namespace

std::vector<eventlog::LogRow> Passages(qint64 first, qint64 last, int life)
{
    using namespace eventlog;
    std::vector<LogRow> rows;
    for (qint64 r = first; r <= last; ++r) {
        std::uint8_t raw[kRecordSize] = {};
        // Events 1 and 2 get Id(1), event 3 gets Id(2), and so on by the remainder.
        const KeyWire wire = KeyWireFromText(r % 3 ? Id(1) : Id(2)).value();
        std::copy(wire.begin(), wire.end(), raw);
        // Event 10 falls at 08:10:00 in life 0 and at 08:10:07 in life 1: the same number with
        // other bytes.
        const QDateTime wall = kStart.addSecs(r * 60 + life * 7);
        // In the order of the record's bytes 8 to 14; event 10 of life 1 gives 7, 10, 8, 1, 7, 3,
        // 24, each then stored as BCD.
        const int fields[] = {wall.time().second(), wall.time().minute(), wall.time().hour(),       1,
                              wall.date().day(),    wall.date().month(),  wall.date().year() - 2000};
        for (int i = 0; i < 7; ++i)
            raw[8 + i] = IntToBcd(fields[i]);
        raw[15] = kRelayOn;
        rows.push_back(DecodeRecord(raw, r, OwnerIndex{}));
    }
    return rows;
}

eventlog::DownloadFacts Download(int minutes)
{
    return {At(minutes).toLocalTime(), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), 8192, true};
}

QString Picture(Register& r, const QStringList& searches)
{
    // Lines stand in the order the register returns them, so equal pictures need equal order too.
    // Only a failing controllers() gets a text of its own; the later reads fall back to nothing
    // and add no lines.
    QStringList out;
    const auto controllers = r.controllers();
    if (!controllers)
        return QStringLiteral("controllers failed: ") + r.failureText();
    for (const ControllerInfo& c : *controllers) {
        // A controller without a latest list ends in "-", one whose list has no keys in "0/0".
        out << QStringLiteral("controller %1 %2 %3 %4 %5 %6 %7")
                   .arg(c.serial, c.model, c.identification, c.firmware, shown(c.firstConnect), shown(c.lastConnect))
                   .arg(c.latest ? QStringLiteral("%1/%2").arg(c.latest->keys).arg(c.latest->active)
                                 : QStringLiteral("-"));
        for (const SnapshotInfo& s : r.history(c.serial).value_or(std::vector<SnapshotInfo>{})) {
            out << QStringLiteral("  list %1 %2 %3 %4 %5/%6")
                       .arg(s.uuid, shown(s.taken), shown(s.seen))
                       .arg(s.source == ListSource::Read ? QStringLiteral("read") : QStringLiteral("written"))
                       .arg(s.counts.keys)
                       .arg(s.counts.active);
            // The id only finds the rows; it stays out of the text, where the uuid stands for the
            // list.
            for (const KeyRow& row : r.snapshotRows(s.id).value_or(std::vector<KeyRow>{}))
                out << QStringLiteral("    ") + rowText(row);
        }
        for (const JournalEntry& j : r.journal(c.serial).value_or(std::vector<JournalEntry>{}))
            out << QStringLiteral("  journal %1 %2 %3 %4").arg(j.uuid, shown(j.when), j.osUser, j.change);
    }
    for (const eventlog::ArchiveFacts& a : r.archives().value_or(std::vector<eventlog::ArchiveFacts>{})) {
        const auto archive = r.archive(a.serialNumber);
        if (!archive)
            continue;
        out << QStringLiteral("archive %1 %2").arg(a.serialNumber).arg(archive->eventCount());
        archive->read([&](eventlog::ArchivedEvent&& e) {
            out << QStringLiteral("  event %1 %2 %3 %4")
                       .arg(e.era)
                       .arg(e.refNo)
                       .arg(QString::fromLatin1(
                                QByteArray(reinterpret_cast<const char*>(e.raw.data()), eventlog::kRecordSize).toHex()),
                            e.owner);
        });
    }
    for (const LostMark& m : r.lostKeys().value_or(std::vector<LostMark>{}))
        out << QStringLiteral("lost %1 %2 %3 %4 %5").arg(m.uuid, m.keyId, m.note, shown(m.marked), m.markedBy);
    for (const LostKeyHolder& h : r.lostKeysHeldActive().value_or(std::vector<LostKeyHolder>{}))
        out << QStringLiteral("held %1 %2").arg(h.mark.keyId, h.serial);
    // The typed text is quoted in each hit, so that an empty search or one with blanks can be told
    // apart; a search without hits adds no line.
    for (const QString& typed : searches)
        for (const SearchHit& hit : r.search(typed).value_or(SearchResult{}).hits)
            out << QStringLiteral("found '%1' %2 %3 %4 %5")
                       .arg(typed, hit.serial)
                       .arg(hit.position)
                       .arg(rowText(hit.row), shown(hit.listSeen));
    return out.join(QLatin1Char('\n'));
}

// All statements share one connection, so a SET holds for those after it, and the first that fails
// ends the run. ASSERT_TRUE returns from this function only; a caller that must not go on has to
// check HasFatalFailure().
void RunAsOwner(const QStringList& statements)
{
    store::PgConnection c(QStringLiteral("zubo30-owner"));
    ASSERT_TRUE(c.open()) << store::PgFailureText(c.failure()).toStdString();
    QSqlQuery q(c.database());
    for (const QString& s : statements)
        ASSERT_TRUE(q.exec(s)) << s.toStdString() << ": " << q.lastError().text().toStdString();
}

void DropServerRegister()
{
    // The SET silences the notices of IF EXISTS and CASCADE. CASCADE removes foreign keys along
    // with a table, so the loop may take the tables in any order. The function comes last, because
    // PostgreSQL refuses to drop it while a table's trigger still uses it.
    RunAsOwner({QStringLiteral("SET client_min_messages = warning"),
                // Every table of the database's own: whatever version the test before left.
                QStringLiteral("DO 'DECLARE t text; BEGIN FOR t IN SELECT tablename FROM pg_tables"
                               " WHERE schemaname = ''public'' AND tableowner = ''zubo_owner'' LOOP"
                               " EXECUTE format(''DROP TABLE IF EXISTS %I CASCADE'', t); END LOOP; END'"),
                QStringLiteral("DROP FUNCTION IF EXISTS register_touched()")});
}

qint64 ServerCount(const QString& sql)
{
    store::PgConnection c(QStringLiteral("zubo30-owner"));
    if (!c.open()) {
        ADD_FAILURE() << store::PgFailureText(c.failure()).toStdString();
        return -1;
    }
    QSqlQuery q(c.database());
    // A query without rows counts as failed; otherwise the first column of the first row is the
    // result, and an SQL NULL reads as 0.
    if (!q.exec(sql) || !q.next()) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return -1;
    }
    return q.value(0).toLongLong();
}

Pc::Pc(const QString& folder, const QString& name, const QString& service)
    : path(RegisterPath(folder + QLatin1Char('/') + name)),
      reg(name),
      sync_(path, service)
{
    // EXPECT and not ASSERT, since a constructor cannot return a value the way ASSERT does.
    EXPECT_TRUE(reg.open(path)) << reg.failureText().toStdString();
    EXPECT_TRUE(sync_.openLocal()) << sync_.failureText().toStdString();
}

SyncState Pc::sync()
{
    // A live connection is not enough: in any state but Ready and ReadOnly, connect() runs again.
    // Only Ready sends, so a role that just reads goes straight to pull(). The state is read last,
    // to include what sending and pulling made of it.
    if (!sync_.connected() || (sync_.state() != SyncState::Ready && sync_.state() != SyncState::ReadOnly))
        sync_.connect();
    if (sync_.state() == SyncState::Ready)
        sync_.sendWaiting();
    sync_.pull();
    return sync_.state();
}

}  // namespace pgtest
