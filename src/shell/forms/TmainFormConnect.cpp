#include "shell/forms/TmainForm.h"

#include <algorithm>
#include <array>
#include <memory>

#include <QAction>
#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

#include "keys/KeyTable.h"
#include "protocol/iButton.h"
#include "protocol/Codecs.h"
#include "protocol/MessageBuf.h"
#include "session/Notifier.h"
#include "shell/SummaryTree.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "ui_TmainForm.h"

namespace {

constexpr int kAnswerTimeoutMs = 200;
constexpr int kKeyPages = 64;
constexpr int kSlotsPerPage = 16;
constexpr int kMaxFlatNumber = 250;


// The login request carries the password; clear it once sent so no copy stays on the stack.
void wipe(TMessageBuf& buf)
{
    volatile std::uint8_t* p = buf.data();
    for (std::size_t i = 0; i < buf.size(); ++i)
        p[i] = 0;
}

void wipe(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

// The summary tree as the connect builds it, line by line under each parent.
class TreeBuilder {
public:
    explicit TreeBuilder(QTreeWidget* tree) : tree_(tree) {}

    void add(int first, int last, const SummaryTree::Facts& facts)
    {
        for (int line = first; line <= last; ++line) {
            const int parent = SummaryTree::ParentLine(line);
            QTreeWidgetItem* parentItem = parent >= 0 ? items_[parent] : nullptr;
            auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree_);
            item->setText(0, SummaryTree::LineText(line, facts));
            items_[line] = item;
        }
        tree_->expandAll();
    }

private:
    QTreeWidget* tree_;
    std::array<QTreeWidgetItem*, SummaryTree::kLineCount> items_{};
};

}  // namespace

