#pragma once
// The key dialog: adds a key (typed, or read at the controller's reader) or changes the owner,
// flat number and lock on-time of the current row. Top-level; the main window stays disabled
// while it exists.

#include <memory>

#include <QDialog>
#include <QPointer>

#include "keys/KeyTable.h"

namespace Ui {
class TfrmKeyOwner;
}

class QTimer;
class TmainForm;
class KeyIdEdit;

class TfrmKeyOwner : public QDialog {
    Q_OBJECT
public:
    // Disables mainForm until the dialog is destroyed. Deletes itself when closed.
    TfrmKeyOwner(TmainForm* mainForm, bool editMode);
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
    void tmrAutoKeyTimer();

    QTimer* tmrAutoKey = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool timerChoiceShown() const;
    // The lock on-time of the dialog's choice, for a firmware that stores one.
    qint32 chosenTimer() const;
    void commitNumberBoxes();
    void acceptAdd();
    void acceptEdit();

    std::unique_ptr<Ui::TfrmKeyOwner> ui;
    QPointer<TmainForm> mainForm_;
    bool editMode_;
    bool firstKeySeen_ = false;
    bool exchanging_ = false;
    bool closePending_ = false;
};
