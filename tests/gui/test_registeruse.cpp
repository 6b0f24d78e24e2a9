// The register in the program, on simulated controllers and a real register file: the lists a
// connect and a write store, a lost key found at a connect, the journal entry of every kind of
// write (never a secret), and a register the program cannot use at start-up.

#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include "AppHarness.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "MainFormProbe.h"
#include "register/forms/TfrmLostKey.h"
#include "register/forms/TfrmRegister.h"
#include "register/ProgramRegister.h"
#include "security/forms/TfrmChangeMaster.h"
#include "security/forms/TfrmChangePassword.h"
#include "security/forms/TfrmNewIdentification.h"
#include "settings/forms/TfrmConfigForm.h"
#include "widgets/MessageBar.h"

#include "Printers.h"
#include "UiScript.h"

namespace {

// Key ids in the text form shared by the table, the register and the messages: two, twelve and two
// hex digits joined by dashes.
const char* const kAna = "A3-00000123ABCD-01";
const char* const kBora = "5E-00000456ABCD-01";

// A file that cannot be opened gives an empty array, so a caller that searches the result must
// first check that it is not empty.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Holds one running program with its simulated controllers and register. Controllers are plugged
// before h.start(), and the register is asked for after it. The fixture inherits the rig, while
// the journal test builds one for each case.
struct Rig {
    // A controller with the serial number, Ana in slot 0 and Bora in slot 1.
    std::shared_ptr<SimController> plug(const QString& serial, const QString& model = QStringLiteral("ZUBO-30LOG"))
    {
        auto c = h.plug(model, ListedProduct(model));
        c->state().serialNumber = serial;
        // The name is derived from the serial number, so 45001 is called "Ulaz 45001"; the
        // controller check and the identification entry both rely on that.
        c->state().identification = QStringLiteral("Ulaz ") + serial;
        c->setSlot(0, SimController::idFromText(QString::fromLatin1(kAna)), "Ana", 4, 0);
        c->setSlot(1, SimController::idFromText(QString::fromLatin1(kBora)), "Bora", 7, 0);
        return c;
    }
    // Finds the row by the serial number in its text, so tests with several controllers do not
    // depend on the list's order. It returns false when no row matches. The match is by substring,
    // so one serial number must not be contained in another row's text.
    bool connectTo(const QString& serial)
    {
        auto* list = h.child<QListWidget>("DevListBox");
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->text().contains(serial))
                return h.connect(row);
        return false;
    }
    void disconnect()
    {
        h.trigger("actDisconnect");
        // Lets the work queued by the disconnect finish before the test looks at the result or
        // connects again.
        h.settle();
    }
    // This object exists even when the register file cannot be used, so the start-up test can ask
    // it for available() and the others can take the clock from it.
    reg::ProgramRegister& program() const { return *h.windows->registry; }
    // For tests whose register opened at start-up. Where it did not, store() of the program's
    // register has nothing to give, and the test asks available() instead.
    reg::Register& store() const
    {
        reg::Register* r = program().store();
        EXPECT_NE(r, nullptr) << "the register is not in use";
        return *r;
    }
    QString path() const { return program().path(); }
    // A failed read turns into an empty history, which the size checks then report. The newest
    // snapshot comes first: after a write, element 0 is the written list.
    std::vector<reg::SnapshotInfo> history(const QString& serial) const
    {
        return store().history(serial).value_or(std::vector<reg::SnapshotInfo>{});
    }
    // Treats a failed read as history() does, and the newest entry is again at index 0.
    std::vector<reg::JournalEntry> journal(const QString& serial) const
    {
        return store().journal(serial).value_or(std::vector<reg::JournalEntry>{});
    }
    // The result is below zero when the key is not in the table, so callers check it before using
    // it as a row.
    int row(const QString& keyId) const { return h.session().keyTable().locateKeyId(keyId); }
    // Opens a window by its action and returns it once shown.
    template <class W>
    W* open(const char* action)
    {
        h.trigger(action);
        h.settle();
        W* w = VisibleWindow<W>();
        EXPECT_NE(w, nullptr) << action;
        return w;
    }
    // Shows the page holding the control and clicks it as the operator would.
    void click(QWidget* window, const char* name)
    {
        // The lookup goes through QAbstractButton, so one helper serves push buttons, radio
        // buttons and check boxes.
        auto* b = window ? window->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
        ASSERT_NE(b, nullptr) << name;
        // A control on a hidden tab page cannot be clicked. A page's parent is the tab widget's
        // inner stack, and the stack's parent is the QTabWidget itself, so the walk upward looks
        // two levels above each widget. It goes on to the window, so nested tabs are brought to
        // the front too.
        for (QWidget* p = b; p && p != window; p = p->parentWidget())
            if (QWidget* stack = p->parentWidget())
                if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
                    tabs->setCurrentWidget(p);
        // The page just shown needs its layout before the button's size is used to place the
        // click.
        h.settle();
        // Radio buttons and check boxes may be much wider than their indicator and caption, and a
        // click in the empty middle can miss them. These are clicked 6 pixels from the left edge,
        // other buttons in the centre.
        const bool choice = qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, choice ? QPoint(6, b->height() / 2) : b->rect().center());
        h.settle();
    }
    template <class T>
    static T* child(QWidget* window, const char* name)
    {
        T* x = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    // Makes the key's row current in the table and the grid.
    void choose(const QString& keyId)
    {
        // Checked first, so that a missing key stops here and does not become the current row. The
        // actions that change a status or mark a key lost work on this row.
        const int r = row(keyId);
        ASSERT_GE(r, 0) << keyId.toStdString();
        h.session().keyTable().setCurrentRow(r);
    }

    AppHarness h;
};

