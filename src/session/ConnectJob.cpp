#include "session/ConnectJob.h"

#include <QCoreApplication>

#include "keys/KeyListReader.h"
#include "protocol/Codecs.h"
#include "protocol/DeviceModel.h"
#include "protocol/MessageBuf.h"
#include "protocol/Secrets.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"

namespace {

// An unset callback is skipped, so a caller may fill in just the parts of the view it needs.
template <class F, class... A>
void call(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}

const QString kModelRefused = QStringLiteral("Ovaj program isključivo radi administraciju uređaja ZUBO-30USB, "
                                             "ZUBO-30LOG\n   i ne može se primenjivati na drugim uređajima !!!");
const QString kNeedMaster = QStringLiteral("Učitavanje obustavljeno!\n"
                                           "Prislonite na čitač MASTER ključ zbog autorizacije pristupa!");
const QString kNoIdentification = QStringLiteral("Ne postoji IDENTIFIKACIJA uredjaja!!!\n"
                                                 "\n"
                                                 "Preporucujemo Vam da odmah upisete u uredjaj identifikaciono\n"
                                                 "ime. To moze biti npr. naziv lokacije gde je instaliran, ili slican\n"
                                                 "naziv koji bi asocirao o kojem je uredjaju rec.\n"
                                                 "\n"
                                                 "Nedostatak identifikacije nece uticati na ispravan rad uredjaja,\n"
                                                 "ali je dobra praksa imati ga...");

// One connect, step by step; each step false once the connect has failed (its text shown, the
// beep sounded, the disconnect run).
class Connect {
public:
    Connect(ControllerSession& s, const ConnectView& view) : s_(s), view_(view), busy_(s.busyGuard()) {}

    bool run()
    {
        call(view_.begin);
        s_.clearCurrentDevice();
        if (!s_.beginConnection())
            return failed(ConnectFailureKind::NothingSelected);
        ticket_ = s_.ticket();
        return openConversation() && readFacts() && logIn() && readSettings() && readKeyTable() && readLogStatus() &&
            clearWifiMasters();
    }

private:
    bool failed(ConnectFailureKind why)
    {
        call(view_.failed, why);
        s_.notifier().beep();
        // Done with the device: the disconnect's refresh may release it now.
        busy_.release();
        s_.disconnect();
        return false;
    }
    bool fail(const char* text, ConnectFailureKind why)
    {
        s_.notifier().message(QString::fromUtf8(text));
        return failed(why);
    }
    // The text for a lost exchange, or the one for a refused answer.
    bool exchange(const TMessageBuf& request, const char* lost, const char* refused)
    {
        const ExchangeStatus st = s_.exchange(ticket_, request, ans_);
        if (st == ExchangeStatus::Ok)
            return true;
        return st == ExchangeStatus::Lost ? fail(lost, ConnectFailureKind::NoAnswer)
                                          : fail(refused, ConnectFailureKind::Refused);
    }

    // The login request opens the conversation.
    bool openConversation()
    {
        return exchange(BuildRequest(ZB30_LOGIN), "USB ConnectionError: E01", "USB ConnectionError: E02");
    }

    // The controller's facts, then the model check.
    bool readFacts()
    {
        if (!exchange(BuildRequest(ZB30_GET_CONFIG_0_MESSAGE), "USB ConnectError: E03-0", "USB ConnectError: E04-0"))
            return false;
        const Config0Answer config0 = DecodeConfig0(ans_);
        s_.updateFacts([&](TConnectedDevice& d) {
            const TConnectedDevice kept = d;  // the WiFi masters stay as they were
            d = TConnectedDevice{};
            d.WifiMasterKeyIds = kept.WifiMasterKeyIds;
            d.ModelName = config0.modelName;
            d.SerialNumber = config0.serialNumber;
            d.VersionByte = config0.versionByte;
            d.VersionText = VersionText(config0.versionByte);
            d.MaxKeys = QString::number(config0.maxKeys);
            d.Identification = config0.identification;
            d.LoginState = config0.loginState;
        });
        call(view_.treeUpTo, 2);

        if (!IsAcceptedModel(s_.facts().ModelName)) {
            s_.notifier().message(kModelRefused);
            return failed(ConnectFailureKind::WrongModel);
        }
        call(view_.treeUpTo, 7);
        QCoreApplication::processEvents();
        return true;
    }

    // By the login state: in at once, a master key wanted, or the password loop.
    bool logIn()
    {
        switch (s_.facts().LoginState) {
        case LOGIN_RESULT_ACCESS_GRANTED:
            break;
        case LOGIN_RESULT_NEED_MASTER:
            s_.notifier().warning(kNeedMaster);
            return failed(ConnectFailureKind::NeedMaster);
        case LOGIN_RESULT_NEED_PASSWORD:
            if (!askPasswordUntilAccepted())
                return false;
            break;
        default:
            return failed(ConnectFailureKind::Refused);
        }
        call(view_.loggedIn);
        return true;
    }

