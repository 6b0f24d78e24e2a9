#pragma once
// What libpq takes from the process when it looks for a service and its password: its own
// environment variables and the user's home folder. These are libpq's conventions, the user's
// own; the program adds none.

#include <optional>

#include <QString>

namespace store {

struct PgEnvironment {
    std::optional<QString> serviceFile;     // PGSERVICEFILE (set counts, even when empty)
    std::optional<QString> sysconfDir;      // PGSYSCONFDIR
    std::optional<QString> passFile;        // PGPASSFILE
    std::optional<QString> connectTimeout;  // PGCONNECT_TIMEOUT
    QString home;                           // as libpq finds it; empty when there is none
};

// The process's environment now; libpq reads it afresh at every connect.
PgEnvironment CurrentPgEnvironment();

}  // namespace store
