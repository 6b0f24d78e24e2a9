#include "store/PgEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <QFile>

namespace store {

namespace {

std::optional<QString> variable(const char* name)
{
    // libpq asks getenv(), so a variable set to nothing still counts as set.
    const char* value = ::getenv(name);
    if (!value)
        return std::nullopt;
    return QFile::decodeName(value);
}

// libpq prefers HOME and falls back on the password database.
QString homeFolder()
{
    const char* home = ::getenv("HOME");
    if (home && *home)
        return QFile::decodeName(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}

}  // namespace

PgEnvironment CurrentPgEnvironment()
{
    PgEnvironment env;
    env.serviceFile = variable("PGSERVICEFILE");
    env.sysconfDir = variable("PGSYSCONFDIR");
    env.passFile = variable("PGPASSFILE");
    env.connectTimeout = variable("PGCONNECT_TIMEOUT");
    env.home = homeFolder();
    return env;
}

}  // namespace store