void TmainForm::actConnectUSBExecute()
{
    beginBusy();
    Ui::TmainForm* f = form();
    TConnectedDevice& dev = app().ConnectedDevice;

    setEnabled(false);
    f->TreeView->clear();
    f->Gauge->setValue(0);
    f->actConnectUSB->setEnabled(false);
    f->actConnectWiFi->setEnabled(false);
    setWindowTitle(QStringLiteral("ZUBO-30 Device Menagement"));
    CurrentDevice = nullptr;

    bool displaySuspended = false;
    // Cleared when the key read ends, so a late gauge update cannot outlive it.
    const auto reading = std::make_shared<bool>(true);
    auto failed = [&] {
        *reading = false;
        if (displaySuspended)
            cdsKeysTable->enableControls();
        notifier().beep();
        // Done with the device: the disconnect's own refresh may release it now, not after.
        endBusy();
        actDisconnectExecute();
        setEnabled(true);
    };

    const QList<QListWidgetItem*> selected = f->DevListBox->selectedItems();
    if (f->DevListBox->count() == 0 || selected.isEmpty()) {
        failed();
        return;
    }
    CurrentDevice = listDevice(f->DevListBox->row(selected.first()));
    if (!CurrentDevice) {
        failed();
        return;
    }
    CurrentDevicePath = CurrentDevice->info().path;
    // A device list refresh deletes the device objects; never talk to a deleted one.
    const QPointer<HidDevice> device = CurrentDevice;

    TMessageBuf req{};
    TMessageBuf ans{};
    auto exchange = [&](const TMessageBuf& request) {
        if (!device || CurrentDevice != device)
            return false;
        ans.fill(0);
        return SendReceiveMessage(CurrentDevice, request, ans, kAnswerTimeoutMs);
    };
    // A failed exchange or refused answer: the numbered text, then the failed ending.
    auto fail = [&](const char* text) {
        notifier().message(QString::fromUtf8(text));
        failed();
    };

    req = BuildRequest(ZB30_LOGIN);
    if (!exchange(req))
        return fail("USB ConnectionError: E01");
    if (!AnswerHeaderMatches(ans, ZB30_LOGIN))
        return fail("USB ConnectionError: E02");

    req = BuildRequest(ZB30_GET_CONFIG_0_MESSAGE);
    if (!exchange(req))
        return fail("USB ConnectError: E03-0");
    if (!AnswerHeaderMatches(ans, ZB30_GET_CONFIG_0_MESSAGE))
        return fail("USB ConnectError: E04-0");
    const Config0Answer config0 = DecodeConfig0(ans);
    dev.ModelName = config0.modelName;
    dev.SerialNumber = config0.serialNumber;
    dev.VersionByte = config0.versionByte;
    dev.VersionText = VersionText(config0.versionByte);
    dev.MaxKeys = QString::number(config0.maxKeys);
    dev.Identification = config0.identification;
    dev.LoginState = config0.loginState;

    SummaryTree::Facts facts;
    facts.modelName = dev.ModelName;
    facts.maxKeys = dev.MaxKeys;
    facts.versionText = dev.VersionText;
    facts.serialNumber = dev.SerialNumber;
    facts.identification = dev.Identification;
    TreeBuilder tree(f->TreeView);
    tree.add(0, 2, facts);

    if (!IsAcceptedModel(dev.ModelName)) {
        notifier().message(QStringLiteral("Ovaj program isključivo radi administraciju uređaja ZUBO-30USB, "
                                          "ZUBO-30LOG\n   i ne može se primenjivati na drugim uređajima !!!"));
        failed();
        return;
    }

    tree.add(3, 7, facts);
    QCoreApplication::processEvents();

    switch (dev.LoginState) {
    case LOGIN_RESULT_ACCESS_GRANTED:
        break;
    case LOGIN_RESULT_NEED_MASTER:
        notifier().warning(QStringLiteral("Učitavanje obustavljeno!\n"
                                          "Prislonite na čitač MASTER ključ zbog autorizacije pristupa!"));
        failed();
        return;
    case LOGIN_RESULT_NEED_PASSWORD:
        for (;;) {
            if (!frmModalGetPassword
                || frmModalGetPassword->ShowModalPrompt(this) != TfrmModalGetPassword::kResultOk) {
                failed();
                return;
            }
            QString password = frmModalGetPassword->takePassword();
            if (!CurrentDevice) {
                wipe(password);
                failed();
                return;
            }
            req = BuildLoginPassword(password);
            wipe(password);
            const bool sent = exchange(req);
            wipe(req);
            if (!sent)
                return fail("USB ConnectError: E91");
            if (!AnswerHeaderMatches(ans, ZB30_LOGIN_PASSWORD))
                return fail("USB ConnectError: E92");
            if (ans[2] == 0)
                break;
            if (ans[2] != 2) {
                failed();
                return;
            }
            notifier().beep();
            notifier().warning(QStringLiteral("Netačna lozinka!"));
        }
        break;
    default:
        failed();
        return;
    }

    f->Memo1->hide();
    f->dbgrdKeysTable->show();

    req = BuildRequest(ZB30_GET_CONFIG_1_MESSAGE);
    if (!exchange(req))
        return fail("USB ConnectError: E05-1");
    if (!AnswerHeaderMatches(ans, ZB30_GET_CONFIG_1_MESSAGE))
        return fail("USB ConnectError: E06-1");
    const Config1Answer config1 = DecodeConfig1(ans);
    dev.MasterKeyIds = config1.masterKeyIds;
    dev.OperatingMode = config1.operatingMode;
    dev.LockOnTime = config1.lockOnTime;
    dev.ProtectivePause = config1.protectivePause;
    facts.masterKeyIds = dev.MasterKeyIds;
    facts.passwordSet = config1.passwordSet;
    facts.operatingMode = dev.OperatingMode;
    facts.lockOnTime = dev.LockOnTime;
    facts.protectivePause = dev.ProtectivePause;
    tree.add(8, 11, facts);

    if (dev.Identification.isEmpty()) {
        notifier().warning(QStringLiteral("Ne postoji IDENTIFIKACIJA uredjaja!!!\n"
                                          "\n"
                                          "Preporucujemo Vam da odmah upisete u uredjaj identifikaciono\n"
                                          "ime. To moze biti npr. naziv lokacije gde je instaliran, ili slican\n"
                                          "naziv koji bi asocirao o kojem je uredjaju rec.\n"
                                          "\n"
                                          "Nedostatak identifikacije nece uticati na ispravan rad uredjaja,\n"
                                          "ali je dobra praksa imati ga..."));
    }

    tree.add(12, 16, facts);
    FormResize();
    cdsKeysTable->clear();
    QCoreApplication::processEvents();
    cdsKeysTable->disableControls();
    displaySuspended = true;
    f->dbgrdKeysTable->setColumnHidden(int(KeyField::Timer), true);

    // Every page is read whatever MaxKeys says: the capacity is for display only.
    for (int page = 0; page < kKeyPages; ++page) {
        const int firstSlot = page * kSlotsPerPage;
        std::array<QString, kSlotsPerPage> ids;
        std::array<OwnerRecord, kSlotsPerPage> owners;
        for (int half = 0; half < 2; ++half) {
            if (!exchange(BuildBlockRead(ZB30_READ_KEYS, std::uint16_t(firstSlot + 8 * half))))
                return fail("USB ConnectError: E07");
            const std::array<QString, 8> block = DecodeKeysBlock(ans);
            std::copy(block.begin(), block.end(), ids.begin() + 8 * half);
        }
        for (int pair = 0; pair < kSlotsPerPage / 2; ++pair) {
            if (!exchange(BuildBlockRead(ZB30_READ_OWNERS, std::uint16_t(firstSlot + 2 * pair))))
                return fail("USB ConnectError: E08");
            const std::array<OwnerRecord, 2> block = DecodeOwnersBlock(ans);
            owners[2 * pair] = block[0];
            owners[2 * pair + 1] = block[1];
        }
        if (!exchange(BuildBlockRead(ZB30_READ_TIMERS, std::uint16_t(firstSlot))))
            return fail("USB ConnectError: E09");
        const std::array<std::uint32_t, 16> timers = DecodeTimersBlock(ans);

        for (int i = 0; i < kSlotsPerPage; ++i) {
            if (ids[i] == kEmptyKeyId)
                continue;
            const UnmarkedKeyId unmarked = UnmarkInactive(ids[i]);
            KeyRow row;
            row.KeyID = unmarked.keyId;
            row.Owner = owners[i].name;
            row.Group = owners[i].group > kMaxFlatNumber ? 0 : int(owners[i].group);
            row.Status = unmarked.active ? kStatusActive : QString();
            row.Timer = static_cast<qint32>(timers[i]);
            cdsKeysTable->append(row);
        }
        // The progress bar repaints synchronously on every change of its value. Handed to the
        // next exchange's wait, the painting overlaps the controller's answer time.
        const int progress = 100 * page / kKeyPages;
        if (page == kKeyPages - 1) {
            f->Gauge->setValue(progress);
            QCoreApplication::processEvents();
        } else {
            QCoreApplication::processEvents();
            QMetaObject::invokeMethod(
                f->Gauge,
                [gauge = f->Gauge, reading, progress] {
                    if (*reading)
                        gauge->setValue(progress);
                },
                Qt::QueuedConnection);
        }
    }
    *reading = false;

    cdsKeysTable->enableControls();
    displaySuspended = false;
    f->Gauge->setValue(0);
    facts.keyCount = cdsKeysTable->count();
    tree.add(17, 17, facts);

    const bool hasLog = ModelHasEventLog(dev.ModelName);
    if (hasLog) {
        tree.add(18, 18, facts);
        req = BuildRequest(ZB30_GET_LOG_STATUS);
        if (!exchange(req) || !AnswerHeaderMatches(ans, ZB30_GET_LOG_STATUS))
            return fail("USB ConnectError: E33-1");
        facts.totalActivations = DecodeLogStatusTotal(ans);
        tree.add(19, 20, facts);
    }

    if (IsWifiModel(dev.ModelName)) {
        dev.WifiMasterKeyIds.fill(kEmptyKeyId);
        facts.wifiMasterKeyIds = dev.WifiMasterKeyIds;
        tree.add(21, 22, facts);
    }

    setEnabled(true);
    f->actDisconnect->setEnabled(true);
    f->bbtnRefresh->setEnabled(false);
    f->actSettings->setEnabled(true);
    f->actChangeIdentification->setEnabled(true);
    f->actChangeMasters->setEnabled(true);
    f->actChangePassword->setEnabled(true);
    f->actLogs->setEnabled(hasLog);
    f->actKeysAddNew->setEnabled(true);
    const bool hasKeys = !cdsKeysTable->isEmpty();
    f->actKeysEditOwner->setEnabled(hasKeys);
    f->actKeysDeleteOne->setEnabled(hasKeys);
    f->actKeysDeleteAll->setEnabled(hasKeys);
    f->actKeyChangeStatus->setEnabled(hasKeys);
    f->actFileImport->setEnabled(true);
    f->actFileExport->setEnabled(true);
    cdsKeysTable->first();
    FormResize();
    f->dbgrdKeysTable->updateGeometry();
    updateGeometry();
    notifier().beep();
    endBusy();
}
