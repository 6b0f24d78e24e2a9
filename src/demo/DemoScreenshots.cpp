/*
 * Walks the running application through a fixed list of steps and saves a picture of each window
 * it reaches. RunScreenshots builds the list and starts it; Script polls from a timer, runs a step
 * once its condition holds and ends the application with 0 or 1. A second timer answers the
 * password prompt on its own. Both timers need the application's event loop, so nothing happens
 * until that runs.
 */
#include "demo/DemoScreenshots.h"

#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "sim/DemoControllers.h"

namespace {

// Everything is found by objectName, as a person would find it by its caption.
template <class T>
T* Find(QWidget* in, const char* name)
{
    // Passing null on lets a search start from a window that is not open yet: the step's condition
    // is simply not met.
    return in ? in->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

QWidget* VisibleTopLevel(const char* name)
{
    // Hidden windows are passed over, so one that was closed but not destroyed does not count as
    // open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name))
            return w;
    return nullptr;
}

bool Save(QWidget* window, const QString& path)
{
    // grab() renders the widget itself, so the picture has no window manager frame and does not
    // suffer from windows lying on top.
    if (!window->grab().save(path)) {
        qCritical("Could not write %s", qPrintable(path));
        return false;
    }
    qInfo("Saved %s", qPrintable(path));
    return true;
}

// One step after another, each waiting for its condition; a step that is not met within the
// time limit ends the run with an error.
class Script : public QObject {
public:
    // act runs once, straight after ready returned true in the same poll, so it may use without a
    // check whatever ready has just found.
    struct Step {
        const char* what;
        std::function<bool()> ready;  // polled until true
        std::function<bool()> act;    // false ends the run with an error
    };

    explicit Script(std::vector<Step> steps) : steps_(std::move(steps))
    {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, &Script::poll);
    }
    // The clock starts together with the polling, so the first step gets the full time limit too.
    void start()
    {
        clock_.start();
        timer_.start();
    }

private:
    void poll()
    {
        // The timer goes on firing inside such a loop, and next_ moves only after act returns:
        // without this check the same step would be run again.
        if (busy_)
            return;  // an action is still running its own event loop
        if (next_ == steps_.size()) {
            timer_.stop();
            QCoreApplication::exit(0);
            return;
        }
        const Step& step = steps_[next_];
        if (!step.ready()) {
            // The limit covers the waiting only. While act runs the polls return above, and the
            // clock starts afresh for the next step.
            if (clock_.elapsed() > kStepLimitMs)
                fail(step.what);
            return;
        }
        busy_ = true;
        const bool ok = step.act();
        busy_ = false;
        if (!ok) {
            fail(step.what);
            return;
        }
        // Advanced only after success, so a failed step is still the one named in the error.
        ++next_;
        clock_.restart();
    }
    void fail(const char* what)
    {
        timer_.stop();
        qCritical("Screenshots: no progress at \"%s\"", what);
        QCoreApplication::exit(1);
    }

    static constexpr qint64 kStepLimitMs = 20000;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool busy_ = false;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace

void RunScreenshots(QWidget* main, const QString& folder)
{
    // Creates missing parent folders as well, since saving a picture does not create any.
    QDir().mkpath(folder);
    const QDir dir(folder);
    const auto action = [main](const char* name) { return Find<QAction>(main, name); };
    const auto enabled = [action](const char* name) {
        QAction* a = action(name);
        return a && a->isEnabled();
    };
    const auto grid = [main] { return Find<QTableView>(main, "dbgrdKeysTable"); };

    // The login prompt is modal and opens while "Poveži" runs, so it is answered from its own timer.
    auto* prompt = new QTimer(main);
    prompt->setInterval(50);
    // With main as the context object the connection ends when the window is destroyed.
    QObject::connect(prompt, &QTimer::timeout, main, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != QLatin1String("TfrmModalGetPassword"))
            return;
        auto* password = Find<QLineEdit>(dialog, "medtPassword");
        auto* ok = Find<QPushButton>(dialog, "bbtnPasswordOK");
        // The field is filled before the click, so a later tick that finds the dialog still open
        // with its text does not press the button again.
        if (password && ok && password->text().isEmpty()) {
            password->setText(kDemoPassword);
            ok->click();
        }
    });
    prompt->start();

