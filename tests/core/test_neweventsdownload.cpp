// The download of only what is new, on the simulated controller's ring, against a whole-ring
// download into a second archive: after each, both archives hold the same events, gaps and eras.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "eventlog/EventArchive.h"
#include "eventlog/NewEventsDownload.h"
#include "Printers.h"
#include "sim/SimController.h"

using namespace eventlog;

namespace {

const QString kSerial = QStringLiteral("00004711");
const QDateTime kWhen(QDate(2024, 5, 6), QTime(7, 0));

// Event r of the controller's life `life`: one of five keys (two of them in the key list).
SimController::Event Passage(int r, int life)
{
    // The life is part of the identifier, so the same event number in another life gives a
    // different record. The download can recognise a replaced history by that alone.
    const SimController::Id id{0x01, std::uint8_t(r % 5), std::uint8_t(life), 0, 0, 0, 0, 0xAA};
    // One minute per event, so two events of one life have different times even when they share a
    // key.
    return SimController::makeEvent(id, QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(r * 60), r % 2 ? 2 : 1);
}

void AddEvents(SimController& c, int n, int life = 0)
{
    // The number is taken from the controller's counter on each pass, so events continue from
    // whatever value a test has set there: after 20000 comes 20001, after a reset to 0 comes 1.
    for (int k = 0; k < n; ++k)
        c.addEvent(Passage(int(c.state().totalActivations) + 1, life));
}

// What the session hands a job: the answer with its header checked.
ExchangeFn Over(SimController& c)
{
    // Holds the controller by reference, so the controller must outlive the returned function.
    return [&c](const TMessageBuf& rq, TMessageBuf& a) {
        // Cleared first, so that a lost answer leaves no bytes of the one before.
        a.fill(0);
        const auto reports = c.handle(rq);
        if (reports.empty())
            return ExchangeStatus::Lost;
        a = reports.front();
        // The request's first byte names the command the answer is judged against. Silence counts
        // as lost, a wrong code or length as refused.
        return AnswerHeaderMatches(a, ZB30Command(rq[0])) ? ExchangeStatus::Ok : ExchangeStatus::Refused;
    };
}

OwnerIndex Owners()
{
    // The IDs spell the identifier bytes from last to first, so key 1 of life 0 reads
    // AA-000000000001-01. In another life the third byte changes, and the same key has no owner
    // here.
    std::vector<KeyRow> keys(2);
    keys[0].KeyID = QStringLiteral("AA-000000000001-01");
    keys[0].Owner = QStringLiteral("Jovana");
    keys[1].KeyID = QStringLiteral("AA-000000000003-01");
    keys[1].Owner = QStringLiteral("Đorđe Ilić");
    return OwnerIndex(keys);
}

DownloadFacts Facts(std::uint32_t total, bool complete)
{
    return {kWhen, QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz A"), total, complete};
}

// The log window's download: the status, then the whole ring.
MergeOutcome MergeWholeRing(SimController& c, EventArchive& archive)
{
    const LogStatus status = ReadLogStatus(Over(c));
    std::vector<LogRow> rows;
    // The starting point comes from the counter just read, so the status has to be asked for
    // first.
    const EventsOutcome read =
        ReadEvents(StartingPoint(status.total), Owners(), Over(c), [&](LogRow&& r) { rows.push_back(std::move(r)); });
    return archive.merge(rows, Facts(status.total, read.ok()));
}

// The order matters: the archive's end is read first because the download plans its reads from it,
// and the merge comes last. A download that broke off is merged too, marked as incomplete.
NewEventsOutcome MergeNew(SimController& c, EventArchive& archive, MergeOutcome* merged = nullptr)
{
    ArchiveEnd end;
    EXPECT_TRUE(archive.readEnd(&end));
    NewEventsOutcome out = DownloadNewEvents(end, Owners(), Over(c));
    const MergeOutcome m = archive.merge(out.rows, Facts(out.total, out.ok()));
    EXPECT_TRUE(m.ok);
    if (merged)
        *merged = m;
    return out;
}

// Everything an archive holds, as text: events with their records and owners, gaps, eras.
QStringList Contents(const EventArchive& archive)
{
    QStringList out;
    std::vector<ArchiveGap> gaps;
    std::vector<ArchiveEra> eras;
    archive.read(
        [&](ArchivedEvent&& e) {
            // The raw record goes in as hex, so a difference in any of its bytes shows, not just
            // in the decoded fields.
            out << QStringLiteral("%1/%2 %3 %4")
                       .arg(e.era)
                       .arg(e.refNo)
                       .arg(QString::fromLatin1(
                                QByteArray(reinterpret_cast<const char*>(e.raw.data()), kRecordSize).toHex()),
                            e.owner);
        },
        &gaps, &eras);
    for (const ArchiveGap& g : gaps)
        out << QStringLiteral("gap %1/%2-%3").arg(g.era).arg(g.first).arg(g.last);
    for (const ArchiveEra& e : eras)
        out << QStringLiteral("era %1 from %2").arg(e.era).arg(e.firstNumber);
    return out;
}

// Tens of thousands of lines: the sizes and the first line that differs.
void ExpectSame(const QStringList& fast, const QStringList& whole)
{
    EXPECT_EQ(fast.size(), whole.size());
    // Stops at the shorter list; a difference in size has been reported above.
    for (qsizetype i = 0; i < std::min(fast.size(), whole.size()); ++i)
        if (fast[i] != whole[i]) {
            ADD_FAILURE() << "line " << i << ": " << fast[i].toStdString() << " against " << whole[i].toStdString();
            return;
        }
}

struct Archives {
    // Declared before the archives, so it is destroyed after them and the folder is removed once
    // both files are closed.
    QTemporaryDir dir;
    EventArchive fast;   // downloads of what is new
    EventArchive whole;  // whole-ring downloads
    Archives()
    {
        // EXPECT, because ASSERT returns from the function and cannot be used in a constructor.
        EXPECT_TRUE(fast.open(dir.filePath(QStringLiteral("fast.sqlite")), kSerial));
        EXPECT_TRUE(whole.open(dir.filePath(QStringLiteral("whole.sqlite")), kSerial));
    }
};

}  // namespace

// Both archives start from the same whole ring. After the change on the controller, one takes the
// short download and the other the whole ring again, and their contents must be equal.
TEST(NewEvents, TheArchiveEndsUpAsAWholeRingDownloadWouldLeaveIt)
{
    const struct {
        const char* what;
        int before;                                // events when both archives were filled
        std::function<void(SimController&)> then;  // what happened on the controller since
        // One answer carries three records, and the last archived event is read again as an
        // overlap. 10 new events are thus 11 records in 4 reads, and 300 new ones are 301 in 101.
        // A full ring of 8192 takes 2731.
        int eventReads;
        // True where the overlap was read and did not match the archive. A counter that already
        // shows the need for the whole ring is no fallback.
        bool fellBack;
        int added;
    } cases[] = {
        {"no new events", 20000, [](SimController&) {}, 1, false, 0},
        {"10 new", 20000, [](SimController& c) { AddEvents(c, 10); }, 4, false, 10},
        {"300 new on a wrapped ring", 20000, [](SimController& c) { AddEvents(c, 300); }, 101, false, 300},
        {"10 new on a ring not yet full", 100, [](SimController& c) { AddEvents(c, 10); }, 4, false, 10},
        {"more new than the ring holds", 20000, [](SimController& c) { AddEvents(c, 9000); }, 2731, false, 8192},
        {"the counter restarted below the archive's", 20000,
         [](SimController& c) {
             // The total becomes 50, below the archived 20000, so the whole ring is planned at
             // once: 50 records in 17 reads, with no overlap read before them.
             c.state().totalActivations = 0;
             AddEvents(c, 50, 1);
         },
         17, false, 50},
        {"another history past the archive's number", 20000,
         [](SimController& c) {
             // By its number, 20100 looks like 100 new events. Record 20000 now carries life 2, so
             // the one overlap read uncovers the change and the whole ring follows.
             c.state().totalActivations = 0;
             AddEvents(c, 20100, 2);
         },
         1 + 2731, true, 8192},
        {"the log pointers rewritten to the same number", 20000,
         [](SimController& c) {
             // Ends at 20000 again, which looks like nothing new. Events 19001 to 20000 are
             // replaced, while 11809 to 19000 are still the archived ones, so 1000 are added out
             // of 8192 read.
             c.state().totalActivations = 19000;
             AddEvents(c, 1000, 3);
         },
         1 + 2731, true, 1000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SimController c(QStringLiteral("ZUBO-30LOG"));
        AddEvents(c, k.before);
        Archives a;
        ASSERT_TRUE(MergeWholeRing(c, a.fast).ok);
        ASSERT_TRUE(MergeWholeRing(c, a.whole).ok);
        k.then(c);

        // The two whole-ring downloads above must not count among the requests checked below.
        c.clearRequestLog();
        MergeOutcome merged;
        const NewEventsOutcome out = MergeNew(c, a.fast, &merged);
        EXPECT_TRUE(out.ok());
        EXPECT_EQ(out.eventReads, k.eventReads);
        EXPECT_EQ(c.requestCount(ZB30_READ_EVENTS), k.eventReads);
        // Falling back to the whole ring does not ask for the status a second time.
        EXPECT_EQ(c.requestCount(ZB30_GET_LOG_STATUS), 1);
        EXPECT_EQ(out.fellBack, k.fellBack);
        EXPECT_EQ(merged.added, k.added);
        // Has to come after the counts, since it sends requests of its own.
        ASSERT_TRUE(MergeWholeRing(c, a.whole).ok);
        const QStringList contents = Contents(a.fast);
        ExpectSame(contents, Contents(a.whole));
        // Equal contents would also pass if both archives had lost the owners.
        EXPECT_FALSE(contents.filter(QStringLiteral(" Jovana")).isEmpty()) << "owners come along";
    }
}

TEST(NewEvents, HolesThatTheRingStillHoldsAreReadToo)
{
    SimController c(QStringLiteral("ZUBO-30LOG"));
    AddEvents(c, 12000);
    Archives a;
    // The first download's answers left records out here and there.
    c.shortenEventAnswers(1, 40, 1);
    c.shortenEventAnswers(2, 900, 1);
    ASSERT_TRUE(MergeWholeRing(c, a.fast).ok);
    // The same shortened answers again, so that the second archive starts with the same holes.
    c.shortenEventAnswers(1, 40, 1);
    c.shortenEventAnswers(2, 900, 1);
    ASSERT_TRUE(MergeWholeRing(c, a.whole).ok);
    ArchiveEnd end;
    ASSERT_TRUE(a.fast.readEnd(&end));
    // Without a hole the rest of the test would prove nothing.
    ASSERT_FALSE(end.holes.empty());

    AddEvents(c, 5);
    const NewEventsOutcome out = MergeNew(c, a.fast);
    // The overlap and five new events take two reads; the rest is for the holes, far from the 2731
    // of a whole ring.
    EXPECT_LT(out.eventReads, 10);
    ASSERT_TRUE(MergeWholeRing(c, a.whole).ok);
    ExpectSame(Contents(a.fast), Contents(a.whole));
    ASSERT_TRUE(a.fast.readEnd(&end));
    EXPECT_TRUE(end.holes.empty());
}

TEST(NewEvents, FailuresAndAStopKeepWhatWasRead)
{
    using K = SimController::FaultKind;
    const struct {
        const char* what;
        std::function<void(SimController&)> arm;
        int stopAt;  // records taken when the operator stops; -1: never
        LogFailure failure;
        bool stopped;
        // The first read brings the overlap and two new records, each further read three. The
        // overlap is not among the rows, hence 2 + 3 * n.
        int rows;
    } cases[] = {
        {"status lost",
         [](SimController& c) {
             c.injectFault({ZB30_GET_LOG_STATUS, 0, K::NoAnswer, 1});
         },
         -1, LogFailure::StatusLost, false, 0},
        {"status refused",
         [](SimController& c) {
             c.injectFault({ZB30_GET_LOG_STATUS, 0, K::WrongLength, 1});
         },
         -1, LogFailure::StatusRefused, false, 0},
        {"events lost after the overlap and two reads",
         [](SimController& c) {
             // Three reads are answered and the fourth is not: 2 + 3 + 3 rows remain.
             c.injectFault({ZB30_READ_EVENTS, 3, K::NoAnswer, 1});
         },
         -1, LogFailure::EventsLost, false, 2 + 3 * 2},
        {"events refused",
         [](SimController& c) {
             c.injectFault({ZB30_READ_EVENTS, 1, K::WrongCode, 1});
         },
         -1, LogFailure::EventsRefused, false, 2},
        {"stopped between two reads", [](SimController&) {}, 15, LogFailure::None, true, 2 + 3 * 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SimController c(QStringLiteral("ZUBO-30LOG"));
        AddEvents(c, 20000);
        Archives a;
        ASSERT_TRUE(MergeWholeRing(c, a.fast).ok);
        AddEvents(c, 100);
        // Armed after the first archive is filled, so that the fault meets the download under
        // test.
        k.arm(c);
        ArchiveEnd end;
        ASSERT_TRUE(a.fast.readEnd(&end));
        std::vector<std::pair<int, int>> progress;
        const CancelToken stop;
        const NewEventsOutcome out = DownloadNewEvents(
            end, Owners(), Over(c), SequentialRunner(Over(c)),
            [&](int received, int planned) {
                progress.emplace_back(received, planned);
                // The received count includes the overlap, so 15 is reached after five reads, with
                // 14 rows.
                if (k.stopAt >= 0 && received >= k.stopAt)
                    stop.cancel();
            },
            {}, stop);
        EXPECT_EQ(out.failure, k.failure);
        EXPECT_EQ(out.stopped, k.stopped);
        EXPECT_FALSE(out.ok());
        ASSERT_EQ(int(out.rows.size()), k.rows);
        for (std::size_t i = 0; i < out.rows.size(); ++i)
            EXPECT_EQ(out.rows[i].RefNo, 20001 + qint64(i)) << "the rows after the overlap, in order";
        if (!progress.empty()) {
            EXPECT_EQ(progress.back(), std::pair(int(out.rows.size()) + 1, 101));
            // The received records divided by three and rounded up, plus the read that failed. For
            // 8 rows that is (8 + 3) / 3 = 3, and 4 with the failed one; the stopped download has
            // no failed read to add.
            EXPECT_EQ(out.eventReads, (int(out.rows.size()) + 1 + 2) / 3 + (k.failure == LogFailure::None ? 0 : 1));
        }
    }
}

TEST(NewEvents, ThePlanReadsTheOverlapTheNewAndTheHolesInReach)
{
    ArchiveEnd end;
    end.empty = false;
    end.highest = 20000;
    end.holes = {{5000, 5010}, {11808, 11900}, {19990, 19995}};
    const struct {
        const char* what;
        std::uint32_t total;
        bool wholeRing;
        // The ring reaches from total - 8191 to total. At 20100 it starts at 11909, so the hole
        // ending at 11900 is lost. At 28192 it starts at 20001, which leaves no event 20000 to
        // compare, and the whole ring is read.
        NumberRanges ranges;
    } cases[] = {
        // The ring holds 11809..20000: the first hole is out of its reach, the second partly.
        {"nothing new", 20000, false, {{20000, 20000}, {11809, 11900}, {19990, 19995}}},
        {"a hole gone out of reach", 20100, false, {{20000, 20100}, {19990, 19995}}},
        {"the last archived overwritten", 28192, true, {{20001, 28192}}},
        {"a counter below the archive's", 19999, true, {{11808, 19999}}},
        {"a ring not yet full", 100, true, {{1, 100}}},
        {"an empty ring", 0, true, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const NewEventsPlan plan = PlanNewEvents(k.total, end);
        EXPECT_EQ(plan.wholeRing, k.wholeRing);
        EXPECT_EQ(plan.overlap, !k.wholeRing);
        EXPECT_EQ(plan.ranges, k.ranges);
    }
    // A default ArchiveEnd counts as empty, so there is nothing to overlap with.
    EXPECT_TRUE(PlanNewEvents(500, ArchiveEnd{}).wholeRing) << "no archive yet";
}
