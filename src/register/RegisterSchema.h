#pragma once
// The register's tables, version by version, in the words of either dialect.
//
// Version 1: the records.
//   register_info   name -> value: when the register was made and its own UUID (the sender's
//                   name an outbox will give a server)
//   controllers     one row per serial number: the facts of its newest connect, first and last
//                   connect (kept so by the CASE rules of the connect, whatever order connects
//                   arrive in)
//   connects        every connect: when, who, the facts read
//   masters         the masters in force from a time on (read at a connect, or written)
//   snapshots       a controller's key lists: when first found or written, when last found
//                   again, read or written, digest and counts
//   snapshot_keys   the rows of each list by position, every field as text
//   journal         every write into a controller: when, who, what kind, what changed
//   lost_keys       marks of lost keys, with their clearing; one open mark per key ID
// Version 2: the search's tables, made from the lists already stored:
//   latest_lists    per controller: its latest list
//   latest_keys     the rows of every latest list, each with its folded text
//   latest_blocks   the same rows 16 at a time, their folded texts as one
// Version 3: the event archive of every controller (eventlog/EventArchive.h, SharedArchiveStatements):
//   log_archives    one row per archived controller, its number and the facts of its last download
//   log_events      every event by key (the archive's number above its era and number)
//   log_eras, log_gaps, log_downloads   per archive; log_classes, log_tallies, log_blocks,
//                   log_runs   what lets a view of millions of events open at once
//   log_imports     the archive files of the layout before, each imported (or refused) once
//
// Version 4: what sharing the register through a server needs, different on each side:
//   SQLite      outbox: the entries written here that the server has not taken yet, in order
//               (RegisterOutbox.h); register_info also remembers how far each server was read
//   PostgreSQL  tx on every table other PCs read: the transaction that last wrote the row, kept
//               by a trigger, so that a PC asks only for what changed since it last looked;
//               merged: entries the server found to be one it had already (a list identical to
//               the controller's latest, a second mark of a key already lost), so that sending
//               them again changes nothing; register_info holds the server register's own UUID;
//               log_events.uuid: each event's name (EventUuid), one row however many PCs send it
//
// Records are not deleted, except a list or lost-key mark of this PC that the server merged into
// one it had; the search's tables are made again for a controller whenever its latest list
// changes. Every record a server takes has a UUID of its own (unique); what derives from the
// records (controllers, the search's tables) and register_info, which is this PC's, has none.

#include <QStringList>
#include <vector>

#include "register/RegisterDialect.h"
#include "store/SqliteFile.h"

namespace reg {

// statements[n] brings version n to n + 1.
std::vector<QStringList> RegisterSchemaStatements(const Dialect& dialect);

// Version 2's conversion of a version-1 register, in the words both dialects share: every
// controller's latest list into the search's tables.
bool FillLatestLists(QSqlDatabase& db, QSqlError* error);

// The tables whose rows carry tx on the server, in the order a PC takes them in.
inline constexpr const char* kServerChangeTables[] = {"controllers", "connects",  "masters", "snapshots",
                                                      "journal",     "lost_keys", "merged",  "log_events"};

// The SQLite register: the steps with the conversion of older files, and a new file's own UUID.
store::Schema RegisterSqliteSchema();

}  // namespace reg