    bool askPasswordUntilAccepted()
    {
        for (;;) {
            std::optional<QString> password = view_.askPassword ? view_.askPassword() : std::nullopt;
            if (!password)
                return failed(ConnectFailureKind::GaveUp);
            // Unplugged while the prompt was open.
            if (!s_.currentDevice() || !s_.isCurrent(ticket_)) {
                WipeText(*password);
                return failed(ConnectFailureKind::NoAnswer);
            }
            // The login request carries the password; neither copy stays behind once sent.
            TMessageBuf request = BuildLoginPassword(*password);
            WipeText(*password);
            const bool answered = exchange(request, "USB ConnectError: E91", "USB ConnectError: E92");
            WipeBuffer(request);
            if (!answered)
                return false;
            if (ans_[2] == 0)
                return true;
            if (ans_[2] != 2)
                return failed(ConnectFailureKind::Refused);
            s_.notifier().beep();
            s_.notifier().warning(QStringLiteral("Netačna lozinka!"));
        }
    }

    // Masters, password flag and operating settings; a missing identification is only pointed out.
    bool readSettings()
    {
        if (!exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), "USB ConnectError: E05-1", "USB ConnectError: E06-1"))
            return false;
        const Config1Answer config1 = DecodeConfig1(ans_);
        s_.updateFacts([&](TConnectedDevice& d) {
            d.MasterKeyIds = config1.masterKeyIds;
            d.PasswordSet = config1.passwordSet;
            d.OperatingMode = config1.operatingMode;
            d.LockOnTime = config1.lockOnTime;
            d.ProtectivePause = config1.protectivePause;
        });
        call(view_.treeUpTo, 11);

        if (s_.facts().Identification.isEmpty())
            s_.notifier().warning(kNoIdentification);
        call(view_.treeUpTo, 16);
        return true;
    }

    // The whole key table, 704 block reads run back to back as one job.
    bool readKeyTable()
    {
        KeyTable& table = s_.keyTable();
        table.clear();
        // The emptied grid is painted in the job's wait, beside the device's first answers.
        table.disableControls();
        call(view_.keyReadBegins);

        std::vector<KeyRow> inSlotOrder;
        const keylist::ReadOutcome read =
            keylist::ReadKeyList(s_.jobRunner(ticket_), [&](int page, std::vector<KeyRow>&& rows) {
                for (KeyRow& row : rows) {
                    table.append(row);
                    inSlotOrder.push_back(std::move(row));
                }
                call(view_.pageRead, page);
            });
        if (!read.ok) {
            switch (read.table) {
            case keylist::ReadTable::Keys:
                return fail("USB ConnectError: E07", ConnectFailureKind::NoAnswer);
            case keylist::ReadTable::Owners:
                return fail("USB ConnectError: E08", ConnectFailureKind::NoAnswer);
            case keylist::ReadTable::Timers:
                return fail("USB ConnectError: E09", ConnectFailureKind::NoAnswer);
            }
        }
        table.enableControls();
        table.holdCurrentRows();  // what the operator's edits are compared with
        call(view_.keyReadEnds);
        call(view_.keysRead, inSlotOrder);
        call(view_.treeUpTo, 17);
        return true;
    }

    // The models with a log: its status.
    bool readLogStatus()
    {
        if (!s_.facts().hasEventLog())
            return true;
        call(view_.treeUpTo, 18);
        if (!exchange(BuildRequest(ZB30_GET_LOG_STATUS), "USB ConnectError: E33-1", "USB ConnectError: E33-1"))
            return false;
        const std::uint32_t total = DecodeLogStatusTotal(ans_);
        s_.updateFacts([&](TConnectedDevice& d) { d.TotalActivations = total; });
        call(view_.treeUpTo, 20);
        return true;
    }

    // The WiFi model: its masters are not read while connecting.
    bool clearWifiMasters()
    {
        if (!s_.facts().isWifi())
            return true;
        s_.updateFacts([](TConnectedDevice& d) { d.WifiMasterKeyIds.fill(kEmptyKeyId); });
        call(view_.treeUpTo, 22);
        return true;
    }

    ControllerSession& s_;
    const ConnectView& view_;
    ControllerSession::BusyGuard busy_;
    SessionTicket ticket_;
    TMessageBuf ans_{};
};

}  // namespace

bool RunConnect(ControllerSession& s, const ConnectView& view)
{
    return Connect(s, view).run();
}
