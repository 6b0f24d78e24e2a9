#pragma once
// Tests against the throwaway PostgreSQL cluster that the CTest fixture zubo_pg starts with
// scripts/pg-cluster. Derive the test fixture from PgServerTest: SetUp() points libpq at the
// cluster's generated pg_service.conf and pgpass (PGSERVICEFILE, PGPASSFILE) as a user's own
// files would, and skips with the reason where the server or the QPSQL driver is not installed.
//
// Services: "zubo30" (role zubo_writer), "zubo30-owner" (zubo_owner, owns database zubo30),
// "zubo30-readonly" (zubo_reader) and "zubo30-admin" (superuser, database postgres). Tables that
// zubo_owner creates in zubo30 can be written by zubo_writer and read by zubo_reader.
//
// Every test labelled pg shares the one server (RESOURCE_LOCK), so a test may stop it.

#include <optional>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>

#include "store/PgConnection.h"

namespace store {
inline void PrintTo(PgFailureKind k, std::ostream* os)
{
    static const char* const names[] = {"None",        "NotDefined",     "ServiceFile",     "DriverMissing",
                                        "Unreachable", "Authentication", "DatabaseMissing", "ReadOnly",
                                        "Other"};
    *os << names[int(k)];
}
}  // namespace store

// Sets or unsets an environment variable for a scope; libpq reads them at every connect.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> saved_;
};

class PgServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Starts the server again if the test stopped it and failed before starting it.
    void TearDown() override;

    static QString clusterDir();
    static QString serviceFile();
    static QString passFile();
    // The socket folder: the host= of every service.
    static QString host();
    // The password file's line for a role.
    static QString passLine(const QString& role);

    // An outage in the middle of a test; both wait until the server is down or ready.
    bool stopServer();
    bool startServer();

    // A table name of this test's own, so tests on the one server never meet.
    static QString uniqueName(const char* prefix);

private:
    bool stopped_ = false;
    std::optional<ScopedEnv> serviceEnv_, passEnv_, passwordEnv_;
};
