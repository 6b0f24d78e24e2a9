// The register window on a register file made for each case: the search over every controller's
// latest list, a controller's history and the difference between two of its lists, a list taken
// into the key table, and the lost keys with where they are still active.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>

#include "AppHarness.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "MainFormProbe.h"
#include "register/forms/TfrmLostKey.h"
#include "register/forms/TfrmRegister.h"
#include "register/ProgramRegister.h"
#include "register/RegisterTexts.h"
#include "widgets/MessageBar.h"

#include "Printers.h"

namespace {

// The three IDs end alike and differ at the start, so a typed prefix such as "a3-0000012" picks
// out Ana's alone. Tests compare grid cells with these exact upper-case texts, even where the ID
// was typed in lower case.
const QString kAna = QStringLiteral("A3-00000123ABCD-01");
const QString kBora = QStringLiteral("5E-00000456ABCD-01");
const QString kCica = QStringLiteral("C1-00000789ABCD-01");
// A fixed day in UTC puts the seeded lists in an order that does not depend on the clock. The
// tests that connect count on their new lists sorting above these: the list of the connect is then
// history row 0 and the seeded one row 1.
const QDateTime kDay(QDate(2024, 3, 7), QTime(8, 0), Qt::UTC);

// An inactive key is stored with an empty status, not with a word for it. That is why the tests
// compare KeyRow::Status with QString(), while the grids show "aktivan" or "neaktivan".
KeyRow Key(const QString& id, const QString& owner, int flat, bool active = true)
{
    return KeyRow{id, owner, flat, active ? kStatusActive : QString(), 0};
}

// Only the serial number and the identification vary, so two lists seeded under one serial number
// form one controller's history, and a different serial number starts another.
TConnectedDevice Controller(const QString& serial, const QString& identification)
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.MaxKeys = QStringLiteral("1024");
    f.Identification = identification;
    return f;
}

// A cell without an item yields an empty string instead of being left out, so the result has one
// entry per column and the fixed indexes and mid() ranges used by the tests keep their meaning.
QStringList Row(const QTableWidget* grid, int row)
{
    QStringList out;
    for (int c = 0; c < grid->columnCount(); ++c)
        out << (grid->item(row, c) ? grid->item(row, c)->text() : QString());
    return out;
}

