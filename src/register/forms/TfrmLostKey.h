#pragma once
// Marks a key ID as lost in the register, with the day it went missing and a note. Opened from
// the key grid on its current key, or from the register window for any ID.

#include <memory>

#include <QDialog>
#include <QString>

namespace Ui {
class TfrmLostKey;
}

class Notifier;
namespace reg {
class ProgramRegister;
}

class TfrmLostKey : public QDialog {
    Q_OBJECT
public:
    // keyId empty: the operator types it.
    TfrmLostKey(reg::ProgramRegister& registry, Notifier& notifier, const QString& keyId = {},
                const QString& owner = {}, QWidget* parent = nullptr);
    ~TfrmLostKey() override;

    void btnLostOKClick();

signals:
    // The mark is in the register.
    void marked(const QString& keyId);

private:
    std::unique_ptr<Ui::TfrmLostKey> ui;
    reg::ProgramRegister& registry_;
    Notifier& notifier_;
};
