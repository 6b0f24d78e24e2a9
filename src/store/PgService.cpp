/*
 * Works out where libpq would look for a service and a password file, and parses service files
 * line by line into a PgServiceLookup. PgServiceSourcesFor() turns the environment into two paths,
 * FindPgService() tries them in order, and each file read goes through ParsePgServiceFile().
 * NotDefined lets the search go on to the next file, while Defined and Invalid end it.
 */
#include "store/PgService.h"

#include <cstring>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

namespace store {

namespace {

// isspace() in the C locale, as libpq trims.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray trimmed(QByteArray line)
{
    qsizetype end = line.size();
    while (end > 0 && isBlank(line[end - 1]))
        --end;
    qsizetype begin = 0;
    while (begin < end && isBlank(line[begin]))
        ++begin;
    return line.mid(begin, end - begin);
}

// Starts from a fresh result, so keys already gathered from the section are dropped and an Invalid
// lookup carries only the place and the fault.
PgServiceLookup invalid(const QString& file, int line, PgServiceFault fault)
{
    PgServiceLookup r;
    r.outcome = PgServiceLookup::Outcome::Invalid;
    r.file = file;
    r.line = line;
    r.fault = fault;
    return r;
}

PgServiceLookup readFile(const QString& path, const QString& service)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return invalid(path, 0, PgServiceFault::Unreadable);
    return ParsePgServiceFile(f, service, path);
}

}  // namespace

QString PgServiceLookup::value(const QString& key) const
{
    // A key written as "port=" also yields empty text; only has() tells that from an absent key.
    for (const auto& [k, v] : parameters)
        if (k == key)
            return v;
    return {};
}

bool PgServiceLookup::has(const QString& key) const
{
    for (const auto& p : parameters)
        if (p.first == key)
            return true;
    return false;
}

PgServiceSources PgServiceSourcesFor(const PgEnvironment& env)
{
    PgServiceSources s;
    // A variable set to nothing gives an empty userFile with userFileNamed true, so
    // FindPgService() still tries it and reports Unreadable.
    if (env.serviceFile) {
        s.userFile = *env.serviceFile;
        s.userFileNamed = true;
    } else if (!env.home.isEmpty()) {
        s.userFile = env.home + QStringLiteral("/.pg_service.conf");
    }
    s.systemFile = env.sysconfDir.value_or(kPgDefaultSysconfDir) + QStringLiteral("/pg_service.conf");
    return s;
}

QString PgPassFileFor(const PgEnvironment& env)
{
    if (env.passFile && !env.passFile->isEmpty())
        return *env.passFile;
    if (env.home.isEmpty())
        return {};
    return env.home + QStringLiteral("/.pgpass");
}

PgServiceLookup ParsePgServiceFile(QIODevice& device, const QString& service, const QString& file)
{
    const QByteArray name = service.toUtf8();
    PgServiceLookup r;
    r.file = file;
    bool inService = false;
    qint64 total = 0;
    int lineNumber = 0;
    // libpq reads with fgets() into 1024 bytes; readLine() stops the same way.
    char buffer[1024];
    for (;;) {
        const qint64 n = device.readLine(buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += n;
        // The line just read is not counted yet, hence the + 1. A stream of NUL bytes gives lines
        // of length 0, which pass the length test below, so only this total stops it.
        if (total > kPgServiceFileLimit)
            return invalid(file, lineNumber + 1, PgServiceFault::TooLarge);
        ++lineNumber;
        // A NUL ends the line for libpq, which measures it with strlen().
        const qsizetype length = qsizetype(::strnlen(buffer, size_t(n)));
        // readLine() stores at most 1023 bytes and a NUL, so a length of 1023 means a full buffer;
        // 1022, newline included, still passes.
        if (length >= qsizetype(sizeof buffer) - 1)
            return invalid(file, lineNumber, PgServiceFault::LineTooLong);
        const QByteArray line = trimmed(QByteArray(buffer, length));
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // The next header ends the service, so a second section of the same name adds nothing.
            if (inService)
                break;
            // For "[zubo30]" the name has 6 bytes, so line[7] must be ']'; the size test comes
            // first to keep that index in range. Text after the bracket is ignored.
            inService =
                line.mid(1, name.size()) == name && line.size() > name.size() + 1 && line[name.size() + 1] == ']';
            if (inService) {
                r.outcome = PgServiceLookup::Outcome::Defined;
                r.line = lineNumber;
            }
            continue;
        }
        if (!inService)
            continue;
        // An LDAP lookup line: libpq resolves it itself at connect.
        if (line.startsWith("ldap"))
            continue;
        // Splits at the first '=': "options=-c a=b" has the value "-c a=b", and "host = x" has the
        // key "host " with its blank.
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            return invalid(file, lineNumber, PgServiceFault::NotKeyValue);
        const QByteArray key = line.left(eq);
        if (key == "service")
            return invalid(file, lineNumber, PgServiceFault::NestedService);
        r.parameters.append({QString::fromUtf8(key), QString::fromUtf8(line.mid(eq + 1))});
    }
    return r;
}

PgServiceLookup ParsePgServiceFile(const QByteArray& content, const QString& service, const QString& file)
{
    // QBuffer needs a non-const array that outlives it, hence this copy, declared first.
    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return ParsePgServiceFile(buffer, service, file);
}

PgServiceLookup FindPgService(const QString& service, const PgServiceSources& sources)
{
    // PGSERVICEFILE is read even when missing (and then fails); ~/.pg_service.conf only if it is there.
    if (sources.userFileNamed || (!sources.userFile.isEmpty() && QFileInfo::exists(sources.userFile))) {
        const PgServiceLookup user = readFile(sources.userFile, service);
        if (user.outcome != PgServiceLookup::Outcome::NotDefined)
            return user;
    }
    if (QFileInfo::exists(sources.systemFile))
        return readFile(sources.systemFile, service);
    return {};
}

}  // namespace store
