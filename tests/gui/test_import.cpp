// Saving the key table to key-list files, loading them into the import dialog, importing.
#include <functional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include "AppHarness.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"

namespace {

// Line feed comes before carriage return here. The reports are compared as whole strings and one
// test splits them on this separator, so swapping the two characters would break both.
const QString kSep = QStringLiteral("\n\r");

QString keyCountLine(int n)
{
    return u"Ključeva u listi:"_qs + QString(14, QLatin1Char(' ')) + QString::number(n);
}

// The first three lines of the report. The two lower figures need not add up to n: rows refused
// for a bad ID are in neither, and tests that have such rows append the extra lines themselves.
QString importAllReport(int n, int imported, int duplicates)
{
    return u"U listi je ključeva: "_qs + QString::number(n) + kSep + u"Uvezeno je: "_qs + QString::number(imported) +
        kSep + u"Neuvezenih je (duplikata): "_qs + QString::number(duplicates);
}

// Keeps the table's row order and the letter case of the IDs, so comparing two of these lists
// checks order and spelling as well as membership.
QStringList ids(const KeyTable& t)
{
    QStringList out;
    for (const KeyRow& r : t.rows())
        out << r.KeyID;
    return out;
}

// Connected to a controller holding three keys; messages of the connect are forgotten.
struct Connected {
    explicit Connected(bool withKeys = true, const QString& identification = QStringLiteral("Ulaz2"))
    {
        // Identification and slots are filled before the connect, so the key table the tests start
        // from is what the connect read: three rows in slot order, or none when withKeys is false.
        controller = h.plug();
        controller->state().identification = identification;
        if (withKeys) {
            controller->setSlot(0, SimController::idFromText(u"AF-000000598E15-01"_qs), "Ana", 5, 0);
            controller->setSlot(1, SimController::idFromText(u"01-000000000001-01"_qs), "Bora", 2, 0);
            controller->setSlot(2, SimController::idFromText(u"02-000000000002-01"_qs), "Ceca", 2, 0);
        }
        h.start();
        connected = h.connect();
        h.notifier.clear();
    }

    KeyTable& keys() { return h.session().keyTable(); }
    TfrmModalImportKeys& dialog() { return *h.windows->frmModalImportKeys; }
    KeyTable& imports() { return *dialog().cdsKeysImportTable; }
    // Both the place where tests put their files and the folder that the open and save dialogs are
    // expected to start in.
    QString folder() { return h.state.DocumentsFolder + QStringLiteral("/Liste kljuceva"); }
    // A missing tree line gives an empty string, so a test fails on a comparison instead of
    // crashing on a null item.
    QString line17() { return h.main()->treeLine(17) ? h.main()->treeLine(17)->text(0) : QString(); }
    // findChild matches both type and object name and gives null otherwise. Callers use the result
    // unchecked, so the names must stay equal to those of the form's widgets.
    template <class T>
    T* dialogChild(const char* name)
    {
        return dialog().findChild<T*>(QString::fromLatin1(name));
    }

    // Takes a bare name and returns the full path for import(). The check is an EXPECT because
    // ASSERT macros cannot be used in a function that returns a value; a failed save is reported
    // and the test goes on.
    QString writeFile(const QString& name, const std::vector<KeyRow>& rows)
    {
        const QString path = QDir(folder()).filePath(name);
        EXPECT_TRUE(keylist::SaveKeyListFile(path, rows));
        return path;
    }

