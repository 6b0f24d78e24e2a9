#pragma once
// The key dialog: adds a key (typed, or read at the controller's reader) or changes the owner,
// flat number and lock on-time of the current row, in the session's key table. Top-level; its
// opener keeps the main window disabled while it exists.

#include <memory>

#include <QDialog>

#include "keys/KeyTable.h"
#include "protocol/Exchange.h"
#include "protocol/iButton.h"
#include "session/ControllerSession.h"

namespace Ui {
class TfrmKeyOwner;
}

class QTimer;
class KeyAtReader;
class KeyIdEdit;
class Notifier;
class TfrmiButtonExplane;
class WindowExchange;

class TfrmKeyOwner : public QDialog {
    Q_OBJECT
public:
    // Deletes itself when closed. help may be null.
    TfrmKeyOwner(ControllerSession& session, Notifier& notifier, TfrmiButtonExplane* help, bool editMode);
    ~TfrmKeyOwner() override;

    bool editMode() const { return editMode_; }
    KeyIdEdit* keyIdEdit() const;

    // Edit mode: shows the row's values; the ID cannot be changed.
    void FillFromRow(const KeyRow& row);

    // Handlers.
    void bbtnKeyOwnerOKClick();
    void btnKeyOwnerCancelClick();
    void bbtnIDhelpClick();
    void btnDeleteIDClick();
    void btnDeleteGroupClick();
    void btnDeleteOwnerClick();
    void rgrpSpecTimerClick();

    // tmrAutoKey: polls the reader every 300 ms while an add dialog is shown.
    QTimer* tmrAutoKey() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    bool timerChoiceShown() const;
    // The lock on-time of the dialog's choice, for a firmware that stores one.
    qint32 chosenTimer() const;
    void commitNumberBoxes();
    void acceptAdd();
    void acceptEdit();

    void keyAnswered(bool present, const KeyIdParts& parts);
    void readingFailed(ExchangeStatus status);

    std::unique_ptr<Ui::TfrmKeyOwner> ui;
    ControllerSession& session_;
    Notifier& notifier_;
    TfrmiButtonExplane* help_;
    WindowExchange* exchange_;
    KeyAtReader* reader_ = nullptr;
    bool editMode_;
    bool firstKeySeen_ = false;
};