// The steps have an order: seed() fills the register file before h.start(), a connect needs a
// plugged controller and a started program, and open() has to come before get(), grid(), search(),
// chooseHistory() or click(), since those look inside the window that open() stored in w.
struct Rig {
    // What the register holds before the program starts.
    void seed(const std::function<void(reg::Register&)>& fill)
    {
        // This Register lives only inside seed(), so it is destroyed before the test goes on to
        // start the program on the same file. A failed ASSERT leaves just this helper with the
        // test marked as failed; fill is then not run.
        reg::Register r(QStringLiteral("operater"));
        ASSERT_TRUE(r.open(reg::RegisterPath(h.documents.filePath(QStringLiteral("ZUBO-30 Device Menagement")))));
        fill(r);
    }
    // Static, so the capture-less lambdas given to seed() can call it. With written set, the rows
    // are recorded as a list written to the controller, otherwise as the list read at a connect;
    // the history tells them apart as "upisano" and "očitano". The minutes count from kDay: 10
    // means 08:10 UTC.
    static void list(reg::Register& r, const QString& serial, const QString& name, const std::vector<KeyRow>& rows,
                     int minutes, bool written = false)
    {
        const TConnectedDevice facts = Controller(serial, name);
        const QDateTime when = kDay.addSecs(qint64(minutes) * 60);
        ASSERT_TRUE(written ? r.recordKeyListWrite(facts, rows, when) : r.recordConnect(facts, when, &rows))
            << r.failureText().toStdString();
    }
    // Controller 45001 holding Ana's key in slot 0 and Bora's in slot 1, plugged in.
    std::shared_ptr<SimController> plugAnaAndBora(const QString& identification = {})
    {
        // The serial number is the one the seeds use, so a connect adds its list to the seeded
        // history of 45001 instead of starting a second controller. The controller is returned so
        // that a test can ask which requests reached it.
        auto c = h.plug(QStringLiteral("ZUBO-30LOG"));
        c->state().serialNumber = QStringLiteral("45001");
        if (!identification.isEmpty())
            c->state().identification = identification;
        c->setSlot(0, SimController::idFromText(kAna), "Ana", 4, 0);
        c->setSlot(1, SimController::idFromText(kBora), "Bora", 7, 0);
        return c;
    }
    TfrmRegister* open()
    {
        // The window is looked up after the events have settled and w is replaced each time, so a
        // test may close the window and call open() again. The check is an EXPECT because gtest's
        // ASSERT cannot be used in a function that returns a value.
        h.trigger("actRegister");
        h.settle();
        w = VisibleWindow<TfrmRegister>();
        EXPECT_NE(w, nullptr);
        return w;
    }
    template <class T>
    T* get(const char* name) const
    {
        // Both a missing window and a missing child give null together with a failed expectation
        // that names the child. Most callers use the result directly, so an object name changed in
        // a form has to be changed here as well.
        T* x = w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    QTableWidget* grid(const char* name) const { return get<QTableWidget>(name); }
    void search(const QString& text)
    {
        // Clearing comes first, so a second search does not append to the first one, and
        // search({}) types nothing and leaves the box empty. Sending real key events lets the
        // window react after each letter, as it does for an operator.
        auto* box = get<QLineEdit>("edtRegisterSearch");
        box->clear();
        // Key by key, letters outside ASCII too.
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    // Chooses history rows as a click and Ctrl+clicks would.
    void chooseHistory(std::initializer_list<int> rows)
    {
        // Select without Clear adds to what is chosen, so the rows accumulate: {0, 2} passes
        // through nothing, then row 0, then rows 0 and 2. The window sees each of these steps, and
        // the tests look at its state after the last one.
        QTableWidget* g = grid("grdHistory");
        g->clearSelection();
        for (int r : rows)
            g->selectionModel()->select(g->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void click(const char* name)
    {
        // Qt drops a click on a disabled button without a word, so the state is checked first;
        // otherwise the failure would show up later, in a check that looks unrelated. The ASSERT
        // ends this helper only, not the test that called it.
        auto* b = get<QPushButton>(name);
        ASSERT_TRUE(b && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        h.settle();
    }

    // w is declared after the harness and so goes first. Being a QPointer, it turns null when the
    // window is deleted, which lets tests write "!w || !w->isVisible()" and accept a window that
    // was either hidden or destroyed.
    AppHarness h;
    QPointer<TfrmRegister> w;
};

// gtest makes a new fixture object for each test, so the harness and the window pointer start
// afresh every time. Inheriting from Rig lets the test bodies use its helpers without a prefix.
class RegisterWindow : public ::testing::Test, protected Rig {};

}  // namespace

TEST_F(RegisterWindow, SearchFindsKeysInEveryControllersLatestListAsTheGridSearches)
{
    // The list of minute 10 replaces that of minute 0 as the latest for 45001, and with it Ana's
    // older owner name. Controller 45002 holds the same key inactive, so one key gives two rows,
    // one for each controller.
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"), {Key(kAna, QStringLiteral("Stari Stanar"), 12)}, 0);
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Đorđe Đurić"), 12), Key(kBora, QStringLiteral("Petar Perić"), 3, false)}, 10);
        list(r, QStringLiteral("45002"), QStringLiteral("Lift"), {Key(kAna, QStringLiteral("Đorđe Đurić"), 12, false)},
             20);
    });
    h.start();
    open();  // no controller connected
    struct Case {
        const char* typed;
        std::vector<QStringList> rows;  // controller, SN, place, ID, owner, flat, status
    };
    // The place counts from 1: Ana is first in her list and shows "1", while Bora, second in his,
    // shows "2" in the "3 peric" case below.
    const QStringList djordjeHere = {"Ulaz A", "45001", "1", kAna, "Đorđe Đurić", "12", "aktivan"};
    const QStringList djordjeLift = {"Lift", "45002", "1", kAna, "Đorđe Đurić", "12", "neaktivan"};
    // The cases pin down the matching: letter case is ignored, "dj" finds "đ" and "c" finds "ć",
    // and part of an ID is enough. Words may match in different columns, as "3 peric" does with
    // flat and owner, but each has to match: in "12 lift" the flat fits and the second word does
    // not, so no row is left.
    const Case cases[] = {
        {"djordje djuric", {djordjeHere, djordjeLift}},
        {"ĐORĐE", {djordjeHere, djordjeLift}},
        {"a3-0000012", {djordjeHere, djordjeLift}},
        {"12 lift", {}},  // the controller's name is not a key's
        {"3 peric", {{"Ulaz A", "45001", "2", kBora, "Petar Perić", "3", "neaktivan"}}},
        {"stari", {}},  // an older list is history, not where the key is now
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        search(QString::fromUtf8(k.typed));
        QTableWidget* g = grid("grdSearch");
        // An ASSERT, because the loop below uses the grid's row number as an index into the
        // expected rows and would read past their end if the grid had more.
        ASSERT_EQ(g->rowCount(), int(k.rows.size()));
        for (int r = 0; r < g->rowCount(); ++r)
            EXPECT_EQ(Row(g, r).mid(0, 7), k.rows[std::size_t(r)]);
        EXPECT_EQ(get<QLabel>("lblSearchCount")->text(), QStringLiteral("Pronađeno: %1").arg(k.rows.size()));
    }
    search({});
    // An empty search lists nothing, not every key.
    EXPECT_EQ(grid("grdSearch")->rowCount(), 0);
}

TEST_F(RegisterWindow, TheHistoryShowsEachListAndTheDifferenceBetweenTheListsChosen)
{
    // Bora goes from active through inactive to absent, Cica is added by the write at minute 10,
    // and Ana changes owner text and flat at minute 20. Each pair of lists therefore has a
    // different difference. The fourth list belongs to another controller and must stay out of
    // this history.
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Đorđe Đurić"), 12), Key(kBora, QStringLiteral("Bora"), 3)}, 0);
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Đorđe Đurić"), 12), Key(kBora, QStringLiteral("Bora"), 3, false),
              Key(kCica, QStringLiteral("Cica"), 5)},
             10, true);
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Đorđe Đ."), 14), Key(kCica, QStringLiteral("Cica"), 5)}, 20);
        list(r, QStringLiteral("45002"), QStringLiteral("Lift"), {Key(kAna, QStringLiteral("Đorđe Đurić"), 12)}, 30);
    });
    h.start();
    open();
    QTableWidget* controllers = grid("grdControllers");
    ASSERT_EQ(controllers->rowCount(), 2);
    EXPECT_EQ(Row(controllers, 0).mid(0, 3), (QStringList{"45001", "Ulaz A", "ZUBO-30LOG"}));
    // The last two columns agree with the newest list of 45001, which holds two keys, both active.
    EXPECT_EQ(Row(controllers, 0).mid(6), (QStringList{"2", "2"}));

    QTableWidget* history = grid("grdHistory");
    ASSERT_EQ(history->rowCount(), 3);
    QStringList sources;
    for (int r = 0; r < 3; ++r)
        sources << Row(history, r)[1] + "/" + Row(history, r)[2] + "/" + Row(history, r)[3];
    // The newest list is on top. Each text joins the source, the number of keys and the number of
    // active ones: the write at minute 10 holds Ana, Bora and Cica with Bora inactive, hence
    // "upisano/3/2".
    EXPECT_EQ(sources, (QStringList{"očitano/2/2", "upisano/3/2", "očitano/2/2"}));

    struct Case {
        const char* what;
        std::initializer_list<int> chosen;
        std::vector<QStringList> diff;  // change, ID, owner, flat, status
    };
    // One chosen list is compared with the one before it in time; two are compared with each
    // other, from the older to the newer. A removed key shows its status in the older list: Bora
    // is "neaktivan" when row 0 is compared with the write, but "aktivan" when rows 0 and 2 skip
    // that write. Added keys come first, then removed, then changed ones.
    const Case cases[] = {
        {"the newest against the one before it",
         {0},
         {{"uklonjen", kBora, "Bora", "3", "neaktivan"},
          {"izmenjen", kAna, "Đorđe Đurić → Đorđe Đ.", "12 → 14", "aktivan"}}},
        {"the write against the first read",
         {1},
         {{"dodat", kCica, "Cica", "5", "aktivan"}, {"izmenjen", kBora, "Bora", "3", "aktivan → neaktivan"}}},
        {"the first and the newest, chosen together",
         {0, 2},
         {{"dodat", kCica, "Cica", "5", "aktivan"},
          {"uklonjen", kBora, "Bora", "3", "aktivan"},
          {"izmenjen", kAna, "Đorđe Đurić → Đorđe Đ.", "12 → 14", "aktivan"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        chooseHistory(k.chosen);
        QTableWidget* diff = grid("grdDiff");
        ASSERT_EQ(diff->rowCount(), int(k.diff.size()));
        for (int r = 0; r < diff->rowCount(); ++r)
            EXPECT_EQ(Row(diff, r).mid(0, 5), k.diff[std::size_t(r)]);
    }
    // What changed stands out; what only names the key does not.
    EXPECT_TRUE(grid("grdDiff")->item(2, 2)->font().bold());
    // These checks read the grid as the last case of the loop left it, so that case has to stay
    // last. Row 2 is Ana's change there: the owner in column 2 differs, the status in column 4
    // does not.
    EXPECT_FALSE(grid("grdDiff")->item(2, 4)->font().bold());
    EXPECT_TRUE(get<QLabel>("lblDiff")->text().endsWith(QStringLiteral("dodato 1, uklonjeno 1, izmenjeno 1.")))
        << get<QLabel>("lblDiff")->text().toStdString();

    // The oldest list has none before it: its keys are shown.
    chooseHistory({2});
    EXPECT_EQ(grid("grdDiff")->rowCount(), 0);
    // The window turns to the page with the list's own keys by itself; the test does not switch
    // it.
    EXPECT_EQ(get<QTabWidget>("pgcSnapshot")->currentWidget()->objectName(), QStringLiteral("tshtSnapshotRows"));
    ASSERT_EQ(grid("grdSnapshotRows")->rowCount(), 2);
    EXPECT_EQ(Row(grid("grdSnapshotRows"), 1).mid(0, 5), (QStringList{"2", kBora, "Bora", "3", "aktivan"}));

    // Another controller's history.
    controllers->selectRow(1);
    // Row 1 is "Lift" with its single list. The same grid is refilled for the new controller, so
    // the pointer taken earlier is still good.
    EXPECT_EQ(history->rowCount(), 1);
}

TEST_F(RegisterWindow, AListOfTheConnectedControllerBecomesTheKeyTablesUnwrittenEdits)
{
    // The seeded list has Ana and Cica while the controller will hold Ana and Bora. Loading it
    // must therefore add one key, delete one and leave one as it is.
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Ana"), 4), Key(kCica, QStringLiteral("Cica"), 5)}, 0);
        list(r, QStringLiteral("45002"), QStringLiteral("Lift"), {Key(kCica, QStringLiteral("Cica"), 5)}, 0);
    });
    auto c = plugAnaAndBora(QStringLiteral("Ulaz A"));
    h.start();
    ASSERT_TRUE(h.connect());
    open();
    EXPECT_EQ(w->selectedSerial(), QStringLiteral("45001")) << "the connected controller comes first";
    // Row 0 is the list recorded by the connect, row 1 the seeded one. The row numbers chosen
    // below rest on this order.
    ASSERT_EQ(grid("grdHistory")->rowCount(), 2);

    auto* load = get<QPushButton>("btnLoadSnapshot");
    chooseHistory({0, 1});
    EXPECT_FALSE(load->isEnabled()) << "one list at a time";
    chooseHistory({1});
    ASSERT_TRUE(load->isEnabled());

    // Unwritten edits are asked about first.
    KeyTable& table = h.session().keyTable();
    table.setCurrentRow(0);
    // This turns Ana inactive without writing, which is the edit the load has to ask about. The
    // log is cleared afterwards so that its size counts nothing but that question.
    h.trigger("actKeyChangeStatus");
    h.notifier.clear();
    h.notifier.answers = {false};
    click("btnLoadSnapshot");
    EXPECT_EQ(h.notifier.log.size(), 1u);
    EXPECT_EQ(h.notifier.log.at(0).kind, MsgKind::Confirmation);
    // Ana's status is still the empty one set by the edit. Had the list been loaded in spite of
    // the No, she would be active again.
    EXPECT_EQ(table.row(0).Status, QString()) << "No keeps the edits";

    h.notifier.answers = {true};
    click("btnLoadSnapshot");
    // With Yes the whole table is replaced: Bora is gone, Cica is in, and the status edit made to
    // Ana is dropped as well.
    ASSERT_EQ(table.count(), 2);
    std::vector<QString> ids;
    for (const KeyRow& r : table.rows())
        ids.push_back(r.KeyID);
    EXPECT_EQ(ids, (std::vector<QString>{kAna, kCica}));
    EXPECT_TRUE(table.modified());
    EXPECT_EQ(table.changeCount(), 2);  // Cica added, Bora deleted; Ana as the controller holds her
    EXPECT_TRUE(h.action("actWriteKeysTable")->isEnabled());
    EXPECT_TRUE(h.main()->messageBar()->text().contains(QStringLiteral("neupisane izmene")));
    // The count is taken at the simulated controller, so it shows that loading changed the table
    // in the program and sent no key write.
    EXPECT_EQ(c->requestCount(ZB30_WRITE_KEYS), 0) << "nothing is written before the operator writes";

    // Only into the controller the list is of, and only while it is connected.
    grid("grdControllers")->selectRow(1);
    chooseHistory({0});
    EXPECT_FALSE(load->isEnabled());
    EXPECT_EQ(load->toolTip(), QStringLiteral("Povezan je drugi kontroler (SN 45001)."));
    grid("grdControllers")->selectRow(0);
    chooseHistory({0});
    EXPECT_TRUE(load->isEnabled());
    // The loaded list is still unwritten here. Reverting it first lets the disconnect start from a
    // table without edits, so the checks after it are about the connection alone.
    table.revertEdits();
    h.trigger("actDisconnect");
    h.settle();
    EXPECT_FALSE(load->isEnabled());
    EXPECT_EQ(load->toolTip(), QStringLiteral("Lista se može učitati dok je ovaj kontroler povezan."));
}

