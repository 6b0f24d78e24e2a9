/*
 * Checks the exact bytes of the CSV export, from a single field up to a saved log file. Field
 * decides how one text is written, Document joins rows of fields behind a UTF-8 byte order mark,
 * and FromModel and FromLog take their rows from a LogView that reads a LogTable and its markers.
 * SaveLog and SaveFile put such bytes on disk and report failures through an error string. A view
 * gets its table by address, so each test declares the table before the views that use it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "eventlog/CsvExport.h"
#include "eventlog/LogView.h"
#include "Printers.h"

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    struct Case {
        const char16_t* text;
        const char16_t* written;
    };
    // A text that begins like a formula gets an apostrophe first, and quoting is decided on the
    // text as a whole. So -5 becomes '-5 without quotes, while the HYPERLINK text holds quotes of
    // its own and ends up quoted with the apostrophe inside.
    const Case cases[] = {
        {u"Saša Petrović", u"Saša Petrović"},
        {u"", u""},
        {u"Petrović, Saša", u"\"Petrović, Saša\""},
        {u"Stan \"Jug\"", u"\"Stan \"\"Jug\"\"\""},
        {u"\"", u"\"\"\"\""},
        {u"dva\nreda", u"\"dva\nreda\""},
        {u"dva\r\nreda", u"\"dva\r\nreda\""},
        {u"kraj\r", u"\"kraj\r\""},
        {u"tačka; zarez", u"tačka; zarez"},  // a semicolon is no separator here
        {u"  blanks  ", u"  blanks  "},
        // Texts a spreadsheet would take for a formula stay texts.
        {u"=HYPERLINK(\"http://x\")", u"\"'=HYPERLINK(\"\"http://x\"\")\""},
        {u"+381 11", u"'+381 11"},
        {u"-5", u"'-5"},
        {u"@SUM(A1)", u"'@SUM(A1)"},
        {u"\tx", u"'\tx"},
        {u"a=b", u"a=b"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(csv::Field(QString::fromUtf16(k.text)), QString::fromUtf16(k.written));
}

TEST(Csv, DocumentHasAByteOrderMarkAndCrLfLines)
{
    // The empty third row still writes its line end, hence the two CR LF pairs at the end. The
    // line feed inside a\nb stays a bare LF, as only row ends are CR LF.
    const QByteArray doc = csv::Document({{u"Vlasnik ključa"_qs, u"Događaj"_qs}, {u"Đorđe, st."_qs, u"a\nb"_qs}, {}});
    EXPECT_EQ(doc,
              QByteArray("\xEF\xBB\xBF") + u"Vlasnik ključa,Događaj\r\n\"Đorđe, st.\",\"a\nb\"\r\n\r\n"_qs.toUtf8());
    EXPECT_EQ(csv::Document({}), QByteArray("\xEF\xBB\xBF"));
}

TEST(Csv, ModelAsItsGridShowsIt)
{
    eventlog::LogRow a;
    a.RefNo = 1809;
    a.DateTime = QStringLiteral("13:05:09   07.03.2024");
    a.ID = QStringLiteral("AA-0000000C0FFEE-01");
    a.Owner = QStringLiteral("Petrović, Saša");
    a.Event = QStringLiteral("Rele uključen");
    LogTable table;
    table.setRows({a});
    LogView view;
    // The marker stands before row 0 and covers events 1 to 1808. It puts its text in the first
    // column and leaves the other four empty, so every line keeps five fields.
    eventlog::LogMarker gap{0, eventlog::LogMarker::Kind::Overwritten, 1, 1808, {}};
    view.setSource(&table, {gap});
    const QString expected = u"Abs.Br.,Vreme,ID ključa,Vlasnik ključa,Događaj\r\n"
                             u"… događaji 1–1808 nisu preuzeti (prepisani u uređaju),,,,\r\n"
                             u"1809,13:05:09   07.03.2024,AA-0000000C0FFEE-01,\"Petrović, Saša\",Rele uključen\r\n"_qs;
    EXPECT_EQ(csv::FromModel(view), QByteArray("\xEF\xBB\xBF") + expected.toUtf8());
    // The set names the columns to leave out: without 1, 2 and 3 only the number and the event
    // remain, and the marker line shrinks to two fields with them.
    EXPECT_EQ(csv::FromModel(view, {1, 2, 3}),
              QByteArray("\xEF\xBB\xBF") +
                  u"Abs.Br.,Događaj\r\n… događaji 1–1808 nisu preuzeti (prepisani u uređaju),\r\n"
                  u"1809,Rele uključen\r\n"_qs.toUtf8());
}

namespace {

eventlog::LogRow Event(qint64 number, std::optional<QDateTime> time, const QString& owner)
{
    eventlog::LogRow r;
    r.RefNo = number;
    r.time = time;
    r.DateTime = eventlog::RecordTimeText(time);
    r.ID = QStringLiteral("AA-0000000C0FFEE-01");
    r.Owner = owner;
    r.Event = QStringLiteral("Rele uključen");
    return r;
}

// A grid whose rows cannot be read past the first (an archive gone bad under the export).
class BrokenGrid : public LogView {
public:
    using LogView::LogView;
    bool visitRows(const RowVisitor& visit) const override
    {
        // Returning false to the base class ends its walk after one row, whatever the visitor
        // answers. The writer has therefore already received a row when the failure comes.
        LogView::visitRows([&](const QString* marker, const eventlog::LogRow* row) {
            visit(marker, row);
            return false;
        });
        return false;
    }
    QString readProblem() const override { return QStringLiteral("Čitanje arhive dnevnika nije uspelo."); }
};

}  // namespace

TEST(Csv, TheLogAddsAnIsoTimeBesideTheShownColumns)
{
    LogTable table;
    // Held as UTC, the controller's clock as it reads: no zone is written, nothing is shifted.
    const QDateTime springForward(QDate(2024, 3, 31), QTime(2, 30, 5), Qt::UTC);
    // 02:30:05 on this date falls in the hour that Central European clocks skip, so a detour
    // through local time there would change it. The second event has no time: its shown text is
    // question marks and its ISO field stays empty.
    table.setRows({Event(1809, springForward, u"Petrović, Saša"_qs), Event(1810, std::nullopt, {})});
    LogView view;
    view.setSource(&table, {{0, eventlog::LogMarker::Kind::Overwritten, 1, 1808, {}}});
    const QString expected = u"Abs.Br.,Vreme,ID ključa,Vlasnik ključa,Događaj,Vreme (ISO 8601)\r\n"
                             u"… događaji 1–1808 nisu preuzeti (prepisani u uređaju),,,,,\r\n"
                             u"1809,02:30:05   31.03.2024,AA-0000000C0FFEE-01,\"Petrović, Saša\",Rele uključen,"
                             u"2024-03-31T02:30:05\r\n"
                             u"1810,??:??:??   ??.??.????,AA-0000000C0FFEE-01,,Rele uključen,\r\n"_qs;
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + expected.toUtf8();
    EXPECT_EQ(csv::FromLog(view), bytes);

    // Saved, it is the same file, written in pieces as the rows are read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dnevnik.csv"));
    QString error;
    ASSERT_TRUE(csv::SaveLog(path, view, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    f.close();

    // Rows that cannot be read leave the earlier file as it was, and the message says why.
    BrokenGrid broken;
    broken.setSource(&table);
    EXPECT_FALSE(csv::SaveLog(path, broken, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Nije moguće sačuvati datoteku: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Čitanje arhive dnevnika nije uspelo."))) << error.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    // Hidden files are listed too, so a leftover with a dot name would be found as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Dnevnik.csv"_qs})
        << "no temporary file is left";
}

TEST(Csv, SaveReplacesAnOldFileAndReportsFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Dnevnik.csv"));
    QString error;
    // The first content is longer than the second, so writing over it without cutting the file
    // would leave a visible tail.
    ASSERT_TRUE(csv::SaveFile(path, QByteArray("an older, longer export"), &error));
    ASSERT_TRUE(csv::SaveFile(path, QByteArray("new"), &error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    f.close();

    EXPECT_FALSE(csv::SaveFile(dir.filePath(QStringLiteral("no/such/folder/x.csv")), QByteArray("x"), &error));
    EXPECT_FALSE(error.isEmpty());
    // A folder already has the name of the file to write, which must fail like the missing folder
    // above.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.csv")));
    EXPECT_FALSE(csv::SaveFile(dir.filePath(QStringLiteral("taken.csv")), QByteArray("x"), &error));
}
