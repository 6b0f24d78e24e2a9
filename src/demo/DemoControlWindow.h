#pragma once
// The demo's own window beside the main window: plug and unplug simulated controllers, change
// their model, login state and password, hold a key (a master too) at the reader, lock the first
// master as the factory does, add events to the log, let the clock drift, break the next exchange
// and slow the bus down.

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "sim/SimHid.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;

class DemoControlWindow : public QWidget {
public:
    explicit DemoControlWindow(SimHidController& hid, QWidget* parent = nullptr);

    // Adds a controller to the list; plugged at once unless told otherwise. An empty product
    // string means the controller's model name at the time of plugging.
    void addController(std::shared_ptr<SimController> controller, bool plugged = true,
                       const QString& productString = {});
    // A line above everything else, e.g. the password a demo controller asks for.
    void setHint(const QString& text);
    // Places this window and the main window so that this one leaves the main window's title
    // bar and grid free (call once both are shown; it places them again once the window
    // manager has framed them); on a small screen this window becomes one scrolling column.
    void placeBeside(QWidget* mainWindow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Unit {
        std::shared_ptr<SimController> controller;  // null: a HID device that is no controller
        QString product;
        QString path;  // empty while unplugged
    };

    void useOneColumn();
    void placedWith(const QSize& mainFrame, const QSize& ownFrame);
    Unit* current();
    void plugUnit(Unit& unit);
    void refresh();
    void loadSelected();
    void fillReaderKeys();

    void plugClicked();
    void unplugClicked();
    void newClicked();
    void decoyClicked();
    void modelEdited(const QString& text);
    void firmwareChosen(int index);
    void loginStateChosen(int index);
    void setPasswordClicked();
    void holdKeyClicked();
    void removeKeyClicked();
    void passageClicked();
    void injectClicked();
    void clearFaultsClicked();
    // --- event ring
    void addEventsClicked();
    void shortEventAnswerClicked();
    void overlongEventCountClicked();
    // The controller's clock: how far it runs ahead of the PC, or no date at all.
    void clockOffsetChosen(int seconds);
    void clockInvalidClicked();
    void refreshClock(const SimController& c);

    // --- masters ---
    void refreshMasters(const SimController& c);
    void masterLockToggled();

    // --- USB timing ---
    void latencyChosen();

    SimHidController& hid_;
    std::vector<Unit> units_;
    bool loading_ = false;
    int nextSerial_ = 45010;

    QPointer<QWidget> mainWindow_;
    QSize usedMainFrame_, usedOwnFrame_;  // the frames the windows were last placed with
    QBoxLayout* columns_ = nullptr;       // the two columns of controls, side by side
    QScrollArea* scroll_ = nullptr;       // set once the window is one column
    QLabel* lblHint_;
    QListWidget* lstControllers_;
    QPushButton* btnPlug_;
    QPushButton* btnUnplug_;
    QComboBox* cmbNewModel_;
    QComboBox* cmbNewProduct_;
    QComboBox* cmbDecoy_;
    QComboBox* cmbModel_;
    QComboBox* cmbFirmware_;
    QComboBox* cmbLoginState_;
    QLineEdit* edtPassword_;
    QLabel* lblPassword_;
    QLabel* lblFacts_;
    QComboBox* cmbReaderKey_;
    QLabel* lblHeldKey_;
    QPushButton* btnPassage_;
    QComboBox* cmbFaultKind_;
    QComboBox* cmbFaultCommand_;
    QSpinBox* sedtFaultTimes_;
    QLabel* lblFaults_;
    QSpinBox* sedtLatency_;
    QCheckBox* chkInstantAnswers_;
    QLabel* lblMasterLogin_;
    // --- event ring
    QWidget* gbxEvents_;
    QSpinBox* sedtAddEvents_;
    QSpinBox* sedtClockOffset_;
    QPushButton* btnClockInvalid_;
    QLabel* lblClock_;
    QTimer* tmrRefresh_;

    // --- masters ---
    QLabel* lblMasters_;
    QCheckBox* chkFirstMasterLocked_;
    QCheckBox* chkFirstWifiMasterLocked_;
};