class RegisterUse : public ::testing::Test, protected Rig {};

}  // namespace

// --- the lists a connect and a write store -------------------------------------------------------

TEST_F(RegisterUse, AConnectStoresItsListOnceAndAWriteStoresWhatTheControllerNowHolds)
{
    auto c = plug(QStringLiteral("45001"));
    h.start();
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    std::vector<reg::SnapshotInfo> h1 = history(QStringLiteral("45001"));
    ASSERT_EQ(h1.size(), 1u);
    EXPECT_EQ(h1[0].source, reg::ListSource::Read);
    // The two counts are all keys and active keys: {2, 2} here, and {2, 1} once Bora is inactive.
    EXPECT_EQ(h1[0].counts, (reg::ListCounts{2, 2}));
    EXPECT_EQ(store().controllers()->at(0).identification, QStringLiteral("Ulaz 45001"));

    // The same list found again is the same snapshot, seen again.
    disconnect();
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    const std::vector<reg::SnapshotInfo> h2 = history(QStringLiteral("45001"));
    ASSERT_EQ(h2.size(), 1u);
    EXPECT_EQ(h2[0].id, h1[0].id);
    // The times may be equal, since both connects can fall within one tick of the clock.
    EXPECT_GE(h2[0].seen, h1[0].seen);

    // Bora deactivated and written: a written list, and its difference in the journal.
    choose(QString::fromLatin1(kBora));
    // Changing the status is only an edit in the table; the action after it sends the list to the
    // controller.
    h.trigger("actKeyChangeStatus");
    h.trigger("actWriteKeysTable");
    h.settle();
    const std::vector<reg::SnapshotInfo> h3 = history(QStringLiteral("45001"));
    ASSERT_EQ(h3.size(), 2u);
    EXPECT_EQ(h3[0].source, reg::ListSource::Written);
    EXPECT_EQ(h3[0].counts, (reg::ListCounts{2, 1}));
    const std::vector<reg::JournalEntry> j = journal(QStringLiteral("45001"));
    // Two connects and one write have left a single entry, so reading a list is not journalled.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].kind, reg::JournalKind::KeyList);
    EXPECT_TRUE(j[0].change.contains(QStringLiteral("5E-00000456ABCD-01  status aktivan → neaktivan")))
        << j[0].change.toStdString();

    // Read back as written: nothing new.
    disconnect();
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    // The controller now returns the list that was stored when it was written, so the count stays
    // at two instead of growing to three.
    EXPECT_EQ(history(QStringLiteral("45001")).size(), 2u);

    // A write that stops part-way is journalled as such and stores no list.
    choose(QString::fromLatin1(kAna));
    h.trigger("actKeyChangeStatus");
    // The fault is placed in the writing of the owners, so the write fails after it has begun, not
    // at the first request.
    c->injectFault({ZB30_WRITE_OWNERS, 3, SimController::FaultKind::ResultZero, 1});
    h.trigger("actWriteKeysTable");
    h.settle();
    EXPECT_FALSE(connected(h));
    EXPECT_EQ(history(QStringLiteral("45001")).size(), 2u);
    const std::vector<reg::JournalEntry> j2 = journal(QStringLiteral("45001"));
    // The entry of the first write is still there; the failed one is added and stands at index 0.
    ASSERT_EQ(j2.size(), 2u);
    EXPECT_TRUE(j2[0].change.contains(QStringLiteral("nije završen"))) << j2[0].change.toStdString();
}

