/*
 * Pins down the numbered lines of a device's summary tree: their exact text, their parents, which
 * lines a model has, and how a line is cut into label and value. Most tests start from one set of
 * sample facts, change a field or two, and compare the text of a single line. The last test joins
 * both directions, building lines with LineText() and taking them apart with SplitLine(). The
 * blanks between label and value are part of the expected text, so a change in spacing fails here
 * as well.
 */
#include <gtest/gtest.h>

#include "shell/SummaryTree.h"

using namespace SummaryTree;

namespace {

QString blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

using Facts = TConnectedDevice;
constexpr int kSampleKeys = 57;

// Returns a new copy at each call, so a test can change its facts without touching those of
// another.
Facts sampleFacts()
{
    Facts f;
    f.ModelName = QStringLiteral("ZUBO-30WiFi");
    f.MaxKeys = QStringLiteral("1024");
    f.VersionText = QStringLiteral("v1.03");
    f.SerialNumber = QStringLiteral("12345678");
    f.Identification = QStringLiteral("Ulaz B");
    f.MasterKeyIds = {QStringLiteral("00-000000000000-00"), QStringLiteral("AF-000000598E15-01"),
                      QStringLiteral("00-000000000000-00")};
    f.PasswordSet = true;
    f.OperatingMode = 2;
    // Times are in tenths of a second: 35 is shown as 00:00:03.500, and the pause of 36000 is 3600
    // seconds, shown as 01:00:00.000.
    f.LockOnTime = 35;
    f.ProtectivePause = 36000;
    f.TotalActivations = 123;
    f.WifiMasterKeyIds = {QStringLiteral("01-000000000001-01"), QStringLiteral("02-000000000002-01"),
                          QStringLiteral("00-000000000000-00")};
    return f;
}

}  // namespace

TEST(SummaryTree, EveryLineHasItsParentAndExactText)
{
    struct Case {
        int line;
        int parent;
        QString text;
    };
    // The blank counts follow no fixed column and must be kept as they are: "Model:" takes 6 + 27
    // = 33 characters before its value, "Max. ključeva:" 14 + 15 = 29.
    const Case cases[] = {
        {0, -1, u"ZUBO"_qs},
        {1, 0, u"Uređaj:"_qs},
        {2, 1, u"Model:"_qs + blanks(27) + u"ZUBO-30WiFi"_qs},
        {3, 1, u"Max. ključeva:"_qs + blanks(15) + u"1024"_qs},
        {4, 1, u"Verzija:"_qs + blanks(26) + u"v1.03"_qs},
        {5, 1, u"SN:"_qs + blanks(31) + u"12345678"_qs},
        {6, 0, u"Identifikacija:"_qs},
        {7, 6, u"[Ulaz B]"_qs},
        {8, 0, u"Bezbednost:"_qs},
        {9, 8, u"Aktivnih master ključeva:"_qs + blanks(13) + u"1"_qs},
        {10, 8, u"Aktivna lozinka:"_qs + blanks(27) + u"DA"_qs},
        {11, 8, u"Aktivno povezivanje:"_qs + blanks(19) + u"USB"_qs},
        {12, 0, u"Podešavanja:"_qs},
        {13, 12, u"Nacin rada:"_qs + blanks(19) + u"Impulsni sa prekidom"_qs},
        {14, 12, u"Vreme uključenosti:"_qs + blanks(7) + u"00:00:03.500"_qs},
        {15, 12, u"Zaštitna pauza:"_qs + blanks(13) + u"01:00:00.000"_qs},
        {16, 0, u"Ključevi i vlasnici:"_qs},
        {17, 16, u"Ključeva u listi:"_qs + blanks(14) + u"57"_qs},
        {18, 0, u"Dnevnik događaja"_qs},
        {19, 18, u"Ukupno aktivacija:"_qs + blanks(7) + u"123"_qs},
        {20, 18, u"Dostupno upisa:"_qs + blanks(11) + u"123"_qs},
        {21, 0, u"WiFi:"_qs},
        {22, 21, u"Aktivnih WiFi master ključeva:"_qs + blanks(5) + u"2"_qs},
    };
    const Facts f = sampleFacts();
    for (const Case& c : cases) {
        EXPECT_EQ(LineText(c.line, f, kSampleKeys), c.text) << "line " << c.line;
        EXPECT_EQ(ParentLine(c.line), c.parent) << "line " << c.line;
    }
}

