#pragma once
// The register window: every controller the program has met with its last connect and key
// count; a controller's list history, the difference between two of its lists and the journal of
// the writes into it; a search over every controller's latest list; the keys marked lost and
// where they are still active. It works with or without a connection; a list of the connected
// controller can be taken into the key table as unwritten edits.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "register/Register.h"

namespace Ui {
class TfrmRegister;
}

class ControllerSession;
class Notifier;
class QTableWidget;
namespace reg {
class ProgramRegister;
}

class TfrmRegister : public QWidget {
    Q_OBJECT
public:
    TfrmRegister(ControllerSession& session, Notifier& notifier, reg::ProgramRegister& registry,
                 QWidget* parent = nullptr);
    ~TfrmRegister() override;

    // Handlers.
    void grdControllersSelect();
    void grdHistorySelect();
    void grdJournalSelect();
    void btnLoadSnapshotClick();
    void edtRegisterSearchChange(const QString& text);
    void btnSearchMarkLostClick();
    void btnMarkLostClick();
    void btnClearLostClick();

    // Reads again all the window shows, keeping what is chosen.
    void refresh();
    // Told by the owner of the key table: true while a window of its own edits the table (a
    // list loaded then would be overwritten by that window's edit, or take it on the wrong key).
    void setTableHeld(std::function<bool()> held);
    // Draws the load button again; the holder calls it when the table is held or let go.
    void updateLoadButton();
    // Chooses the controller of this serial number in the list; false when it is not there.
    bool selectController(const QString& serial);
    QString selectedSerial() const;

signals:
    // A list from the register became the key table's unwritten edits; what to tell the operator.
    void listLoaded(const QString& text);
    // A key was marked lost from this window.
    void keyMarkedLost(const QString& keyId);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void drawState();
    void drawControllers();
    void drawHistory();
    void drawSnapshot();
    void drawJournal();
    void drawSearch();
    void drawLostKeys();
    // The snapshots chosen in the history, oldest first.
    std::vector<reg::SnapshotInfo> chosenSnapshots() const;
    // The reason the load button is off; empty when it is on.
    QString loadRefusal() const;
    void openLostKeyDialog(const QString& keyId, const QString& owner);

    std::unique_ptr<Ui::TfrmRegister> ui;
    ControllerSession& session_;
    Notifier& notifier_;
    reg::ProgramRegister& registry_;
    std::vector<reg::ControllerInfo> controllers_;
    std::vector<reg::SnapshotInfo> history_;
    std::vector<reg::JournalEntry> journal_;
    std::vector<reg::SearchHit> hits_;
    std::vector<reg::LostMark> lost_;
    std::function<bool()> tableHeld_;
    bool drawing_ = false;  // selections set by the window itself run no handler
};
