#pragma once
// The outbox of the register on this PC: every entry a write stores here is also queued, in the
// same transaction, for the shared register on a server. A sender takes the entries from the head
// in the order they were written and drops them once the server has them; sending one again after
// a lost answer changes nothing there, since each names its records by their UUIDs.
//
// Most entries name a record of their own by its UUID and are sent as the record stands. Two are
// changes of a record: a list found again (its UUID and the time) and a lost key found (the
// mark's UUID, the clearing's UUID, time and operator); they carry all they need, since the
// record they change may have been merged into the server's own meanwhile.
//
// Entries are queued whether or not a server is set up, so that a PC joining a shared register
// later brings its history along.

#include <optional>
#include <vector>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "register/RegisterDialect.h"

namespace reg {

enum class EntryKind {
    Connect,  // uuid: connects
    Masters,  // uuid: masters
    List,     // uuid: snapshots, a list stored anew
    Seen,     // uuid: snapshots, found again at `at`
    Journal,  // uuid: journal; detail: the new identification of an identification entry
    Lost,     // uuid: lost_keys, the mark
    Found,    // uuid: the clearing's; ref: the mark's; at: when; detail: who cleared it
    Events,   // uuid: the entry's own; ref: the serial number; detail: "first last", the keys
              // (era and number) of the archived events it stands for, all of one era
};

struct OutboxEntry {
    qint64 seq = 0;  // the order of writing
    EntryKind kind = EntryKind::Connect;
    QString uuid;
    QDateTime at;
    QString ref;
    QString detail;
};

QString EntryKindCode(EntryKind kind);

// An events entry's range: "first last"; nothing unless both are keys of one era, first <= last.
QString EventRangeText(qint64 first, qint64 last);
std::optional<std::pair<qint64, qint64>> EventRangeOf(const QString& text);
std::optional<EntryKind> EntryKindOf(const QString& code);

// Queues an entry; inside the write that stored what it names.
bool Enqueue(const QSqlDatabase& db, const OutboxEntry& entry, QSqlError* error);

// Up to `limit` entries from the head, in order; false with error set when the read fails, or
// with *outOfRange set when a row is not one this program writes.
bool ReadOutbox(const QSqlDatabase& db, int limit, std::vector<OutboxEntry>* entries, QSqlError* error,
                bool* outOfRange);

// Drops the entries up to and including seq: the server has them.
bool DropSent(const QSqlDatabase& db, qint64 seq, QSqlError* error);

std::optional<qint64> OutboxSize(const QSqlDatabase& db, QSqlError* error);

// Version 4's conversion: every record of an older register queued in the order of its time, its
// archived events after them, a range per block of 65536 keys (of one era).
bool EnqueueAllRecords(QSqlDatabase& db, QSqlError* error);

}  // namespace reg
