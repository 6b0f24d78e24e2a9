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

}  // namespace

bool RunConnect(ControllerSession& s, const ConnectView& view)
{
    auto busy = s.busyGuard();
    Notifier& notifier = s.notifier();

    call(view.begin);
    s.clearCurrentDevice();

    auto failed = [&](ConnectFailureKind why) {
        call(view.failed, why);
        notifier.beep();
        // Done with the device: the disconnect's refresh may release it now.
        busy.release();
        s.disconnect();
        return false;
    };
    auto fail = [&](const char* text, ConnectFailureKind why) {
        notifier.message(QString::fromUtf8(text));
        return failed(why);
    };
    // The text for a lost exchange, or the one for a refused answer.
    auto failOn = [&](ExchangeStatus st, const char* lost, const char* refused) {
        return st == ExchangeStatus::Lost ? fail(lost, ConnectFailureKind::NoAnswer)
                                          : fail(refused, ConnectFailureKind::Refused);
    };

    if (!s.beginConnection())
        return failed(ConnectFailureKind::NothingSelected);
    const SessionTicket ticket = s.ticket();

    TMessageBuf ans{};
    auto exchange = [&](const TMessageBuf& request) { return s.exchange(ticket, request, ans); };

    ExchangeStatus st = exchange(BuildRequest(ZB30_LOGIN));
    if (st != ExchangeStatus::Ok)
        return failOn(st, "USB ConnectionError: E01", "USB ConnectionError: E02");

    st = exchange(BuildRequest(ZB30_GET_CONFIG_0_MESSAGE));
    if (st != ExchangeStatus::Ok)
        return failOn(st, "USB ConnectError: E03-0", "USB ConnectError: E04-0");
    const Config0Answer config0 = DecodeConfig0(ans);
    s.updateFacts([&](TConnectedDevice& d) {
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
    call(view.treeUpTo, 2);

    if (!IsAcceptedModel(s.facts().ModelName)) {
        notifier.message(kModelRefused);
        return failed(ConnectFailureKind::WrongModel);
    }

    call(view.treeUpTo, 7);
    QCoreApplication::processEvents();

    switch (s.facts().LoginState) {
    case LOGIN_RESULT_ACCESS_GRANTED:
        break;
    case LOGIN_RESULT_NEED_MASTER:
        notifier.warning(kNeedMaster);
        return failed(ConnectFailureKind::NeedMaster);
    case LOGIN_RESULT_NEED_PASSWORD:
        for (;;) {
            std::optional<QString> password = view.askPassword ? view.askPassword() : std::nullopt;
            if (!password)
                return failed(ConnectFailureKind::GaveUp);
            // Unplugged while the prompt was open.
            if (!s.currentDevice() || !s.isCurrent(ticket)) {
                WipeText(*password);
                return failed(ConnectFailureKind::NoAnswer);
            }
            // The login request carries the password; neither copy stays behind once sent.
            TMessageBuf request = BuildLoginPassword(*password);
            WipeText(*password);
            st = exchange(request);
            WipeBuffer(request);
            if (st != ExchangeStatus::Ok)
                return failOn(st, "USB ConnectError: E91", "USB ConnectError: E92");
            if (ans[2] == 0)
                break;
            if (ans[2] != 2)
                return failed(ConnectFailureKind::Refused);
            notifier.beep();
            notifier.warning(QStringLiteral("Netačna lozinka!"));
        }
        break;
    default:
        return failed(ConnectFailureKind::Refused);
    }

    call(view.loggedIn);

    st = exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE));
    if (st != ExchangeStatus::Ok)
        return failOn(st, "USB ConnectError: E05-1", "USB ConnectError: E06-1");
    const Config1Answer config1 = DecodeConfig1(ans);
    s.updateFacts([&](TConnectedDevice& d) {
        d.MasterKeyIds = config1.masterKeyIds;
        d.PasswordSet = config1.passwordSet;
        d.OperatingMode = config1.operatingMode;
        d.LockOnTime = config1.lockOnTime;
        d.ProtectivePause = config1.protectivePause;
    });
    call(view.treeUpTo, 11);

    if (s.facts().Identification.isEmpty())
        notifier.warning(kNoIdentification);

    call(view.treeUpTo, 16);
    KeyTable& table = s.keyTable();
    table.clear();
    QCoreApplication::processEvents();
    table.disableControls();
    call(view.keyReadBegins);

    const keylist::ReadOutcome read = keylist::ReadKeyList(
        [&](const TMessageBuf& request, TMessageBuf& answer) { return s.exchange(ticket, request, answer); },
        [&](int page, std::vector<KeyRow>&& rows) {
            for (KeyRow& row : rows)
                table.append(row);
            call(view.pageRead, page);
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
    call(view.keyReadEnds);
    call(view.treeUpTo, 17);

    if (s.facts().hasEventLog()) {
        call(view.treeUpTo, 18);
        if (const ExchangeStatus log = exchange(BuildRequest(ZB30_GET_LOG_STATUS)); log != ExchangeStatus::Ok)
            return failOn(log, "USB ConnectError: E33-1", "USB ConnectError: E33-1");
        const std::uint32_t total = DecodeLogStatusTotal(ans);
        s.updateFacts([&](TConnectedDevice& d) { d.TotalActivations = total; });
        call(view.treeUpTo, 20);
    }

    if (s.facts().isWifi()) {
        s.updateFacts([](TConnectedDevice& d) { d.WifiMasterKeyIds.fill(kEmptyKeyId); });
        call(view.treeUpTo, 22);
    }
    return true;
}
