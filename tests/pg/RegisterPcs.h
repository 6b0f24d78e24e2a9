#pragma once
// PCs of one shared register for the tests: each with a register file of its own and the sending
// and taking back of RegisterSync, run on the test's thread so that every step is the test's own.

#include <ostream>

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "eventlog/EventArchive.h"
#include "PgTestCluster.h"
#include "register/Register.h"
#include "register/RegisterSync.h"
#include "session/DeviceFacts.h"

namespace reg {
inline void PrintTo(SyncState s, std::ostream* os)
{
    *os << SyncStateName(s);
}
}  // namespace reg

namespace pgtest {

inline const QDateTime kStart(QDate(2024, 3, 7), QTime(8, 0), Qt::UTC);
inline QDateTime At(int minutes)
{
    return kStart.addSecs(qint64(minutes) * 60);
}

inline QString Id(int n)
{
    return QString::asprintf("%02X-0000000A%04X-01", n & 0xFF, n);
}

inline KeyRow Key(int n, const QString& owner, int flat = 1, bool active = true)
{
    return KeyRow{Id(n), owner, flat, active ? kStatusActive : QString(), 0};
}

inline TConnectedDevice Controller(const QString& serial, const QString& identification = QStringLiteral("Ulaz A"))
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.VersionText = QStringLiteral("v1.03");
    f.MaxKeys = QStringLiteral("1024");
    f.Identification = identification;
    return f;
}

// Events first..last of a controller's log, a minute apart from kStart on: Ana's passages, and
// Bora's every third; `life` shifts the times, as a counter started again records other events
// under the same numbers.
std::vector<eventlog::LogRow> Passages(qint64 first, qint64 last, int life = 0);
eventlog::DownloadFacts Download(int minutes);

// Everything the register's windows show, as text, without the row numbers each database makes:
// two registers that show the same have the same picture.
QString Picture(reg::Register& r, const QStringList& searches = {QStringLiteral("a")});

// The register's objects on the server, dropped so that a test starts from an empty database.
void DropServerRegister();

// Statements the database's owner runs on the server.
void RunAsOwner(const QStringList& statements);

// A value the owner reads on the server.
qint64 ServerCount(const QString& sql);

struct Pc {
    // The register in <folder>/<name>.
    Pc(const QString& folder, const QString& name, const QString& service = store::kRegisterService);
    Pc(const QTemporaryDir& dir, const QString& name, const QString& service = store::kRegisterService)
        : Pc(dir.path(), name, service)
    {}
    // Connects when it is not connected, sends what waits, takes back the rest.
    reg::SyncState sync();
    qint64 waiting() { return sync_.waiting().value_or(-1); }

    QString path;
    reg::Register reg;
    reg::RegisterSync sync_;
};

// Long enough for a machine busy with other work; the waits end on the event, not the time.
inline constexpr int kWaitMs = 60000;
// An idle connection checked often, so that an outage is found soon.
inline constexpr int kHeartbeatMs = 100;

// Each test starts on a server without the register, with a folder for its PCs' registers.
class ServerRegisterTest : public PgServerTest {
protected:
    void SetUp() override
    {
        PgServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        DropServerRegister();
    }
    // The register's schema made on the server, as the first start of the database's owner does.
    void prepareServer()
    {
        Pc owner(dir, QStringLiteral("owner"), QStringLiteral("zubo30-owner"));
        ASSERT_EQ(owner.sync(), reg::SyncState::Ready) << owner.sync_.failureText().toStdString();
    }
    QTemporaryDir dir;
};

// The same with the schema made.
class PreparedServerTest : public ServerRegisterTest {
protected:
    void SetUp() override
    {
        ServerRegisterTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        prepareServer();
    }
};

}  // namespace pgtest