// --- lost keys -----------------------------------------------------------------------------------

TEST_F(RegisterUse, ALostKeyFoundActiveAtAConnectIsDeactivatedThereAsAnUnwrittenEdit)
{
    auto garage = plug(QStringLiteral("45001"));
    auto entrance = plug(QStringLiteral("45002"));
    // The id given to the lift differs from Bora's in one digit: 80000456ABCD against
    // 00000456ABCD. That high bit marks the key inactive in the controller, and the table still
    // finds it under the id without the bit.
    auto lift = plug(QStringLiteral("45003"));
    // The lift holds Bora's key, inactive already.
    lift->setSlot(1, SimController::idFromText(QStringLiteral("5E-80000456ABCD-01")), "Bora", 7, 0);
    h.start();

    // Marked from the grid of the garage's list.
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    choose(QString::fromLatin1(kBora));
    h.trigger("actKeyMarkLost");
    // A guarded pointer, because the dialog may be hidden or deleted once it is accepted; the wait
    // below takes either as closed.
    QPointer<TfrmLostKey> dlg = VisibleWindow<TfrmLostKey>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(h.main()->isEnabled());
    // The id comes from the grid's current row and cannot be edited here.
    EXPECT_TRUE(dlg->findChild<QLineEdit*>("ledtLostKeyId")->isReadOnly());
    QTest::keyClicks(dlg->findChild<QLineEdit*>("ledtLostNote"), "izgubio u liftu");
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isNull() || !dlg->isVisible(); }, 3000));
    const auto lost = store().lostKeys();
    ASSERT_TRUE(lost && lost->size() == 1u);
    EXPECT_EQ(lost->at(0).keyId, QString::fromLatin1(kBora));
    EXPECT_EQ(lost->at(0).note, QStringLiteral("izgubio u liftu"));
    EXPECT_FALSE(h.session().keyTable().edited()) << "marking changes nothing in the list";
    // The cases need fresh connects, because the check for lost keys they test is made at a
    // connect.
    disconnect();

    struct Case {
        const char* serial;
        bool deactivate;  // the bar's button clicked
        bool told;
        // An empty status means inactive, which is why the deactivated and the already inactive
        // key share the same expected value.
        QString boraStatus;
    };
    const Case cases[] = {
        {"45002", true, true, QString()},       // deactivated as an edit
        {"45001", false, true, kStatusActive},  // the operator leaves it for now
        {"45003", true, false, QString()},      // inactive there already: nothing to say
    };
    MessageBar* bar = h.main()->messageBar();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.serial);
        h.notifier.clear();
        ASSERT_TRUE(connectTo(QString::fromLatin1(k.serial)));
        // Checked right after the connect, so a message box opened for a lost key would fail the
        // case even if the bar were right.
        EXPECT_TRUE(h.notifier.texts().isEmpty()) << "no box: the bar says it";
        ASSERT_EQ(bar->isShown(), k.told) << bar->text().toStdString();
        if (k.told) {
            EXPECT_EQ(bar->kind(), MessageBar::Kind::Warning);
            EXPECT_TRUE(bar->text().contains(QStringLiteral("5E-00000456ABCD-01 – Bora"))) << bar->text().toStdString();
            EXPECT_TRUE(bar->text().contains(QStringLiteral("izgubio u liftu"))) << bar->text().toStdString();
            EXPECT_EQ(bar->actionCaptions(), QStringList{QStringLiteral("Deaktiviraj u listi")});
            if (k.deactivate) {
                QTest::mouseClick(bar->findChild<QPushButton*>("btnMessageBarAction0"), Qt::LeftButton);
                // The count is 1: the button changes Bora alone, and Ana's status is checked below
                // to be still active.
                EXPECT_TRUE(bar->text().contains(QStringLiteral("Deaktivirano u listi: 1.")))
                    << bar->text().toStdString();
            }
        }
        KeyTable& table = h.session().keyTable();
        const int bora = table.locateKeyId(QStringLiteral("5E-00000456ABCD-01"));
        ASSERT_GE(bora, 0);
        EXPECT_EQ(table.row(bora).Status, k.boraStatus);
        EXPECT_EQ(table.row(table.locateKeyId(QString::fromLatin1(kAna))).Status, kStatusActive);
        // An edit needs both the offer and the click. 45003 has deactivate set, but nothing is
        // offered there, so its table must stay unmodified and the write action disabled.
        const bool edited = k.told && k.deactivate;
        EXPECT_EQ(table.modified(), edited);
        EXPECT_EQ(h.action("actWriteKeysTable")->isEnabled(), edited);
        if (edited) {
            EXPECT_EQ(table.rowChange(bora).kind, KeyChangeKind::Changed);
        }
        // Nothing reaches a controller before the write.
        h.session().keyTable().revertEdits();
        // The edit is dropped before the disconnect, so no case carries an unwritten change into
        // the next.
        disconnect();
    }
    // This controller's list was edited through the bar's button, yet it received no key write:
    // deactivating stays in the table until the operator writes it.
    EXPECT_EQ(entrance->requestCount(ZB30_WRITE_KEYS), 0);
    EXPECT_EQ(garage->requestCount(ZB30_WRITE_KEYS), 0);
}