    // Picks the file in the open dialog and runs `inside` once the import dialog is up; closes it
    // afterwards if it is still open. Returns whether the dialog came up.
    bool import(const QString& path, const std::function<void()>& inside)
    {
        h.files.nextOpen = path;
        bool shown = false;
        // The handler refers to this function's locals, so the timer must not outlive the call. It
        // is therefore either retired inside the handler or deleted at the end. It starts before
        // the trigger because the import dialog is modal and runs while trigger() has not returned
        // yet.
        auto* poll = new QTimer(&dialog());
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            // Until the import dialog itself is the active modal widget, the timer just tries
            // again on its next tick.
            if (QApplication::activeModalWidget() != &dialog())
                return;
            // Stopped before inside() runs: that code may process events, and a timer still
            // running could then enter the handler a second time.
            poll->stop();
            poll->deleteLater();
            shown = true;
            inside();
            // An import that leaves no rows closes the dialog by itself. In the other cases it has
            // to be rejected here, or the modal dialog would keep the trigger from returning.
            if (dialog().isVisible())
                dialog().reject();
        });
        poll->start();
        h.trigger("actFileImport");
        h.settle();
        // Only a timer that never found the dialog is deleted by hand. After a successful run
        // deleteLater was already called and settle() may have freed the object, so the pointer
        // must not be used.
        if (!shown)
            delete poll;
        return shown;
    }

    // The click is handled before the call returns, so a test can read its effect on the next
    // line.
    void click(const char* button) { QTest::mouseClick(dialogChild<QPushButton>(button), Qt::LeftButton); }

    // Row numbers refer to the import table's current order. The old selection is dropped first,
    // then each row is added to the new one; the Rows flag widens the index in column 0 to the
    // whole row.
    void selectImportRows(std::initializer_list<int> rows)
    {
        auto* grid = dialogChild<QTableView>("dbgrdKeysImportTable");
        grid->clearSelection();
        for (int r : rows)
            grid->selectionModel()->select(imports().index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    AppHarness h;
    std::shared_ptr<SimController> controller;
    // Result of the connect. A constructor cannot use ASSERT macros, so the tests that depend on
    // it check this field themselves.
    bool connected = false;
};

// The owner is read as UTF-8 because the tests use names with letters such as "š"; ID and status
// are plain Latin-1. The third field is fixed at 1, and tests that need another value there build
// the KeyRow directly.
KeyRow row(const char* id, const char* owner, const char* status = "", std::optional<qint32> timer = 0)
{
    return {QString::fromLatin1(id), QString::fromUtf8(owner), 1, QString::fromLatin1(status), timer};
}

}  // namespace

// Runs each case on a fresh connection. In the first, Bora's ID is already in the controller, so
// of three rows two are imported, one stays in the dialog and the key table grows from 3 to 5. For
// an ID that is twice in the file, the first row goes in and the second counts as its duplicate.
TEST(ImportAll, Outcomes)
{
    struct Case {
        const char* what;
        std::vector<KeyRow> file;
        bool makeActive;
        int imported, duplicates;
        QStringList left;         // import rows still in the dialog
        QStringList newStatuses;  // of the appended key rows, in order
    } cases[] = {
        {"one of three already there",
         {row("10-000000000010-01", "Novi", "", 25), row("01-000000000001-01", "Bora"),
          row("11-000000000011-01", "Drugi", "Aktivan")},
         false,
         2,
         1,
         {"01-000000000001-01"},
         {"", "Aktivan"}},
        {"no duplicate",
         {row("10-000000000010-01", "Novi"), row("11-000000000011-01", "Drugi", "Aktivan")},
         false,
         2,
         0,
         {},
         {"", "Aktivan"}},
        {"made active",
         {row("10-000000000010-01", "Novi"), row("11-000000000011-01", "Drugi", "Aktivan")},
         true,
         2,
         0,
         {},
         {"Aktivan", "Aktivan"}},
        {"differs only in case",
         {row("af-000000598e15-01", "Ana mala"), row("10-000000000010-01", "Novi")},
         false,
         1,
         1,
         {"af-000000598e15-01"},
         {""}},
        {"twice in the file",
         {row("1A-00000000001A-01", "Prvi"), row("1A-00000000001A-01", "Opet")},
         false,
         1,
         1,
         {"1A-00000000001A-01"},
         {""}},
    };
    // The lower-case "af-000000598e15-01" must count as a duplicate of Ana's key, not as a badly
    // formed ID. A lower-case ID that matches no held key is refused for its form instead, as a
    // later test shows, so the duplicate check has to win over the form check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connected s;
        ASSERT_TRUE(s.connected);
        // Taken before the import, so that the appended rows can later be told apart as those
        // whose ID is not in this list.
        const QStringList before = ids(s.keys());
        const QString path = s.writeFile(QStringLiteral("lista.zbk"), c.file);
        bool stayedOpen = false;
        QStringList left;
        const bool shown = s.import(path, [&] {
            s.dialogChild<QCheckBox>("cbxMakeActive")->setChecked(c.makeActive);
            s.click("bbtnImportAll");
            // Visibility and remaining rows are read inside the callback, because import() closes
            // a dialog that is still open before it returns.
            stayedOpen = s.dialog().isVisible();
            left = ids(s.imports());
        });
        ASSERT_TRUE(shown);
        EXPECT_EQ(s.h.notifier.log.size(), 1u);
        EXPECT_EQ(s.h.notifier.texts(), QStringList{importAllReport(int(c.file.size()), c.imported, c.duplicates)});
        EXPECT_EQ(s.h.notifier.log.front().kind, MsgKind::Plain);
        // The dialog closes by itself only when nothing is left in it; one duplicate is enough to
        // keep it open.
        EXPECT_EQ(stayedOpen, c.duplicates > 0);
        EXPECT_EQ(left, c.left);

        ASSERT_EQ(s.keys().count(), before.size() + c.imported);
        QStringList statuses;
        // Walks the rows in table order, so the statuses also show that new keys are appended in
        // file order. With the box checked, an empty status arrives as "Aktivan".
        for (const KeyRow& r : s.keys().rows())
            if (!before.contains(r.KeyID))
                statuses << r.Status;
        EXPECT_EQ(statuses, c.newStatuses);
        EXPECT_EQ(s.line17(), keyCountLine(s.keys().count()));
        for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll", "actWriteKeysTable"})
            EXPECT_TRUE(s.h.action(a)->isEnabled()) << a;
        // The dialog remembers this box from one import to the next, so the case leaves it
        // unchecked.
        s.dialogChild<QCheckBox>("cbxMakeActive")->setChecked(false);
    }
}