TEST_F(RegisterWindow, LostKeysShowWhereTheyAreStillActiveAndAMarkCanBeCleared)
{
    // One key is in three controllers, active in 45001 and 45003 and inactive in 45002. The last
    // one must not be named among the places where the lost key still works.
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"), {Key(kAna, QStringLiteral("Đorđe Đurić"), 12)}, 0);
        list(r, QStringLiteral("45002"), QStringLiteral("Lift"), {Key(kAna, QStringLiteral("Đorđe Đurić"), 12, false)},
             0);
        list(r, QStringLiteral("45003"), QStringLiteral("Garaža"), {Key(kAna, QStringLiteral("Đorđe Đurić"), 12)}, 0);
    });
    h.start();
    open();

    // From a key found by the search.
    search(QStringLiteral("djordje"));
    // All three rows found are the same key, so it does not matter which controller row 1 belongs
    // to: the dialog opens with Ana's ID either way.
    grid("grdSearch")->selectRow(1);
    click("btnSearchMarkLost");
    // The dialog is a child of the register window and is looked up anew each time it is opened.
    // The QPointer becomes null if the dialog is deleted once it has been accepted.
    QPointer<TfrmLostKey> dlg = w->findChild<TfrmLostKey*>();
    ASSERT_TRUE(dlg && dlg->isVisible());
    EXPECT_EQ(dlg->findChild<QLineEdit*>("ledtLostKeyId")->text(), kAna);
    QTest::keyClicks(dlg->findChild<QLineEdit*>("ledtLostNote"), "ukraden");
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
    h.settle();
    // Accepting the dialog brings up the page of lost keys, although the mark was made from the
    // search.
    EXPECT_EQ(get<QTabWidget>("pgcRegister")->currentWidget()->objectName(), QStringLiteral("tshtLostKeys"));
    QTableWidget* lost = grid("grdLostKeys");
    ASSERT_EQ(lost->rowCount(), 1);
    const QStringList row = Row(lost, 0);
    EXPECT_EQ(row[0], kAna);
    EXPECT_EQ(row[3], QStringLiteral("ukraden"));
    // "Garaža" stands before "Ulaz A" although its serial number is higher, so the expected text
    // does not follow the order of the serial numbers.
    EXPECT_EQ(row[4], QStringLiteral("„Garaža“ (SN 45003), „Ulaz A“ (SN 45001)")) << "not where it is inactive";

    // Typed by hand: a wrong ID is refused in place.
    click("btnMarkLost");
    dlg = w->findChild<TfrmLostKey*>();
    ASSERT_TRUE(dlg && dlg->isVisible());
    auto* id = dlg->findChild<QLineEdit*>("ledtLostKeyId");
    EXPECT_FALSE(id->isReadOnly());
    h.notifier.clear();
    QTest::keyClicks(id, "12-34");
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
    // The refusal is one warning, and the dialog stays open with the text in it so that the ID can
    // be corrected.
    EXPECT_EQ(h.notifier.log.size(), 1u);
    EXPECT_EQ(h.notifier.log.at(0).kind, MsgKind::Warning);
    EXPECT_TRUE(dlg->isVisible());
    id->clear();
    // The ID is typed in lower case and appears in the list below in the upper-case form of kBora,
    // so it is normalised on the way into the register.
    QTest::keyClicks(id, kBora.toLower());
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
    h.settle();
    ASSERT_EQ(lost->rowCount(), 2);
    EXPECT_EQ(Row(lost, 0)[0], kBora);
    // None of the seeded lists contains Bora's key, so there is no controller to name.
    EXPECT_EQ(Row(lost, 0)[4], QStringLiteral("nigde"));

    // Cleared: gone from the list, the question first.
    lost->selectRow(1);
    // Ana is in row 1, below Bora. No answer is set for this question, and the mark is gone
    // afterwards, so the notifier's default counts as Yes here.
    h.notifier.clear();
    click("btnClearLost");
    EXPECT_EQ(h.notifier.log.at(0).kind, MsgKind::Confirmation);
    ASSERT_EQ(lost->rowCount(), 1);
    EXPECT_EQ(Row(lost, 0)[0], kBora);
    // The register's own list is read besides the grid, which shows that the mark was removed from
    // the stored data and not just from the view. The result is tested before it is dereferenced
    // because it can be empty of a value.
    ASSERT_TRUE(h.windows->registry->store()->lostKeys());
    EXPECT_EQ(h.windows->registry->store()->lostKeys()->size(), 1u);
}