TEST_F(RegisterUse, AKeyMarkedLostThatAFileBringsBackActiveIsToldAtTheImport)
{
    const QString cane = QStringLiteral("C1-00000789ABCD-01");
    plug(QStringLiteral("45001"));
    h.start();
    // Both keys are marked straight in the register before any connect. Cane's key is in no
    // controller, so the connect warns of Ana's alone and only the file can bring in Cane's.
    ASSERT_EQ(store().markLost(cane, QStringLiteral("ukraden"), program().now()), reg::MarkResult::Marked);
    ASSERT_EQ(store().markLost(QString::fromLatin1(kAna), QStringLiteral("izgubila"), program().now()),
              reg::MarkResult::Marked);

    struct Case {
        const char* what;
        std::vector<KeyRow> file;
        // True when the import must put its own message in the bar. When false, the message from
        // the connect has to stay.
        bool told;
    };
    const Case cases[] = {
        {"a lost key active in the file", {{cane, QStringLiteral("Cane"), 9, kStatusActive, 0}}, true},
        {"a lost key inactive in the file", {{cane, QStringLiteral("Cane"), 9, QString(), 0}}, false},
        // Ana's key is active in the controller's list already, and the connect said so.
        {"a lost key the list held already",
         {{QString::fromLatin1(kAna), QStringLiteral("Ana"), 4, kStatusActive, 0}},
         false},
    };
    MessageBar* bar = h.main()->messageBar();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(connectTo(QStringLiteral("45001")));
        // A precondition for the cases that are not told: the bar already holds a text, so one
        // replaced or cleared by the import would be noticed.
        ASSERT_TRUE(bar->text().contains(QString::fromLatin1(kAna))) << "the connect's word on Ana's key";
        const QString path = QDir(h.state.KeyListFolder()).filePath(QStringLiteral("uvoz.zbk"));
        ASSERT_TRUE(keylist::SaveKeyListFile(path, k.file));
        // The path the harness hands over when the import asks for a file to open.
        h.files.nextOpen = path;
        UiScript ui;
        // Registered before the import is triggered, because the modal dialog runs inside that
        // call and the test could not act on it afterwards. Rejecting after the import of all keys
        // closes the dialog and keeps the imported rows.
        ui.onModal<TfrmModalImportKeys>([](TfrmModalImportKeys* dialog) {
            dialog->bbtnImportAllClick();
            dialog->reject();
        });
        h.trigger("actFileImport");
        h.settle();
        // Proves that the dialog appeared and the script ran; without it, the cases that expect no
        // message could pass with no import made.
        ASSERT_TRUE(ui.done());

        // The bar is visible in all three cases, with the import's message or with the one left
        // from the connect.
        ASSERT_TRUE(bar->isShown());
        EXPECT_EQ(bar->text().contains(QStringLiteral("Ključevi iz datoteke su uvezeni u tabelu.")), k.told)
            << bar->text().toStdString();
        if (k.told) {
            EXPECT_EQ(bar->kind(), MessageBar::Kind::Warning);
            EXPECT_TRUE(bar->text().contains(cane + QStringLiteral(" – Cane"))) << bar->text().toStdString();
            // Ana's key is lost and active too, but it was in the list before the import, so it
            // must not be named again.
            EXPECT_FALSE(bar->text().contains(QString::fromLatin1(kAna))) << "only what the file brought";
            QTest::mouseClick(bar->findChild<QPushButton*>("btnMessageBarAction0"), Qt::LeftButton);
            KeyTable& table = h.session().keyTable();
            EXPECT_EQ(table.row(table.locateKeyId(cane)).Status, QString());
        }
        // Takes the imported rows out again, so the next case does not inherit an edited table.
        h.session().keyTable().revertEdits();
        disconnect();
    }
}

