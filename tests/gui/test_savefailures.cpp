// A save the file system refuses is told to the operator in one error box that names the file and
// the cause, whichever window saves: the key list of the main window or the log's CSV export.
#include <functional>

#include <gtest/gtest.h>
#include <QDir>
#include <QPushButton>

#include "AppHarness.h"
#include "LogRig.h"

namespace {

struct Saver {
    const char* what;
    const char* extension;
    // Connects, then saves to the name the file dialog is told to pick.
    std::function<void(LogRig&, const QString& name)> save;
};

void saveKeyList(LogRig& r, const QString& name)
{
    r.c = r.h.plug();
    r.c->setSlot(0, Tenant(0), "Ana", 1, 0);
    r.h.start();
    ASSERT_TRUE(r.h.connect());
    r.h.notifier.clear();
    r.h.files.nextSave = name;
    r.h.trigger("actFileExport");
}

void exportLog(LogRig& r, const QString& name)
{
    r.c = r.h.plug(QStringLiteral("ZUBO-30LOG"));
    r.c->addEvent(SimController::makeEvent(Tenant(0), QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 2));
    r.h.start();
    ASSERT_TRUE(r.h.connect());
    ASSERT_NE(r.open(), nullptr);
    r.h.notifier.clear();
    r.h.files.nextSave = name;
    r.logger->findChild<QPushButton*>(QStringLiteral("btnExportCsv"))->click();
}

}  // namespace

TEST(SaveFailure, EveryCallerShowsTheFileAndTheCause)
{
    const Saver savers[] = {{"key list", ".zbk", saveKeyList}, {"CSV export", ".csv", exportLog}};
    const struct {
        const char* what;
        const char* name;  // below the documents folder, without the extension
        bool folderInTheWay;
        const char16_t* cause;
    } causes[] = {
        {"folder missing", "nema/Lista", false, u"Direktorijum ne postoji."},
        {"a folder in the way", "Lista", true, u"Pod tim imenom već postoji direktorijum."},
    };
    for (const Saver& saver : savers)
        for (const auto& c : causes) {
            SCOPED_TRACE(std::string(saver.what) + ", " + c.what);
            LogRig r;
            const QString path = QDir(r.h.documents.path()).filePath(QLatin1String(c.name) + saver.extension);
            if (c.folderInTheWay) {
                ASSERT_TRUE(QDir().mkpath(path));
            }
            saver.save(r, path);
            ASSERT_EQ(r.h.notifier.log.size(), 1u);
            EXPECT_EQ(r.h.notifier.log[0].kind, MsgKind::Error);
            EXPECT_EQ(r.h.notifier.log[0].text,
                      u"Nije moguće sačuvati datoteku: "_qs + path + u'\r' + QString::fromUtf16(c.cause));
        }
}