TEST_F(RegisterWindow, TheLoadButtonFollowsAConnectAndAWriteMadeWhileTheWindowIsOpen)
{
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"), {Key(kAna, QStringLiteral("Ana"), 4)}, 0);
    });
    // The controller is plugged in but not yet connected, so at first the seeded list can be
    // chosen but not loaded.
    auto c = plugAnaAndBora(QStringLiteral("Ulaz A"));
    h.start();
    open();
    auto* load = get<QPushButton>("btnLoadSnapshot");
    chooseHistory({0});
    EXPECT_FALSE(load->isEnabled());

    // The connect runs while the window stays open and nothing in it is touched.
    ASSERT_TRUE(h.connect());
    // The window has to refresh its button from the connect itself, since no selection changes in
    // between that would do it.
    EXPECT_EQ(w->selectedSerial(), QStringLiteral("45001"));
    EXPECT_TRUE(load->isEnabled()) << load->toolTip().toStdString();

    // A write records its list while the controller is busy; once it is over, the list chosen
    // can be taken again without touching the window.
    chooseHistory({1});
    // Row 1 of the key table is Bora. Changing that status gives the write something to do, and
    // its list becomes the third in the history after the seeded one and that of the connect.
    h.session().keyTable().setCurrentRow(1);
    h.trigger("actKeyChangeStatus");
    h.trigger("actWriteKeysTable");
    h.settle();
    ASSERT_EQ(grid("grdHistory")->rowCount(), 3);
    EXPECT_TRUE(load->isEnabled()) << load->toolTip().toStdString();
}