TEST(SummaryTree, ValuesThatDependOnTheFacts)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // only on the facts passed in.
        void (*set)(Facts&);
        int line;
        QString text;
    };
    const Case cases[] = {
        {"no password", [](Facts& f) { f.PasswordSet = false; }, 10, u"Aktivna lozinka:"_qs + blanks(27) + u"NE"_qs},
        {"mode 0", [](Facts& f) { f.OperatingMode = 0; }, 13, u"Nacin rada:"_qs + blanks(19) + u"On/Off"_qs},
        {"mode 1", [](Facts& f) { f.OperatingMode = 1; }, 13, u"Nacin rada:"_qs + blanks(19) + u"Impulsni"_qs},
        {"mode 255", [](Facts& f) { f.OperatingMode = 255; }, 13,
         u"Nacin rada:"_qs + blanks(19) + u"Impulsni sa prekidom"_qs},
        {"mode 0 has no on-time",
         [](Facts& f) {
             f.OperatingMode = 0;
             // A time is set on purpose, so the empty value comes from mode 0 and not from a
             // missing time. The label and its 7 blanks remain.
             f.LockOnTime = 50;
         },
         14, u"Vreme uključenosti:"_qs + blanks(7)},
        {"mode 1 on-time",
         [](Facts& f) {
             f.OperatingMode = 1;
             // 50 tenths are 5 seconds, hence 00:00:05.000.
             f.LockOnTime = 50;
         },
         14, u"Vreme uključenosti:"_qs + blanks(7) + u"00:00:05.000"_qs},
        {"10000 activations", [](Facts& f) { f.TotalActivations = 10000; }, 19,
         u"Ukupno aktivacija:"_qs + blanks(7) + u"10000"_qs},
        {"log capped at 8192", [](Facts& f) { f.TotalActivations = 10000; }, 20,
         u"Dostupno upisa:"_qs + blanks(11) + u"8192"_qs},
        {"exactly 8192", [](Facts& f) { f.TotalActivations = 8192; }, 20,
         u"Dostupno upisa:"_qs + blanks(11) + u"8192"_qs},
        {"no identification", [](Facts& f) { f.Identification.clear(); }, 7, u"[]"_qs},
        {"no masters", [](Facts& f) { f.MasterKeyIds.fill(u"00-000000000000-00"_qs); }, 9,
         u"Aktivnih master ključeva:"_qs + blanks(13) + u"0"_qs},
        {"three masters", [](Facts& f) { f.MasterKeyIds.fill(u"AF-000000598E15-01"_qs); }, 9,
         u"Aktivnih master ključeva:"_qs + blanks(13) + u"3"_qs},
        // After a feature window's write the lines take that window's labels and blank counts.
        {"masters rewritten", [](Facts& f) { f.MastersRewritten = true; }, 9,
         u"Aktivnih master ključeva:"_qs + blanks(12) + u"1"_qs},
        {"WiFi masters rewritten", [](Facts& f) { f.WifiMastersRewritten = true; }, 22,
         u"Aktivnih WiFi master ključeva:"_qs + blanks(4) + u"2"_qs},
        {"mode rewritten",
         [](Facts& f) {
             f.ConfigRewritten = true;
             // In this mode the line reads the same with the rewritten flag as without it.
             f.OperatingMode = 1;
         },
         13, u"Nacin rada:"_qs + blanks(19) + u"Impulsni"_qs},
        {"on-time rewritten",
         [](Facts& f) {
             // The flag changes the label from "uključenosti" to "ukljucenosti". The time stays
             // the sample's 35, so the value is the usual 00:00:03.500.
             f.ConfigRewritten = true;
             f.OperatingMode = 1;
         },
         14, u"Vreme ukljucenosti:"_qs + blanks(7) + u"00:00:03.500"_qs},
        {"on-time rewritten in mode 0",
         [](Facts& f) {
             f.ConfigRewritten = true;
             // Mode 0 hides the time under the rewritten label as well.
             f.OperatingMode = 0;
         },
         14, u"Vreme ukljucenosti:"_qs + blanks(7)},
        {"pause rewritten", [](Facts& f) { f.ConfigRewritten = true; }, 15,
         u"Zastitna pauza:"_qs + blanks(13) + u"01:00:00.000"_qs},
    };
    for (const Case& c : cases) {
        // Fresh facts for each case, so that one case's change cannot leak into the next.
        Facts f = sampleFacts();
        c.set(f);
        EXPECT_EQ(LineText(c.line, f, kSampleKeys), c.text) << c.what;
    }
    // No keys is written as "0", not left empty.
    EXPECT_EQ(LineText(17, sampleFacts(), 0), u"Ključeva u listi:"_qs + blanks(14) + u"0"_qs);
    EXPECT_EQ(KeyCountLineText(512), u"Ključeva u listi:"_qs + blanks(14) + u"512"_qs);
}

TEST(SummaryTree, LinesOfEachModel)
{
    QList<int> base;
    for (int i = 0; i <= 17; ++i)
        base << i;
    const QList<int> withLog = base + QList<int>{18, 19, 20};
    const QList<int> wifi = withLog + QList<int>{21, 22};

    EXPECT_EQ(LinesForModel(u"ZUBO-30USB"_qs), base);
    EXPECT_EQ(LinesForModel(u"ZUBO-30LOG"_qs), withLog);
    EXPECT_EQ(LinesForModel(u"ZUBO-30WiFi"_qs), wifi);
    // Model names are compared exactly.
    EXPECT_EQ(LinesForModel(u"zubo-30log"_qs), base);
}

