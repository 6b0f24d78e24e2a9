// The whole road of a typical job on one simulated controller, the way an operator walks it:
// connect with the password, enrol a key by presenting it, write the list, connect again and
// find it there, save the list and bring it back by import.
#include <functional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "AppHarness.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "keys/KeyTable.h"
#include "Printers.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "UiScript.h"

namespace {

const QString kPresented = QStringLiteral("AF-000000598E15-01");
const QString kOwner = QString::fromUtf16(u"Čedomir Šarić-Đukić");

}  // namespace

TEST(TypicalJob, EnrolAKeyAtTheReaderWriteItAndFindItAgain)
{
    AppHarness h;
    auto c = h.plug(QStringLiteral("ZUBO-30LOG"));
    c->state().identification = QStringLiteral("Ulaz 2");
    c->state().loginState = LOGIN_RESULT_NEED_PASSWORD;
    c->state().password = QString::fromUtf16(u"šifra");
    c->setSlot(0, SimController::idFromText(QStringLiteral("0A-000000000001-01")), "Ana", 4, 0);
    h.start();

    UiScript ui;
    ui.answerPassword(QString::fromUtf16(u"šifra"));
    ASSERT_TRUE(h.connect());
    ASSERT_TRUE(ui.done());
    KeyTable& table = h.session().keyTable();
    ASSERT_EQ(table.count(), 1);

    // The key lies on the reader before the dialog opens: the first answer is ignored, the next
    // one fills the boxes and hands the focus to the flat number.
    c->state().presentKey = SimController::idFromText(kPresented);
    h.trigger("actKeysAddNew");
    TfrmKeyOwner* dialog = VisibleWindow<TfrmKeyOwner>();
    ASSERT_NE(dialog, nullptr);
    auto* crc = dialog->findChild<QLineEdit*>(QStringLiteral("ledtCRC"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return crc->text() == QLatin1String("AF"); }, 3000));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("ledtSerial"))->text(), QStringLiteral("000000598E15"));
    EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QSpinBox*>(QStringLiteral("sedtGrupa")));
    QTest::keyClicks(dialog->focusWidget(), QStringLiteral("12"));
    dialog->findChild<QLineEdit*>(QStringLiteral("ledtVlasnik"))->setText(kOwner);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bbtnKeyOwnerOK")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleWindow<TfrmKeyOwner>() == nullptr; }, 3000));
    ASSERT_EQ(table.count(), 2);

    h.notifier.clear();
    h.trigger("actWriteKeysTable");
    EXPECT_EQ(h.notifier.texts(),
              (QStringList{QString::fromUtf16(u"Da li želite da listu ključeva upišete u uređaj?"),
                           QString::fromUtf16(u"Lista ključeva uspešno upisana u uređaj!")}));
    EXPECT_FALSE(h.action("actWriteKeysTable")->isEnabled());

    // What the controller now holds is what the next connect reads back, letters included.
    h.trigger("actDisconnect");
    h.settle();
    ui.answerPassword(QString::fromUtf16(u"šifra"));
    ASSERT_TRUE(h.connect());
    ASSERT_TRUE(ui.done());
    ASSERT_EQ(table.count(), 2);
    const int row = table.locateKeyId(kPresented);
    ASSERT_GE(row, 0);
    EXPECT_EQ(table.row(row).Owner, kOwner);
    EXPECT_EQ(table.row(row).Group, 12);
    EXPECT_EQ(table.row(row).Status, kStatusActive);

    // Saved, emptied and imported again, the list comes back whole.
    const QString file = h.documents.filePath(QStringLiteral("typical.zbk"));
    h.files.nextSave = file;
    h.trigger("actFileExport");
    ASSERT_TRUE(QFile::exists(file));
    h.notifier.answers = {true};
    h.trigger("actKeysDeleteAll");
    ASSERT_EQ(table.count(), 0);

    h.files.nextOpen = file;
    ui.onModal<QDialog>([](QDialog* importDialog) {
        QTest::mouseClick(importDialog->findChild<QPushButton*>(QStringLiteral("bbtnImportAll")), Qt::LeftButton);
    });
    h.trigger("actFileImport");
    ASSERT_TRUE(ui.done());
    ASSERT_TRUE(QTest::qWaitFor([] { return qApp->activeModalWidget() == nullptr; }, 3000));
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.row(table.locateKeyId(kPresented)).Owner, kOwner);
    EXPECT_TRUE(h.action("actWriteKeysTable")->isEnabled());
}