TEST_F(RegisterWindow, AControllerMetWhileTheWindowIsOpenOnAnEmptyRegisterIsShownAtOnce)
{
    // Nothing is seeded, so the window opens with no controller to choose. The first connect has
    // to add the controller, select it, and show its one list and that list's one key without a
    // click.
    auto c = h.plug(QStringLiteral("ZUBO-30LOG"));
    c->state().serialNumber = QStringLiteral("45001");
    c->setSlot(0, SimController::idFromText(kAna), "Ana", 4, 0);
    h.start();
    open();
    EXPECT_EQ(grid("grdControllers")->rowCount(), 0);
    ASSERT_TRUE(h.connect());
    ASSERT_EQ(grid("grdControllers")->rowCount(), 1);
    EXPECT_EQ(w->selectedSerial(), QStringLiteral("45001"));
    EXPECT_EQ(grid("grdHistory")->rowCount(), 1);
    EXPECT_EQ(grid("grdSnapshotRows")->rowCount(), 1);
}

TEST_F(RegisterWindow, EveryMnemonicOnAPageReachesOneControlOnly)
{
    h.start();
    open();
    // The letters of what a key press of Alt+letter can reach right now.
    auto letters = [this] {
        // The caption is kept with each shortcut so that a failure can name both controls. A
        // caption without a mnemonic gives an empty sequence and is skipped; otherwise two such
        // captions would count as a clash.
        std::vector<std::pair<QKeySequence, QString>> out;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->isVisible() && !QKeySequence::mnemonic(b->text()).isEmpty())
                out.emplace_back(QKeySequence::mnemonic(b->text()), b->text());
        // The tabs are not widgets of their own, so their captions are read from the tab bar one
        // by one.
        for (QTabBar* bar : w->findChildren<QTabBar*>())
            if (bar->isVisible())
                for (int i = 0; i < bar->count(); ++i)
                    if (!QKeySequence::mnemonic(bar->tabText(i)).isEmpty())
                        out.emplace_back(QKeySequence::mnemonic(bar->tabText(i)), bar->tabText(i));
        // A label's mnemonic works only through its buddy, to which it moves the focus, so a label
        // without one takes no letter.
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisible() && l->buddy() && !QKeySequence::mnemonic(l->text()).isEmpty())
                out.emplace_back(QKeySequence::mnemonic(l->text()), l->text());
        return out;
    };
    // Three outer pages with two inner ones make six combinations. The letters are collected again
    // for each, because just the visible controls count and the same letter may be used on two
    // pages that are never seen together.
    for (const char* page : {"tshtControllers", "tshtSearch", "tshtLostKeys"}) {
        get<QTabWidget>("pgcRegister")->setCurrentWidget(get<QWidget>(page));
        for (const char* inner : {"tshtHistory", "tshtJournal"}) {
            get<QTabWidget>("pgcController")->setCurrentWidget(get<QWidget>(inner));
            const auto seen = letters();
            // Starting j after i compares each pair once and no control with itself.
            for (std::size_t i = 0; i < seen.size(); ++i)
                for (std::size_t j = i + 1; j < seen.size(); ++j)
                    EXPECT_NE(seen[i].first.toString(), seen[j].first.toString())
                        << page << ": " << seen[i].second.toStdString() << " / " << seen[j].second.toStdString();
        }
    }
}

