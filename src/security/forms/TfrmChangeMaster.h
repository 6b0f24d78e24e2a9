#pragma once
// The master keys window: shows the masters (and, on a WiFi controller, the WiFi masters), takes
// new IDs typed or from the key at the reader, writes the three of a page in one request, reads
// them back and compares.

#include <array>
#include <memory>

#include <QDialog>

#include "protocol/Exchange.h"
#include "protocol/iButton.h"
#include "security/MasterKeys.h"
#include "session/ControllerSession.h"
#include "session/FeatureContext.h"

namespace reg {
class ProgramRegister;
}

namespace Ui {
class TfrmChangeMaster;
}

class KeyAtReader;
class KeyIdEdit;
class QPushButton;
class QTimer;
class WindowExchange;

class TfrmChangeMaster : public QDialog {
    Q_OBJECT
public:
    explicit TfrmChangeMaster(const FeatureContext& context, QWidget* parent = nullptr);
    ~TfrmChangeMaster() override;

    QTimer* tmrAutoKey() const;
    // Row 0..2 of a page.
    KeyIdEdit* row(MasterPage page, int index) const;

    // Handlers.
    void bbtnSaveMastersClick();
    void bbtnWifiSaveMastersClick();
    void btnDeleteIDClick();
    void clearClick(MasterPage page, int index);
    void fillClick(MasterPage page, int index);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    struct PageWidgets {
        QWidget* page = nullptr;
        std::array<KeyIdEdit*, 3> rows{};
        std::array<QPushButton*, 3> clear{};
        std::array<QPushButton*, 3> fill{};
        QPushButton* save = nullptr;
    };
    PageWidgets& widgets(MasterPage page) { return page == MasterPage::Masters ? masters_ : wifi_; }
    const PageWidgets& widgets(MasterPage page) const { return page == MasterPage::Masters ? masters_ : wifi_; }
    bool pageActive(MasterPage page) const;
    // Puts parts into a row; a row on a page that is not shown hands the focus on to nobody.
    void setRow(MasterPage page, int index, const KeyIdParts& parts);
    void fillPage(MasterPage page, const MasterIds& ids);
    void setFillButtons(bool enabled);
    bool readerHoldsId() const;
    void formShow();

    void keyAnswered(bool present, const KeyIdParts& parts);
    void readingFailed(ExchangeStatus status);
    void pageChanged(int index);
    void readWifiMasters();
    void save(MasterPage page);
    void failureEnding(MasterPage page);

    std::unique_ptr<Ui::TfrmChangeMaster> ui;
    ControllerSession& session_;
    reg::ProgramRegister* registry_;  // where the writes are journalled; none in some tests
    Notifier& notifier_;
    const bool factoryMode_;
    WindowExchange* exchange_;
    KeyAtReader* reader_ = nullptr;
    PageWidgets masters_;
    PageWidgets wifi_;
    bool shown_ = false;
    bool wifiRead_ = false;         // the WiFi masters have been read (or the read has failed)
    bool wifiReadPending_ = false;  // the WiFi page opened while another exchange waited
};