TEST(SummaryTree, LineNumbersOutsideTheTree)
{
    const Facts f = sampleFacts();
    // 22 is the last line, so 23 is the first one past the end. The WiFi model is asked because it
    // has all the lines. A parent of -1 does not tell such a number from the root, which has the
    // same.
    for (int line : {-1, 23, 1000}) {
        EXPECT_TRUE(LineText(line, f, 0).isEmpty()) << line;
        EXPECT_EQ(ParentLine(line), -1) << line;
        EXPECT_FALSE(ModelHasLine(u"ZUBO-30WiFi"_qs, line)) << line;
    }
}

// The split the tree's delegate draws by: the blanks after the label, never blanks inside the
// value, and no split where a line has no label of its own.
TEST(SummaryTree, SplitLineAtTheBlanksAfterItsLabel)
{
    struct Case {
        QString text;
        bool split;
        // Without a split, label holds the whole text and value is empty.
        QString label, value;
    };
    // Two near cases differ by the blanks alone: "Vreme uključenosti:" with 7 blanks splits into a
    // label and an empty value, while "SN:" with nothing after it does not split. In "1dan
    // 02:00:00.000" the two blanks belong to the value, so cutting at the last run of blanks would
    // be wrong.
    const Case cases[] = {
        {u"Model:"_qs + blanks(27) + u"ZUBO-30WiFi"_qs, true, u"Model:"_qs, u"ZUBO-30WiFi"_qs},
        {u"Aktivna lozinka:"_qs + blanks(27) + u"DA"_qs, true, u"Aktivna lozinka:"_qs, u"DA"_qs},
        {u"Nacin rada:"_qs + blanks(19) + u"Impulsni sa prekidom"_qs, true, u"Nacin rada:"_qs,
         u"Impulsni sa prekidom"_qs},
        {u"Vreme uključenosti:"_qs + blanks(7) + u"1dan  02:00:00.000"_qs, true, u"Vreme uključenosti:"_qs,
         u"1dan  02:00:00.000"_qs},
        {u"Vreme uključenosti:"_qs + blanks(7), true, u"Vreme uključenosti:"_qs, QString()},
        // The forms a feature window writes.
        {u"Zastitna pauza:"_qs + blanks(13) + u"15dana  00:00:00.000"_qs, true, u"Zastitna pauza:"_qs,
         u"15dana  00:00:00.000"_qs},
        {u"Aktivnih master ključeva:"_qs + blanks(12) + u"0"_qs, true, u"Aktivnih master ključeva:"_qs, u"0"_qs},
        {u"Aktivnih WiFi master ključeva:"_qs + blanks(4) + u"3"_qs, true, u"Aktivnih WiFi master ključeva:"_qs,
         u"3"_qs},
        // Headings, with blanks or none, and the identification, whatever it holds.
        {u"ZUBO"_qs, false, u"ZUBO"_qs, QString()},
        {u"Ključevi i vlasnici:"_qs, false, u"Ključevi i vlasnici:"_qs, QString()},
        {u"Dnevnik događaja"_qs, false, u"Dnevnik događaja"_qs, QString()},
        {u"[Ulaz B]"_qs, false, u"[Ulaz B]"_qs, QString()},
        {u"[Model:    Ulaz B]"_qs, false, u"[Model:    Ulaz B]"_qs, QString()},
        {u"[]"_qs, false, u"[]"_qs, QString()},
        {QString(), false, QString(), QString()},
        // A label that runs into other text is no label.
        {u"Model:ZUBO-30USB"_qs, false, u"Model:ZUBO-30USB"_qs, QString()},
        {u"SN:"_qs, false, u"SN:"_qs, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const LineParts parts = SplitLine(c.text);
        EXPECT_EQ(parts.split, c.split);
        EXPECT_EQ(parts.label, c.label);
        EXPECT_EQ(parts.value, c.value);
    }
}

TEST(SummaryTree, EveryLineWithAValueSplitsBackIntoItsText)
{
    Facts f = sampleFacts();
    // 864000 tenths are one day and 72000 are two hours. This puts two blanks inside the value,
    // and the sample's mode 2 makes sure that the time is shown.
    f.LockOnTime = 864000 + 72000;  // 1dan  02:00:00.000
    for (const bool rewritten : {false, true}) {
        // All three flags change together, so each line is tried with both its usual and its
        // rewritten label and spacing.
        f.MastersRewritten = f.WifiMastersRewritten = f.ConfigRewritten = rewritten;
        for (int line : LinesForModel(f.ModelName)) {
            const QString text = LineText(line, f, kSampleKeys);
            const LineParts parts = SplitLine(text);
            SCOPED_TRACE(text.toStdString());
            // Headings and the identification are the lines without blanks after a colon.
            const bool heading = line == 0 || line == 7 || ParentLine(line) <= 0;
            EXPECT_EQ(parts.split, !heading);
            if (!parts.split)
                continue;
            // What neither part covers must be the blanks. For the model line that is 44 - 6 - 11
            // = 27.
            const qsizetype gap = text.size() - parts.label.size() - parts.value.size();
            // The narrowest gap is the 4 blanks of the rewritten WiFi master line.
            EXPECT_GE(gap, 4);
            // Fails if the gap holds anything but blanks, or if a character was lost or moved
            // between label and value.
            EXPECT_EQ(parts.label + QString(gap, QLatin1Char(' ')) + parts.value, text);
        }
    }
}