TEST_F(RegisterWindow, TheJournalNamesEachWriteOnOneLineAndInFullBeside)
{
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"), {Key(kAna, QStringLiteral("Ana"), 4)}, 0);
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Ana"), 4, false), Key(kBora, QStringLiteral("Bora"), 7)}, 10, true);
    });
    h.start();
    open();
    QTableWidget* journal = grid("grdJournal");
    // Two lists were recorded but the journal has one row: the read at minute 0 makes no entry,
    // the write at minute 10 does.
    ASSERT_EQ(journal->rowCount(), 1);
    EXPECT_EQ(Row(journal, 0)[2], QStringLiteral("Lista ključeva"));
    // Two keys were written and Ana is inactive among them, hence "2 (aktivnih 1)". Compared with
    // the list before, Bora is added and Ana has changed status. In the grid the sections are
    // joined by "; " to stay on one line.
    EXPECT_EQ(Row(journal, 0)[3],
              QStringLiteral("Upisano ključeva: 2 (aktivnih 1). Dodati ključevi (1): ") + kBora +
                  QStringLiteral("  Bora, stan 7, aktivan; Izmenjeni ključevi (1): ") + kAna +
                  QStringLiteral("  status aktivan → neaktivan"));
    // The full entry is shown without the test choosing a row. It keeps its line breaks and starts
    // with the time of the write, 600 seconds after kDay, and with the operator name that seed()
    // gave the register. The time goes through reg::TimeText so that the expected text is
    // formatted the same way as the shown one.
    const QString entry = get<QPlainTextEdit>("memJournalEntry")->toPlainText();
    EXPECT_TRUE(
        entry.startsWith(reg::TimeText(kDay.addSecs(600)) + QStringLiteral("   operater   Lista ključeva\n\n")) &&
        entry.endsWith(QStringLiteral("Izmenjeni ključevi (1):\n  ") + kAna +
                       QStringLiteral("  status aktivan → neaktivan")))
        << entry.toStdString();
}

TEST_F(RegisterWindow, NoListIsLoadedUnderAKeyBeingEditedInTheMainWindow)
{
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"), {Key(kCica, QStringLiteral("Cica"), 5)}, 0);
    });
    auto c = plugAnaAndBora();
    h.start();
    ASSERT_TRUE(h.connect());
    open();
    auto* load = get<QPushButton>("btnLoadSnapshot");
    // Row 1 is the seeded list with Cica alone, so loading it would be easy to notice: the table
    // would shrink from two keys to one.
    chooseHistory({1});
    ASSERT_TRUE(load->isEnabled());

    // Bora's owner dialog is open over the main window; the register window stays usable.
    KeyTable& table = h.session().keyTable();
    table.setCurrentRow(1);
    h.trigger("actKeysEditOwner");
    h.settle();
    QPointer<TfrmKeyOwner> edit = VisibleWindow<TfrmKeyOwner>();
    ASSERT_TRUE(edit);
    EXPECT_FALSE(load->isEnabled());
    // The slot is called directly because click() insists on an enabled button. The refusal must
    // hold in the slot as well, not just in the look of the button.
    w->btnLoadSnapshotClick();
    h.settle();
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.row(0).Owner, QStringLiteral("Ana"));

    // Its OK still lands on Bora, and the list can be loaded once it has closed.
    auto* owner = edit->findChild<QLineEdit*>(QStringLiteral("ledtVlasnik"));
    owner->setText(QStringLiteral("Bora Borić"));
    QTest::mouseClick(edit->findChild<QPushButton*>(QStringLiteral("bbtnKeyOwnerOK")), Qt::LeftButton);
    h.settle();
    // Both rows are checked: the new owner must be on Bora in row 1 and must not have landed on
    // Ana.
    EXPECT_EQ(table.row(0).Owner, QStringLiteral("Ana"));
    EXPECT_EQ(table.row(1).Owner, QStringLiteral("Bora Borić"));
    EXPECT_TRUE(load->isEnabled()) << load->toolTip().toStdString();
}