// Every field of an imported row arrives, Timer included, whatever the firmware.
TEST(ImportAll, CopiesEveryField)
{
    Connected s;
    // No field has the value that row() would give it, so a field that is dropped or reset during
    // the import shows up in the comparison. 250 is also the highest value that passes unchanged:
    // a later test sees 300 cut to it.
    const KeyRow file = {"10-000000000010-01", u"Đorđe Šćekić"_qs, 250, "", 35};
    s.writeFile("a.zbk", {file});
    ASSERT_TRUE(s.import(QDir(s.folder()).filePath("a.zbk"), [&] { s.click("bbtnImportAll"); }));
    // locateKeyId gives a negative number for an unknown ID, so the check must stand before the
    // row is read.
    const int at = s.keys().locateKeyId(file.KeyID);
    ASSERT_GE(at, 0);
    EXPECT_EQ(s.keys().row(at), file);
}

// Neither pass clicks an import button, so the dialog is rejected both times. The check mark
// therefore has to survive a cancel, not just a finished import.
TEST(ImportDialog, MakeActiveIsKeptBetweenImports)
{
    Connected s;
    const QString path = s.writeFile("a.zbk", {row("10-000000000010-01", "Novi")});
    ASSERT_TRUE(s.import(path, [&] { s.dialogChild<QCheckBox>("cbxMakeActive")->setChecked(true); }));
    bool checked = false;
    ASSERT_TRUE(s.import(path, [&] { checked = s.dialogChild<QCheckBox>("cbxMakeActive")->isChecked(); }));
    EXPECT_TRUE(checked);
}