    // The lambdas capture by value because they run long after this function has returned. Windows
    // are looked up again in each step, as they open and close during the run.
    auto* script = new Script({
        {"the building's controller in the device list",
         [main] {
             auto* list = Find<QListWidget>(main, "DevListBox");
             return list && !list->findItems(QStringLiteral("45002"), Qt::MatchContains).isEmpty();
         },
         [main] {
             auto* list = Find<QListWidget>(main, "DevListBox");
             list->setCurrentItem(list->findItems(QStringLiteral("45002"), Qt::MatchContains).first());
             return true;
         }},
        {"connect", [enabled] { return enabled("actConnectUSB"); },
         [action] {
             // If the login prompt opens inside this call, trigger() returns only after the prompt
             // is answered; the prompt's timer does that while this script stands still.
             action("actConnectUSB")->trigger();
             return true;
         }},
        {"the key list after the login",
         [enabled, grid] {
             return enabled("actDisconnect") && grid() && grid()->isVisible() && grid()->model() &&
                 grid()->model()->rowCount() > 3;
         },
         [grid] {
             // Row 3 is the fourth, which is why the condition asks for more than three rows. The
             // picture belongs to the next step, at least one poll later, so the event loop can
             // show the selection first.
             grid()->selectRow(3);
             grid()->setFocus();
             return true;
         }},
        {"the main window", [] { return true; },
         [main, dir] { return Save(main, dir.filePath(QStringLiteral("main-connected.png"))); }},
        {"open the key dialog", [enabled] { return enabled("actKeysEditOwner"); },
         [action] {
             // The next step needs this call to return with the dialog still open: a dialog with
             // an event loop of its own here would keep busy_ set and never be photographed.
             action("actKeysEditOwner")->trigger();
             return true;
         }},
        {"the key dialog", [] { return VisibleTopLevel("TfrmKeyOwner") != nullptr; },
         [dir] {
             QWidget* dialog = VisibleTopLevel("TfrmKeyOwner");
             // The result is kept so that the dialog is closed even when saving failed.
             const bool saved = Save(dialog, dir.filePath(QStringLiteral("key-dialog.png")));
             dialog->close();
             return saved;
         }},
        {"open the register", [enabled] { return enabled("actRegister"); },
         [action] {
             action("actRegister")->trigger();
             return true;
         }},
        {"the controllers in the register",
         [] {
             auto* list = Find<QTableWidget>(VisibleTopLevel("TfrmRegister"), "grdControllers");
             return list && list->rowCount() > 0;
         },
         [] {
             auto* list = Find<QTableWidget>(VisibleTopLevel("TfrmRegister"), "grdControllers");
             const auto found = list->findItems(QStringLiteral("45002"), Qt::MatchContains);
             // Falls back to the first row, which exists because the condition asked for at least
             // one.
             list->selectRow(found.isEmpty() ? 0 : found.first()->row());
             return true;
         }},
        {"the controller's history",
         [] {
             auto* history = Find<QTableWidget>(VisibleTopLevel("TfrmRegister"), "grdHistory");
             return history && history->rowCount() > 0;
         },
         [dir] {
             QWidget* window = VisibleTopLevel("TfrmRegister");
             const bool saved = Save(window, dir.filePath(QStringLiteral("register.png")));
             window->close();
             return saved;
         }},
        {"open the log window", [enabled] { return enabled("actLogs"); },
         [action] {
             action("actLogs")->trigger();
             return true;
         }},
        {"the log's download under way",
         [] {
             // The Stop button serves as the sign of a running download; the step after next waits
             // for it to disappear.
             auto* stop = Find<QPushButton>(VisibleTopLevel("TfrmLogger"), "btnStopRead");
             return stop && stop->isVisible() && stop->isEnabled();
         },
         [] {
             // Far enough in that the gauge shows its numbers.
             QElapsedTimer wait;
             wait.start();
             // Running the event loop by hand keeps the download and the painting going for 1.5
             // seconds, where a plain sleep would freeze both. Script's timer fires here too and
             // is turned away by busy_.
             while (wait.elapsed() < 1500)
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
             return true;
         }},
        {"the download's progress", [] { return VisibleTopLevel("TfrmLogger") != nullptr; },
         [dir] { return Save(VisibleTopLevel("TfrmLogger"), dir.filePath(QStringLiteral("log-reading.png"))); }},
        {"the downloaded log",
         [] {
             QWidget* window = VisibleTopLevel("TfrmLogger");
             auto* stop = Find<QPushButton>(window, "btnStopRead");
             auto* grid = Find<QTableView>(window, "dbgrdLogs");
             // The button was visible two steps ago, so hidden now means that the download has
             // ended. The row count makes sure that the grid has been filled as well.
             return stop && !stop->isVisible() && grid && grid->model() && grid->model()->rowCount() > 100;
         },
         [dir] {
             QWidget* window = VisibleTopLevel("TfrmLogger");
             const bool saved = Save(window, dir.filePath(QStringLiteral("log.png")));
             window->close();
             return saved;
         }},
        {"open the archive window", [action] { return action("mniLogArchives") != nullptr; },
         [action] {
             action("mniLogArchives")->trigger();
             return true;
         }},
        {"the archived controllers",
         [] {
             auto* list = Find<QTableWidget>(VisibleTopLevel("TfrmArchives"), "dbgrdArchives");
             return list && list->rowCount() > 0;
         },
         [dir] {
             QWidget* window = VisibleTopLevel("TfrmArchives");
             // Selected before the picture, so that the window is shown with an archive chosen.
             Find<QTableWidget>(window, "dbgrdArchives")->selectRow(0);
             const bool saved = Save(window, dir.filePath(QStringLiteral("archives.png")));
             window->close();
             return saved;
         }},
    });
    // Script's constructor takes no parent, so ownership is given here: the script and its timer
    // go with the main window.
    script->setParent(main);
    script->start();
}