TEST_F(RegisterWindow, EscapeClearsTheSearchFirstAndThenClosesTheWindow)
{
    h.start();
    open();
    get<QTabWidget>("pgcRegister")->setCurrentWidget(get<QWidget>("tshtSearch"));
    search(QStringLiteral("ana"));
    auto* box = get<QLineEdit>("edtRegisterSearch");
    box->setFocus();
    // The first Escape is used up by the text in the box and the window stays. With the box empty,
    // the second one reaches the window and closes it.
    QTest::keyClick(box, Qt::Key_Escape);
    h.settle();
    ASSERT_TRUE(w && w->isVisible());
    EXPECT_EQ(box->text(), QString());
    QTest::keyClick(box, Qt::Key_Escape);
    h.settle();
    EXPECT_TRUE(!w || !w->isVisible());

    // From a grid too, as from the other windows.
    open();
    QTest::keyClick(grid("grdControllers"), Qt::Key_Escape);
    h.settle();
    EXPECT_TRUE(!w || !w->isVisible());
}

TEST_F(RegisterWindow, ClosingTheMainWindowClosesItTooSoTheProgramEnds)
{
    h.start();
    open();
    ASSERT_TRUE(w->isVisible());
    // By default a Qt program ends when its last visible window closes, so a register window left
    // open would keep it running after the main window is gone.
    h.trigger("actFileExit");
    h.settle();
    EXPECT_FALSE(h.main()->isVisible());
    EXPECT_TRUE(!w || !w->isVisible()) << "the program would go on with the register window alone";
}

TEST_F(RegisterWindow, APageChosenByItsTabTakesTheKeysTypedNext)
{
    h.start();
    open();
    QTabBar* tabs = get<QTabWidget>("pgcRegister")->tabBar();
    struct Case {
        const char* page;
        const char* focus;
    };
    // The controllers page comes last, so it is reached from another page and its click is a real
    // change of page.
    const Case cases[] = {
        {"tshtSearch", "edtRegisterSearch"},
        {"tshtLostKeys", "grdLostKeys"},
        {"tshtControllers", "grdControllers"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        // The tab is found through its page and clicked in the middle of its rectangle, so the
        // test does not depend on the order of the tabs.
        const int index = get<QTabWidget>("pgcRegister")->indexOf(get<QWidget>(k.page));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        h.settle();
        // focusWidget() of the window gives the child that has the focus within it, and it can be
        // null, so it is checked before its name is read.
        ASSERT_NE(w->focusWidget(), nullptr);
        EXPECT_EQ(w->focusWidget()->objectName(), QString::fromLatin1(k.focus));
    }
}

TEST_F(RegisterWindow, AfterAMarkIsClearedTheKeysGoOnInTheList)
{
    seed([](reg::Register& r) {
        // Marked is required for both, so the test starts with exactly two lost keys and one is
        // left after the other is cleared.
        ASSERT_EQ(r.markLost(kAna, QStringLiteral("a"), kDay), reg::MarkResult::Marked);
        ASSERT_EQ(r.markLost(kBora, QStringLiteral("b"), kDay), reg::MarkResult::Marked);
    });
    h.start();
    open();
    // The window is made active so that the focus moves asked for below take effect as they would
    // for someone working with the keyboard.
    QApplication::setActiveWindow(w);
    get<QTabWidget>("pgcRegister")->setCurrentWidget(get<QWidget>("tshtLostKeys"));
    QTableWidget* lost = grid("grdLostKeys");
    lost->selectRow(0);
    auto* clear = get<QPushButton>("btnClearLost");
    clear->setFocus();
    h.notifier.answers = {true};
    // Space presses the focused button. When the mark goes, the focus has to move from the button
    // to the list, with the remaining key selected, so that the next mark can be handled without
    // the mouse.
    QTest::keyClick(clear, Qt::Key_Space);
    h.settle();
    ASSERT_EQ(lost->rowCount(), 1);
    ASSERT_NE(w->focusWidget(), nullptr);
    EXPECT_EQ(w->focusWidget()->objectName(), QStringLiteral("grdLostKeys"));
    EXPECT_TRUE(clear->isEnabled()) << "the key left is chosen";
}

TEST_F(RegisterWindow, ItOpensNoLargerThanTheScreenAllowsItsLayout)
{
    h.start();
    open();
    const QSize screen = w->screen()->availableGeometry().size();
    // For width and height separately, this takes the larger of the minimum set on the window and
    // the one its layout asks for.
    const QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
    // The layout's need wins over the screen. If the layout needs 900 pixels and the screen has
    // 800, the upper and lower limits are both 900; with a screen of 1920 any width from 900 to
    // 1920 passes.
    EXPECT_LE(w->width(), std::max(screen.width(), least.width()));
    EXPECT_LE(w->height(), std::max(screen.height(), least.height()));
    EXPECT_GE(w->width(), least.width());
    EXPECT_GE(w->height(), least.height());
}

TEST_F(RegisterWindow, ALoadedListThatHoldsALostKeyActiveSaysSoAndOffersItsDeactivation)
{
    seed([](reg::Register& r) {
        list(r, QStringLiteral("45001"), QStringLiteral("Ulaz A"),
             {Key(kAna, QStringLiteral("Ana"), 4), Key(kBora, QStringLiteral("Bora"), 7)}, 0);
        ASSERT_EQ(r.markLost(kAna, QStringLiteral("ukraden"), kDay.addSecs(600)), reg::MarkResult::Marked);
    });
    // Ana's key was deactivated in the controller since.
    auto c = plugAnaAndBora();
    h.start();
    ASSERT_TRUE(h.connect());
    KeyTable& table = h.session().keyTable();
    // Ana is made inactive and written, so the list in the controller no longer conflicts with the
    // mark. The conflict returns only when an older list is loaded.
    table.setCurrentRow(0);
    h.trigger("actKeyChangeStatus");
    h.trigger("actWriteKeysTable");
    h.settle();
    MessageBar* bar = h.main()->messageBar();
    // The bar is emptied so that what it shows later can come only from loading the list.
    bar->dismiss();

    open();
    chooseHistory({1});  // the list from before, Ana active in it
    // Row 0 is the list just written, with Ana inactive, and would raise no warning; that is why
    // row 1 was chosen.
    click("btnLoadSnapshot");
    ASSERT_TRUE(bar->isShown());
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Warning) << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains(QStringLiteral("neupisane izmene"))) << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains(kAna + QStringLiteral(" – Ana"))) << bar->text().toStdString();
    // One message carries both facts, that the edits are unwritten and that a lost key is active,
    // and offers a single action.
    ASSERT_EQ(bar->actionCaptions(), QStringList{QStringLiteral("Deaktiviraj u listi")});
    QTest::mouseClick(bar->findChild<QPushButton*>("btnMessageBarAction0"), Qt::LeftButton);
    // The rows are found by ID, not by position. The action clears the status of the lost key
    // alone, and Bora stays active.
    EXPECT_EQ(table.row(table.locateKeyId(kAna)).Status, QString());
    EXPECT_EQ(table.row(table.locateKeyId(kBora)).Status, kStatusActive);
}