TEST(ImportDialog, Layout)
{
    Connected s;
    const QString path = s.writeFile("a.zbk", {row("10-000000000010-01", "Novi", "", 7)});
    ASSERT_TRUE(s.import(path, [&] {
        TfrmModalImportKeys& d = s.dialog();
        EXPECT_EQ(d.windowTitle(), u"Odaberite ključeve za uvoz:"_qs);
        // Width and height are lower bounds, so a layout that needs more room still passes.
        EXPECT_GE(d.width(), 778);
        EXPECT_GE(d.height(), 650);
        // Without a parent widget the dialog is a top-level window of its own.
        EXPECT_EQ(d.parentWidget(), nullptr);
        EXPECT_TRUE(s.dialogChild<QPushButton>("bbtnImportSelected")->isDefault());
        // The check box and the push buttons share QAbstractButton as base class, which lets one
        // loop read the caption of both kinds.
        const std::pair<const char*, QString> captions[] = {
            {"bbtnCancel", u"Odustani"_qs},
            {"bbtnImportAll", u"Uvezi SVE"_qs},
            {"bbtnImportSelected", u"Uvezi OZNAČENE"_qs},
            {"cbxMakeActive", u"Uvezi odabrane ključeve sa statusom \"AKTIVAN\""_qs},
        };
        for (const auto& [name, caption] : captions)
            EXPECT_EQ(s.dialogChild<QAbstractButton>(name)->text(), caption) << name;
        EXPECT_FALSE(s.dialogChild<QCheckBox>("cbxMakeActive")->isChecked());
        // The notes are looked up by text among all labels, so the labels' object names and order
        // are free to change.
        QStringList notes;
        for (const QLabel* l : d.findChildren<QLabel*>())
            notes << l->text();
        EXPECT_TRUE(notes.contains(u"Možete odabrati više ključeva odjednom"_qs)) << notes.join('|').toStdString();
        EXPECT_TRUE(notes.contains(u"(držite pritisnut CTRL dok birate)"_qs)) << notes.join('|').toStdString();
        auto* grid = s.dialogChild<QTableView>("dbgrdKeysImportTable");
        // Column 4 shows the Timer field here: the file's only row was written with 7, and that is
        // the text expected below.
        EXPECT_FALSE(grid->isColumnHidden(4));
        EXPECT_EQ(grid->model()->data(grid->model()->index(0, 4)).toString(), "7");
        EXPECT_EQ(grid->columnWidth(0), 160);
        // The owner column takes the width the others leave. Checking the same formula again after
        // the dialog grows by 100 pixels shows that the column follows a resize and was not just
        // set once.
        EXPECT_EQ(grid->columnWidth(1), grid->width() - 362);
        d.resize(d.width() + 100, d.height());
        // Lets pending layout work finish before the widths are read again.
        QApplication::processEvents();
        EXPECT_EQ(grid->columnWidth(1), grid->width() - 362);
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(grid->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    }));
}

// Four rows are in the file and rows 1 and 2 are selected. Row 1 is Bora's key, a duplicate, and
// row 2 is new, so one is imported and the key table goes from 3 to 4. Only the imported row
// leaves the dialog.
TEST(ImportSelected, OnlySelectedRowsAndTheDialogStays)
{
    Connected s;
    const QString path = s.writeFile("a.zbk",
                                     {row("10-000000000010-01", "Deset"), row("01-000000000001-01", "Bora"),
                                      row("11-000000000011-01", "Jedanaest"), row("12-000000000012-01", "Dvanaest")});
    QStringList left;
    bool stayedOpen = false;
    int beepsOnEmpty = 0;
    ASSERT_TRUE(s.import(path, [&] {
        s.click("bbtnImportSelected");  // nothing selected yet
        // Read between the two clicks, so that the single beep is tied to the click with nothing
        // selected.
        beepsOnEmpty = s.h.notifier.beeps;
        s.selectImportRows({1, 2});
        s.click("bbtnImportSelected");
        stayedOpen = s.dialog().isVisible();
        left = ids(s.imports());
        // After the import the selection must be empty and the current row back at 0, or the next
        // click could act on rows that have moved up.
        EXPECT_TRUE(s.dialogChild<QTableView>("dbgrdKeysImportTable")->selectionModel()->selectedRows().isEmpty());
        EXPECT_EQ(s.imports().currentRow(), 0);
    }));
    EXPECT_EQ(beepsOnEmpty, 1);
    EXPECT_EQ(s.h.notifier.texts(),
              QStringList{u"Odabrali ste ključeva: 2"_qs + kSep + u"Uvezeno je: 1"_qs + kSep +
                          u"Neuvezenih je (duplikata): 1"_qs});
    EXPECT_TRUE(stayedOpen);
    // The duplicate stays next to the rows that were never selected, all in their original order.
    EXPECT_EQ(left, (QStringList{"10-000000000010-01", "01-000000000001-01", "12-000000000012-01"}));
    EXPECT_GE(s.keys().locateKeyId("11-000000000011-01"), 0);
    EXPECT_EQ(s.keys().count(), 4);
    EXPECT_EQ(s.line17(), keyCountLine(4));
}

// An import into an empty key table is what enables the edit actions.
TEST(ImportSelected, IntoAnEmptyKeyTableEnablesEditing)
{
    Connected s(false);
    ASSERT_TRUE(s.connected);
    // Makes sure the actions start disabled; otherwise the checks at the end would pass even if
    // the import enabled nothing.
    ASSERT_FALSE(s.h.action("actKeysDeleteAll")->isEnabled());
    const QString path = s.writeFile("a.zbk", {row("10-000000000010-01", "Deset"), row("11-000000000011-01", "X")});
    ASSERT_TRUE(s.import(path, [&] {
        s.selectImportRows({0});
        s.click("bbtnImportSelected");
    }));
    EXPECT_EQ(ids(s.keys()), QStringList{"10-000000000010-01"});
    for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll", "actWriteKeysTable"})
        EXPECT_TRUE(s.h.action(a)->isEnabled()) << a;
}

// A key list without rows is a valid file, so the dialog opens. Each button then beeps once, shows
// no message and leaves the dialog open.
TEST(ImportDialog, EmptyFileMakesTheButtonsBeep)
{
    Connected s;
    const QString path = s.writeFile("a.zbk", {});
    ASSERT_TRUE(s.import(path, [&] {
        s.click("bbtnImportAll");
        s.click("bbtnImportSelected");
        EXPECT_TRUE(s.dialog().isVisible());
    }));
    EXPECT_EQ(s.h.notifier.beeps, 2);
    EXPECT_TRUE(s.h.notifier.texts().isEmpty());
    EXPECT_EQ(s.keys().count(), 3);
}

// A title click sorts the import table; the current row stays on its record.
TEST(ImportDialog, TitleClickSortsWithoutMovingToTheFirstRow)
{
    Connected s;
    const QString path = s.writeFile(
        "a.zbk",
        {row("13-000000000013-01", "Zoran"), row("12-000000000012-01", "Ana"), row("11-000000000011-01", "Milan")});
    ASSERT_TRUE(s.import(path, [&] {
        auto* grid = s.dialogChild<QTableView>("dbgrdKeysImportTable");
        // Zoran is first in the file and last by owner, so his row moves from 0 to 2 in the sort.
        // A current row that kept its number or jumped to the top would be noticed.
        grid->setCurrentIndex(s.imports().index(0, 0));  // Zoran
        auto* header = grid->horizontalHeader();
        // A header view gets its mouse events through its viewport. The point lies 5 pixels inside
        // section 1, the owner column.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
        QStringList owners;
        for (const KeyRow& r : s.imports().rows())
            owners << r.Owner;
        EXPECT_EQ(owners, (QStringList{"Ana", "Milan", "Zoran"}));
        // The table and the grid each keep a current row, and both have to follow the record.
        EXPECT_EQ(s.imports().currentRow(), 2);
        EXPECT_EQ(grid->currentIndex().row(), 2);
    }));
}

// Files that are cut off, that would freeze the program or block it, or that are not plainly a
// key list are refused with the usual load error; the key table is untouched and the import
// dialog does not open.
TEST(LoadKeyList, RefusedFileShowsTheErrorAndLeavesTheTable)
{
    // A correct one-row list from which most of the bad files are made by one change each. A
    // replace that finds nothing leaves the bytes as they were; the file would then load and its
    // case would fail.
    const QByteArray valid = keylist::WriteKeyList({row("10-000000000010-01", "Deset")});
    // Makes a function that writes the given bytes to a path. The bytes are captured by value,
    // because the argument is gone by the time the function runs.
    auto contents = [](const QByteArray& bytes) {
        return [bytes](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
    };
    // The attribute names p0 to p99999 all differ, so the text stays well-formed XML and a
    // repeated attribute cannot be the reason for the refusal.
    QByteArray manyAttributes = "<PARAMS";
    for (int i = 0; i < 100'000; ++i)
        manyAttributes += " p" + QByteArray::number(i) + "=\"1\"";
    manyAttributes += "/>";
    // Creation is a function because the pipe cannot be made by writing bytes. Nothing writes to
    // that pipe, so an ordinary blocking open for reading would wait forever. In the
    // repeated-field case KEYID and KeyID are different names to XML but the same field once case
    // is ignored.
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"cut off", contents(valid.left(150))},
        {"100 000 attributes on the ignored PARAMS", contents(QByteArray(valid).replace("<PARAMS/>", manyAttributes))},
        {"a pipe", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"a field twice in a row",
         contents(QByteArray(valid).replace("<ROW KeyID=", "<ROW KEYID=\"11-000000000011-01\" KeyID="))},
        {"a second row list", contents(QByteArray(valid).replace("</ROWDATA>", "</ROWDATA><ROWDATA/>"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connected s;
        const QString path = QDir(s.folder()).filePath("pokvaren.zbk");
        ASSERT_TRUE(c.make(path));
        const std::vector<KeyRow> before = s.keys().rows();

        EXPECT_FALSE(s.import(path, [] {}));
        ASSERT_EQ(s.h.notifier.log.size(), 1u);
        EXPECT_EQ(s.h.notifier.log[0].kind, MsgKind::Error);
        // Path and explanation are joined by a single carriage return, not by kSep.
        EXPECT_EQ(s.h.notifier.log[0].text,
                  u"Greška pri učitavanju: "_qs + path + u"\r"_qs + u"Nemoguće je učitati listu ključeva!"_qs);
        EXPECT_EQ(s.keys().rows(), before);
        // The import table must be empty too: rows read before the fault was found may not stay
        // behind.
        EXPECT_TRUE(s.imports().isEmpty());
    }
}

// A file's flat numbers and lock times arrive within the key dialog's limits, and its texts cut
// to their widths, so that a write after the import sends only what the dialog could produce.
TEST(ImportAll, ValuesArriveWithinTheDialogsLimits)
{
    Connected s;
    const QString longName = QString(60'000, QLatin1Char('x'));
    const QString path = s.writeFile("a.zbk",
                                     {{"10-000000000010-01", longName, 300, "", -1},
                                      {"11-000000000011-01", "Mali", -5, "AktivanAktivan", 99'999'999}});
    ASSERT_TRUE(s.import(path, [&] { s.click("bbtnImportAll"); }));
    const int first = s.keys().locateKeyId("10-000000000010-01");
    const int second = s.keys().locateKeyId("11-000000000011-01");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(s.keys().row(first), (KeyRow{"10-000000000010-01", longName.left(31), 250, "", 0}));
    EXPECT_EQ(s.keys().row(second), (KeyRow{"11-000000000011-01", "Mali", 0, "AktivanA", 13'823'999}));
}

// An ID with no wire form is refused whole, with its reason; cut to 18 characters, the first
// two would be a valid key and a duplicate of one the controller holds.
TEST(ImportAll, AnIdThatIsNoKeyIdIsRefusedWithItsReason)
{
    Connected s;
    const QString path =
        s.writeFile("a.zbk",
                    {row("D0-0000010A3F20-011", "Predugačak"), row("AF-000000598E15-01 and the rest", "Ana opet"),
                     row("10-000000000010-0Z", "Pogrešan"), row("1a-00000000001a-01", "Mala slova"),
                     row("", "Bez ID-a"), row("10-000000000010-01", "Deset")});
    bool stayedOpen = false;
    QStringList left;
    QStringList tips;
    ASSERT_TRUE(s.import(path, [&] {
        s.click("bbtnImportAll");
        stayedOpen = s.dialog().isVisible();
        left = ids(s.imports());
        // A refused row carries an icon and its reason as a tooltip in column 0. Both are read
        // while the dialog is open, and the tips must match the reasons in the report word for
        // word.
        for (int r = 0; r < s.imports().count(); ++r) {
            const QModelIndex id = s.imports().index(r, 0);
            EXPECT_TRUE(id.data(Qt::DecorationRole).isValid()) << r;
            tips << id.data(Qt::ToolTipRole).toString();
        }
    }));
    const QStringList reasons{u"ID ima više od 18 znakova."_qs, u"ID ima više od 18 znakova."_qs,
                              u"ID nije u obliku CC-SSSSSSSSSSSS-FF (cifre 0-9 i velika slova A-F)."_qs,
                              u"ID nije u obliku CC-SSSSSSSSSSSS-FF (cifre 0-9 i velika slova A-F)."_qs,
                              u"Ključ nema ID."_qs};
    const QStringList refused{"D0-0000010A3F20-011", "AF-000000598E15-01 and the rest", "10-000000000010-0Z",
                              "1a-00000000001a-01", ""};
    // The count of refused rows follows the duplicates line, then comes one line per ID in file
    // order, quoted, so that an empty ID still shows as a pair of quotes.
    QString report = importAllReport(6, 1, 0) + kSep + u"Neuvezenih je (neispravan ID): 5"_qs;
    for (int i = 0; i < refused.size(); ++i)
        report += kSep + "\"" + refused[i] + "\": " + reasons[i];
    EXPECT_EQ(s.h.notifier.texts(), QStringList{report});
    EXPECT_TRUE(stayedOpen) << "the refused rows stay in view";
    EXPECT_EQ(left, refused);
    EXPECT_EQ(tips, reasons);
    EXPECT_EQ(ids(s.keys()),
              (QStringList{"AF-000000598E15-01", "01-000000000001-01", "02-000000000002-01", "10-000000000010-01"}));
}

// Refused IDs are listed by the first ten; the rest are counted, and a very long ID is shortened
// in the report only.
TEST(ImportAll, ManyRefusedIdsKeepTheReportShort)
{
    Connected s;
    // One long ID and eleven short ones make 12 refusals. The report then has 3 summary lines, the
    // count, 10 listed IDs and a closing line for the other 2, which is 15 in all.
    std::vector<KeyRow> file;
    // Fifty letters are over the 18 allowed, so length is the reason given. The report shows the
    // first 40 followed by three dots.
    const QByteArray longId = QByteArray(50, 'Z');
    file.push_back(row(longId.constData(), "Dugi"));
    for (int i = 0; i < 11; ++i)
        file.push_back(row(QStringLiteral("XX-%1").arg(i).toLatin1().constData(), "Loš"));
    const QString path = s.writeFile("a.zbk", file);
    ASSERT_TRUE(s.import(path, [&] { s.click("bbtnImportAll"); }));
    ASSERT_EQ(s.h.notifier.texts().size(), 1);
    const QStringList lines = s.h.notifier.texts().first().split(kSep);
    ASSERT_EQ(lines.size(), 3 + 1 + 10 + 1);
    EXPECT_EQ(lines[3], u"Neuvezenih je (neispravan ID): 12"_qs);
    EXPECT_EQ(lines[4], "\"" + QString(40, QLatin1Char('Z')) + "...\": " + u"ID ima više od 18 znakova."_qs);
    EXPECT_EQ(lines.last(), u"... i još 2 (ostali su u listi za uvoz)"_qs);
    EXPECT_EQ(s.keys().count(), 3);
}

TEST(LoadKeyList, OpenDialogRequestAndItsCancel)
{
    Connected s;
    s.writeFile("a.zbk", {row("10-000000000010-01", "Deset")});
    // An empty path stands for a cancelled file dialog. The request is still recorded, so its
    // title, filter and folder can be checked, and a cancel must cause no message.
    EXPECT_FALSE(s.import(QString(), [] {}));
    ASSERT_EQ(s.h.files.requests.size(), 1u);
    const FileDialogRequest& r = s.h.files.requests[0];
    EXPECT_EQ(r.title, u"Učitaj listu ključeva sa diska:"_qs);
    EXPECT_EQ(r.filter, "ZUBO Key files (*.zbk);;All files (*.*)");
    // Compared as QDir objects, so a difference in how the same folder is spelled does not matter.
    EXPECT_EQ(QDir(r.folder), QDir(s.folder()));
    EXPECT_TRUE(r.fileName.isEmpty());
    EXPECT_TRUE(s.h.notifier.log.empty());
}

TEST(LoadKeyList, MissingFolderOnlyBeeps)
{
    Connected s;
    // With the folder gone the action must stop before the file dialog: the beep is counted and no
    // request may have been recorded.
    ASSERT_TRUE(QDir(s.folder()).removeRecursively());
    s.h.trigger("actFileImport");
    s.h.settle();
    EXPECT_EQ(s.h.notifier.beeps, 1);
    EXPECT_TRUE(s.h.notifier.texts().isEmpty());
    EXPECT_TRUE(s.h.files.requests.empty());
}

// The extension is added unless the name already ends in exactly ".zbk". The comparison is
// case-sensitive, so "Lista.ZBK" is saved as "Lista.ZBK.zbk", and an earlier ".zbk" inside the
// name does not count.
TEST(SaveKeyList, RequestAndTheExtensionRule)
{
    struct Case {
        const char* picked;
        const char* saved;
    } cases[] = {
        {"Lista", "Lista.zbk"},
        {"Lista.ZBK", "Lista.ZBK.zbk"},
        {"Lista.zbk", "Lista.zbk"},
        {"Lista.zbk.txt", "Lista.zbk.txt.zbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        Connected s;
        QTemporaryDir elsewhere;
        // Moves the process to another directory first, so the later check proves that the export
        // sets the current directory back to the start directory.
        QDir::setCurrent(elsewhere.path());
        s.h.files.nextSave = QDir(s.folder()).filePath(c.picked);
        s.h.trigger("actFileExport");

        ASSERT_EQ(s.h.files.requests.size(), 1u);
        const FileDialogRequest& r = s.h.files.requests[0];
        EXPECT_EQ(r.title, u"Sačuvaj listu ključeva na disk:"_qs);
        EXPECT_EQ(r.filter, "ZUBO Key files (*.zbk);;All files (*.*)");
        EXPECT_EQ(QDir(r.folder), QDir(s.folder()));
        EXPECT_EQ(r.fileName, "ListaKljuceva_Ulaz2_" + QDate::currentDate().toString("dd-MM-yyyy") + ".zbk");
        EXPECT_TRUE(r.confirmOverwrite);

        const auto saved = keylist::LoadKeyListFile(QDir(s.folder()).filePath(c.saved));
        ASSERT_TRUE(saved.ok()) << saved.detail.toStdString();
        EXPECT_EQ(saved.rows, s.keys().rows());
        EXPECT_EQ(QDir::currentPath(), s.h.state.StartDirectory);
        EXPECT_TRUE(s.h.notifier.log.empty());
        // Repeated for the case where the check above failed: the temporary directory is removed
        // at the end of this pass and must not still be the current one.
        QDir::setCurrent(s.h.state.StartDirectory);
    }
}

TEST(SaveKeyList, ProposedNameCannotLeaveTheFolder)
{
    Connected s;
    ASSERT_TRUE(s.connected);
    // Each separator, wildcard, quote, bracket, bar, colon and control character becomes one
    // underscore, so the nine between "1" and "x" give nine. The two dots stay, since without a
    // slash they are just part of the name.
    s.h.session().updateFacts(
        [&](TConnectedDevice& d) { d.Identification = QStringLiteral("../Ulaz:1*?\"<>|\\/\x01x"); });
    s.h.trigger("actFileExport");  // cancelled
    ASSERT_EQ(s.h.files.requests.size(), 1u);
    EXPECT_EQ(s.h.files.requests[0].fileName,
              "ListaKljuceva_.._Ulaz_1_________x_" + QDate::currentDate().toString("dd-MM-yyyy") + ".zbk");
    EXPECT_TRUE(s.h.notifier.log.empty());
}

TEST(SaveKeyList, EmptyTableOnlyBeeps)
{
    Connected s(false);
    ASSERT_TRUE(s.connected);
    s.h.trigger("actFileExport");
    EXPECT_EQ(s.h.notifier.beeps, 1);
    EXPECT_TRUE(s.h.files.requests.empty());
}

// The dialog asked about "Lista"; "Lista.zbk" is another file and must not be replaced unasked.
TEST(SaveKeyList, AppendedNameOfAnExistingFileIsConfirmed)
{
    Connected s;
    const QString existing = s.writeFile("Lista.zbk", {row("10-000000000010-01", "Stari")});
    s.h.files.nextSave = QDir(s.folder()).filePath("Lista");
    s.h.notifier.answers = {false};
    s.h.trigger("actFileExport");
    ASSERT_EQ(s.h.notifier.log.size(), 1u);
    EXPECT_EQ(s.h.notifier.log[0].kind, MsgKind::Confirmation);
    EXPECT_EQ(keylist::LoadKeyListFile(existing).rows.size(), 1u);

    s.h.notifier.answers = {true};
    s.h.trigger("actFileExport");
    EXPECT_EQ(keylist::LoadKeyListFile(existing).rows, s.keys().rows());
}

TEST(SaveKeyList, WriteFailureIsShown)
{
    Connected s;
    // The subfolder "nema" is never created, so the file cannot be opened for writing.
    const QString path = QDir(s.folder()).filePath("nema/Lista.zbk");
    s.h.files.nextSave = path;
    s.h.trigger("actFileExport");
    ASSERT_EQ(s.h.notifier.log.size(), 1u);
    EXPECT_EQ(s.h.notifier.log[0].kind, MsgKind::Error);
    // Only the beginning is compared; the text after the carriage return is left open.
    EXPECT_TRUE(s.h.notifier.log[0].text.startsWith(u"Nije moguće sačuvati datoteku: "_qs + path + "\r"))
        << s.h.notifier.log[0].text.toStdString();
}

TEST(RecoveryKeyList, LoadableDistinctFiles)
{
    Connected s;
    s.h.session().updateFacts([&](TConnectedDevice& d) { d.Identification = QStringLiteral("Ulaz/2"); });
    // Two saves directly after each other must not share a name, or the second would overwrite the
    // first.
    const QString first = s.h.main()->SaveRecoveryKeyList();
    const QString second = s.h.main()->SaveRecoveryKeyList();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    for (const QString& path : {first, second}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(s.folder()).absoluteFilePath());
        // The slash in the identification must arrive as an underscore, or the name would point
        // into a subfolder.
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Neupisana_lista_Ulaz_2_")) << path.toStdString();
        const auto loaded = keylist::LoadKeyListFile(path);
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(loaded.rows, s.keys().rows());
    }
    EXPECT_TRUE(s.h.notifier.log.empty());

    // With no rows there is nothing to save, and the empty path tells the caller so.
    s.keys().clear();
    EXPECT_TRUE(s.h.main()->SaveRecoveryKeyList().isEmpty());
}