TEST_F(RegisterUse, AKeyMarkedLostFromTheGridIsOfferedForDeactivationAtOnce)
{
    plug(QStringLiteral("45001"));
    h.start();
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    MessageBar* bar = h.main()->messageBar();
    struct Case {
        const char* what;
        bool activeFirst;
        bool offered;
    };
    const Case cases[] = {
        {"held active: the same offer as at a connect", true, true},
        {"inactive in the list: only the mark", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Removes the mark left by the case before, so each case marks a key that is not yet lost.
        store().clearLost(QString::fromLatin1(kBora), program().now());
        // With the bar closed first, its being shown later can only come from this mark.
        bar->dismiss();
        choose(QString::fromLatin1(kBora));
        // Bora starts active in both cases, so one status change makes her inactive. That is an
        // unwritten edit, and it is enough to stop the offer.
        if (!k.activeFirst)
            h.trigger("actKeyChangeStatus");
        // Chosen again, so that the mark falls on Bora's key whatever the status change did to the
        // current row.
        choose(QString::fromLatin1(kBora));
        h.trigger("actKeyMarkLost");
        QPointer<TfrmLostKey> dlg = VisibleWindow<TfrmLostKey>();
        ASSERT_NE(dlg, nullptr);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnLostOK"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isNull() || !dlg->isVisible(); }, 3000));
        h.settle();
        ASSERT_TRUE(bar->isShown()) << "the operator is told the mark was kept";
        EXPECT_TRUE(bar->text().contains(QString::fromLatin1(kBora))) << bar->text().toStdString();
        // The bar confirms the mark in both cases; the button to deactivate is what tells them
        // apart.
        EXPECT_EQ(bar->actionCaptions().contains(QStringLiteral("Deaktiviraj u listi")), k.offered)
            << bar->text().toStdString();
        if (k.offered) {
            // Checked only where the offer is made: in the other case the table is already edited
            // by the test's own status change.
            EXPECT_FALSE(h.session().keyTable().edited()) << "nothing changes before the operator says so";
            QTest::mouseClick(bar->findChild<QPushButton*>("btnMessageBarAction0"), Qt::LeftButton);
            EXPECT_EQ(h.session().keyTable().row(row(QString::fromLatin1(kBora))).Status, QString());
        }
        // Makes Bora active again for the next case, which relies on that starting state.
        h.session().keyTable().revertEdits();
    }
}

TEST_F(RegisterUse, AnOverlongNoteLeavesTheOtherLostKeysAndTheAdviceInSight)
{
    plug(QStringLiteral("45001"));
    h.start();
    // One word longer than the bar is wide: it cannot wrap.
    ASSERT_EQ(store().markLost(QString::fromLatin1(kAna), QString(200, QLatin1Char('x')), program().now()),
              reg::MarkResult::Marked);
    // A second key with a short note, whose line must stay readable beside the overlong one.
    ASSERT_EQ(store().markLost(QString::fromLatin1(kBora), QStringLiteral("izgubio u liftu"), program().now()),
              reg::MarkResult::Marked);
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    // The label must have its final width before the words are measured against it.
    h.settle();
    MessageBar* bar = h.main()->messageBar();
    ASSERT_TRUE(bar->isShown());
    auto* text = bar->findChild<QLabel*>(QStringLiteral("lblMessageBarText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("izgubio u liftu")));
    // The advice comes last in the text, so it would be the first thing lost if the long note were
    // cut by shortening the whole message.
    EXPECT_TRUE(text->text().endsWith(QStringLiteral("Deaktivirajte ih u listi i upišite listu u uređaj.")));
    // Every line has room: none is wider than the text's place, so none is cut or pushes the
    // lines after it out of the bar.
    const QFontMetrics metrics(text->font());
    // Wrapping takes place at whitespace, so the widest single word decides whether a line fits.
    // The 200 letters of Ana's note would fail here if they reached the label as one word.
    for (const QString& word : text->text().split(QRegularExpression(QStringLiteral("\\s+"))))
        EXPECT_LE(metrics.horizontalAdvance(word), text->width()) << word.toStdString();
}

// --- the journal ---------------------------------------------------------------------------------

TEST(RegisterJournal, EveryKindOfWriteIsJournalledWithWhatChangedAndNoSecret)
{
    // One row for each kind of write. The row brings its own steps, and the loop below starts the
    // program, connects and checks the journal in the same way for all.
    struct Case {
        const char* what;
        const char* model;
        // Set before the program starts; the rows that write a serial number or log pointers need
        // it.
        bool factoryMode;
        std::function<void(Rig&)> write;
        reg::JournalKind kind;
        // Compared with one whole line of the entry, or with its beginning when the expected text
        // ends in a space.
        QString change;  // a line of the entry
        QString secret;  // typed, and nowhere in the register afterwards
    };
    const Case cases[] = {
        {"access control",
         "ZUBO-30LOG",
         false,
         [](Rig& t) {
             auto* w = t.open<TfrmConfigForm>("actSettings");
             // The controller starts with the other mode, so this click makes a real change, and
             // the entry names both the old and the new value.
             t.click(w, "rgrpNacinRada_0");
             t.click(w, "btnConfOK");
             w->close();
         },
         reg::JournalKind::AccessControl,
         QStringLiteral("Način rada: Impulsni → On/Off"),
         {}},
        {"the clock",
         "ZUBO-30LOG",
         false,
         [](Rig& t) {
             auto* w = t.open<TfrmConfigForm>("actSettings");
             // The entry ends with the time that was set, which differs from run to run. The
             // expected text therefore stops at the space before it.
             t.click(w, "bbtnSyncDateTime");
             w->close();
         },
         reg::JournalKind::Clock,
         QStringLiteral("Časovnik podešen prema računaru: "),
         {}},
        {"the log option",
         "ZUBO-30LOG",
         false,
         [](Rig& t) {
             auto* w = t.open<TfrmConfigForm>("actSettings");
             // The click only changes the box; the button after it writes the option and so causes
             // the entry.
             t.click(w, "cbxAvoidLoggsIfError");
             t.click(w, "bbtnWriteLoggConfFlags");
             w->close();
         },
         reg::JournalKind::LogOption,
         QStringLiteral("Blokiranje releja kada upis u dnevnik ne uspe: uključeno"),
         {}},
        {"the access point", "ZUBO-30WiFi", false,
         [](Rig& t) {
             auto* w = t.open<TfrmConfigForm>("actSettings");
             t.click(w, "rgrpEcryption_2");
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtSSID"), "Lift");
             // The password must not be found in the register afterwards, and the entry must say
             // that it is not recorded.
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtAPpassword"), "Mreza-tajna-77");
             t.click(w, "bbtnConfigureAP");
             w->close();
         },
         reg::JournalKind::AccessPoint, QStringLiteral("Lozinka mreže se ne beleži."),
         QStringLiteral("Mreza-tajna-77")},
        {"a factory serial number",
         "ZUBO-30LOG",
         true,
         [](Rig& t) {
             auto* w = t.open<TfrmConfigForm>("actSettings");
             // Set through the spin box's value instead of typed keys; the number comes back
             // unchanged in the expected line.
             Rig::child<QSpinBox>(w, "sedtSN")->setValue(46999);
             t.click(w, "bbtnWriteSN");
             w->close();
         },
         reg::JournalKind::FactorySettings,
         QStringLiteral("Serijski broj: 46999"),
         {}},
        {"factory log pointers",
         "ZUBO-30LOG",
         true,
         [](Rig& t) {
             auto* w = t.open<TfrmConfigForm>("actSettings");
             Rig::child<QSpinBox>(w, "sedtTotalLogs")->setValue(10000);
             t.click(w, "bbtnWritePointers");
             w->close();
         },
         reg::JournalKind::FactorySettings,
         QStringLiteral("Pokazivači dnevnika: ukupno 10000 događaja"),
         {}},
        {"the masters",
         "ZUBO-30USB",
         false,
         [](Rig& t) {
             auto* w = t.open<TfrmChangeMaster>("actChangeMasters");
             // The three fields are joined with dashes in the entry: 0A, 000000000001 and 01
             // become 0A-000000000001-01. The slot was empty before, which the entry shows as
             // (prazno).
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtCRC2"), "0A");
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtSerial2"), "000000000001");
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtFW2"), "01");
             t.click(w, "bbtnSaveMasters");
         },
         reg::JournalKind::Masters,
         QStringLiteral("MASTER 2: (prazno) → 0A-000000000001-01"),
         {}},
        {"a new password", "ZUBO-30USB", false,
         [](Rig& t) {
             auto* w = t.open<TfrmChangePassword>("actChangePassword");
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtPassword1"), "Tajna-lozinka");
             // Both fields get the same text, and a new password is journalled. The row after this
             // one presses the same button with both fields left empty, and that is journalled as
             // a removal.
             QTest::keyClicks(Rig::child<QLineEdit>(w, "ledtPassword2"), "Tajna-lozinka");
             t.click(w, "btnSavePassword");
         },
         reg::JournalKind::Password, QStringLiteral("Postavljena je nova lozinka."), QStringLiteral("Tajna-lozinka")},
        {"the password removed",
         "ZUBO-30USB",
         false,
         [](Rig& t) { t.click(t.open<TfrmChangePassword>("actChangePassword"), "btnSavePassword"); },
         reg::JournalKind::Password,
         QStringLiteral("Lozinka je uklonjena."),
         {}},
        {"the identification",
         "ZUBO-30USB",
         false,
         [](Rig& t) {
             auto* w = t.open<TfrmNewIdentification>("actChangeIdentification");
             // The old name in the expected line is the one plug() derived from the serial number.
             // The quotation marks are given by their codes: a low one opens and a high one
             // closes.
             QTest::keyClicks(Rig::child<QLineEdit>(w, "edtNewIdentification"), "Lift B");
             t.click(w, "bbtnWriteIdentification");
         },
         reg::JournalKind::Identification,
         QStringLiteral("Identifikacija: ") + QChar(0x201E) + QStringLiteral("Ulaz 45001") + QChar(0x201D) +
             QStringLiteral(" → ") + QChar(0x201E) + QStringLiteral("Lift B") + QChar(0x201D),
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new program and register for each row, so exactly one entry can be expected and none
        // is left from another row.
        Rig t;
        t.h.state.FactoryMode = k.factoryMode;
        t.plug(QStringLiteral("45001"), QString::fromLatin1(k.model));
        t.h.start();
        ASSERT_TRUE(t.connectTo(QStringLiteral("45001")));
        k.write(t);
        t.h.settle();
        const std::vector<reg::JournalEntry> j = t.journal(QStringLiteral("45001"));
        // On a failure the program's own messages are printed, since a write that was refused is a
        // likely reason for a missing entry.
        ASSERT_EQ(j.size(), 1u) << t.h.notifier.texts().join('|').toStdString();
        EXPECT_EQ(j[0].kind, k.kind);
        // A full line must match, so a longer or altered line does not count. The prefix form is
        // open only to expected texts ending in a space, as the clock's does.
        EXPECT_TRUE(j[0].change.split('\n').contains(k.change) ||
                    (k.change.endsWith(' ') && j[0].change.startsWith(k.change)))
            << j[0].change.toStdString();
        if (!k.secret.isEmpty()) {
            t.program().waitForCheck();
            // The raw file is searched, not just the entries read through the register, so a
            // secret stored in another table or field would be found too.
            const QByteArray file = Bytes(t.path());
            // An unreadable file would give an empty array, and the searches below would then pass
            // without having looked at anything.
            ASSERT_FALSE(file.isEmpty());
            EXPECT_FALSE(file.contains(k.secret.toUtf8()));
            // The first seven characters are searched for as well, "Mreza-t" or "Tajna-l", so a
            // shortened copy of the secret is also caught.
            EXPECT_FALSE(file.contains(k.secret.left(7).toUtf8()));
            for (const reg::JournalEntry& e : j)
                EXPECT_FALSE(e.change.contains(k.secret));
        }
    }
}

// --- a register the program cannot use -----------------------------------------------------------

TEST_F(RegisterUse, ARegisterItCannotUseAtStartUpIsToldAndTheProgramWorksOn)
{
    // The folder must be spelled as the program spells it, or the prepared file would lie where
    // the program does not look.
    const QString folder = h.documents.filePath(QStringLiteral("ZUBO-30 Device Menagement"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = reg::RegisterPath(folder);
    {
        // The inner block closes the file, so its content is on disk before it is read back and
        // before the program opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
    }
    // Kept for the comparison at the very end, after the connect, the write and the register
    // window have each had a chance to touch the file.
    const QByteArray before = Bytes(file);
    plug(QStringLiteral("45001"));
    h.start();

    EXPECT_FALSE(program().available());
    ASSERT_TRUE(h.main()->messageBar()->isShown());
    EXPECT_EQ(h.main()->messageBar()->kind(), MessageBar::Kind::Warning);
    const QString told = h.main()->messageBar()->text();
    // The bar shows the path with the platform's separators, so the expected path is converted in
    // the same way.
    EXPECT_TRUE(told.contains(QStringLiteral("Registar: ") + QDir::toNativeSeparators(file))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Datoteka nije menjana."))) << told.toStdString();
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << "no box to click away at start-up";

    // The everyday work goes on without it.
    ASSERT_TRUE(connectTo(QStringLiteral("45001")));
    // Marking a key needs the register, so that action is off, while changing and writing the list
    // still work below.
    EXPECT_FALSE(h.action("actKeyMarkLost")->isEnabled());
    h.trigger("actKeyChangeStatus");
    h.trigger("actWriteKeysTable");
    h.settle();
    // The list write reports its usual success although there is no register to store the snapshot
    // or the journal entry in.
    EXPECT_TRUE(h.notifier.texts().contains(QStringLiteral("Lista ključeva uspešno upisana u uređaj!")));
    EXPECT_TRUE(connected(h));

    // The register window says why it shows nothing.
    h.trigger("actRegister");
    h.settle();
    auto* w = VisibleWindow<TfrmRegister>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(
        w->findChild<QLabel*>("lblRegisterState")->text().startsWith(QStringLiteral("Registar nije dostupan.")));
    EXPECT_FALSE(w->findChild<QPushButton*>("btnMarkLost")->isEnabled());
    w->close();
    // Byte for byte the same: the program neither repaired nor replaced the file it could not use,
    // as its message promised.
    EXPECT_EQ(Bytes(file), before);
}