TEST_F(RegisterWindow, ARegisterItCannotUseIsNamedWithEachReasonOnALineOfItsOwn)
{
    const QString folder = h.documents.filePath(QStringLiteral("ZUBO-30 Device Menagement"));
    // The program has not run yet, so its folder is made here. The file must exist before the
    // start, or the program would not meet content it cannot read as a register.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = reg::RegisterPath(folder);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
    }
    h.start();
    open();
    const QStringList lines = get<QLabel>("lblRegisterState")->text().split(QLatin1Char('\n'));
    // Three lines are the least that can hold the heading, the path and the closing sentence; the
    // reasons stand between the path and the last line.
    ASSERT_GE(lines.size(), 3) << lines.join("|").toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("Registar nije dostupan."));
    EXPECT_EQ(lines.at(1), QStringLiteral("Registar: ") + QDir::toNativeSeparators(file))
        << "the path stands apart from the reason after it";
    EXPECT_EQ(lines.back(), QStringLiteral("Datoteka nije menjana."));
}

TEST_F(RegisterWindow, AKeyMarkedLostHereThatTheConnectedListHoldsActiveIsOfferedThereAtOnce)
{
    // No list is seeded: the connect itself records one, which is what the search for "bora"
    // finds.
    auto c = plugAnaAndBora();
    h.start();
    ASSERT_TRUE(h.connect());
    MessageBar* bar = h.main()->messageBar();
    bar->dismiss();
    open();
    search(QStringLiteral("bora"));
    grid("grdSearch")->selectRow(0);
    click("btnSearchMarkLost");
    QPointer<TfrmLostKey> dlg = w->findChild<TfrmLostKey*>();
    ASSERT_TRUE(dlg && dlg->isVisible());
    // The note is left empty, and the mark is accepted without it.
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
    h.settle();
    ASSERT_TRUE(bar->isShown());
    EXPECT_TRUE(bar->text().contains(kBora + QStringLiteral(" – Bora"))) << bar->text().toStdString();
    ASSERT_EQ(bar->actionCaptions(), QStringList{QStringLiteral("Deaktiviraj u listi")});
    // Marking the key only offers the deactivation. The key table stays unedited until the
    // operator presses the action on the bar.
    EXPECT_FALSE(h.session().keyTable().edited());

    // A key the connected list does not hold: the bar is left as it is.
    bar->dismiss();
    click("btnMarkLost");
    dlg = w->findChild<TfrmLostKey*>();
    ASSERT_TRUE(dlg && dlg->isVisible());
    QTest::keyClicks(dlg->findChild<QLineEdit*>("ledtLostKeyId"), kCica);
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
    h.settle();
    EXPECT_FALSE(bar->isShown()) << bar->text().toStdString();
}
