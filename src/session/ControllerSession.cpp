#include "session/ControllerSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "protocol/Codecs.h"
#include "protocol/DeviceModel.h"
#include "protocol/HidDevice.h"
#include "protocol/TcpLink.h"
#include "protocol/Trace.h"
#include "protocol/UsbLink.h"
#include "session/Notifier.h"

namespace {

constexpr int kDefaultTimeoutMs = 200;

const char* JobEndName(JobEnd end)
{
    switch (end) {
    case JobEnd::Done:
        return "done";
    case JobEnd::Lost:
        return "lost";
    case JobEnd::Refused:
        return "refused by the header rule";
    case JobEnd::Rejected:
        return "rejected by the job's check";
    case JobEnd::Cancelled:
        return "cancelled";
    }
    return "?";
}

}  // namespace

ControllerSession::ControllerSession(HidController* hid, Notifier* notifier, QObject* parent)
    : QObject(parent),
      hid_(hid),
      notifier_(notifier)
{
    usb_ = new UsbLink([this](const QString& text) { notifier_->message(text); }, this);
    usb_->setObjectName(QStringLiteral("usbLink"));
    tcp_ = new TcpLink(this);
    tcp_->setObjectName(QStringLiteral("tcpLink"));
    keys_ = new KeyTable(this);
    keys_->setObjectName(QStringLiteral("cdsKeysTable"));
    if (hid_)
        connect(hid_, &HidController::deviceChange, this, &ControllerSession::refreshDeviceList);
}

ControllerSession::~ControllerSession()
{
    current_ = nullptr;
    devices_.clear();
}

// ---------------------------------------------------------------------------------------------
// Device list

QString ControllerSession::DisplayText(const QString& product, const QString& serial, const QString& identification)
{
    return product + QStringLiteral("   [SN: ") + serial + QStringLiteral("]   [ID: ") + identification +
        QStringLiteral("]");
}

void ControllerSession::selectRow(int row)
{
    selected_ = row >= 0 && row < deviceCount() ? row : -1;
}

void ControllerSession::setSelected(int row)
{
    selectRow(row);
    emit selectedRowChanged(selected_);
}

void ControllerSession::setDeviceText(int row, const QString& text)
{
    devices_[std::size_t(row)].text = text;
    emit deviceTextChanged(row);
}

int ControllerSession::rowOfPath(const QString& path) const
{
    for (int row = 0; row < deviceCount(); ++row)
        if (devices_[std::size_t(row)].info.path == path)
            return row;
    return -1;
}

void ControllerSession::refreshDeviceList()
{
    if (busy()) {
        // A refresh now would release the device an exchange is waiting on.
        qCDebug(lcDevices, "%s refresh held back until the running job ends", trace::Stamp().constData());
        refreshPending_ = true;
        return;
    }
    runRefresh();
}

void ControllerSession::runRefresh()
{
    refreshPending_ = false;
    BusyGuard guard(this);

    // Devices still listed stay open: opening them again gains nothing, and a controller that is
    // being unplugged is best not opened at all.
    const bool wasConnected = current_ != nullptr;
    current_ = nullptr;
    std::vector<ListedDevice> previous = std::move(devices_);
    devices_.clear();
    const QList<HidDeviceInfo> infos = hid_ ? hid_->enumerate() : QList<HidDeviceInfo>();
    qCDebug(lcDevices, "%s refresh: %d HID devices", trace::Stamp().constData(), int(infos.size()));
    for (const HidDeviceInfo& info : infos) {
        if (!IsListedProduct(info.productString)) {
            qCDebug(lcDevices, "%s   %s \"%s\": passed over", trace::Stamp().constData(),
                    info.path.toUtf8().constData(), info.productString.toUtf8().constData());
            continue;
        }
        ListedDevice item;
        item.info = info;
        item.text = info.productString;
        for (ListedDevice& old : previous)
            if (old.device && old.info.path == info.path) {
                item.device = std::move(old.device);
                break;
            }
        const bool kept = item.device != nullptr;
        if (!item.device && hid_) {
            item.device = hid_->open(info);
            if (item.device)
                usb_->attach(item.device.get());
        }
        qCDebug(lcDevices, "%s   %s \"%s\": listed, %s", trace::Stamp().constData(), info.path.toUtf8().constData(),
                info.productString.toUtf8().constData(),
                kept ? "kept open" : (item.device ? "opened" : "could not be opened"));
        devices_.push_back(std::move(item));
    }
    for (const ListedDevice& old : previous)
        if (old.device)
            qCDebug(lcDevices, "%s   %s released", trace::Stamp().constData(), old.info.path.toUtf8().constData());
    previous.clear();  // released
    selected_ = -1;
    int connectedRow = -1;
    if (wasConnected) {
        connectedRow = rowOfPath(currentPath_);
        if (connectedRow >= 0 && devices_[std::size_t(connectedRow)].device)
            current_ = devices_[std::size_t(connectedRow)].device.get();
        else
            connectedRow = -1;
        qCDebug(lcDevices, "%s the connected controller %s is %s", trace::Stamp().constData(),
                currentPath_.toUtf8().constData(), connectedRow >= 0 ? "still listed" : "gone");
    }
    emit deviceListChanged();

    QCoreApplication::processEvents();
    waitMs(100);
    QCoreApplication::processEvents();

    if (devices_.empty()) {
        if (wasConnected) {
            guard.release();
            disconnect();
        } else {
            emit refreshEnded(true);
        }
        return;
    }
    if (wasConnected) {
        if (connectedRow >= 0) {
            setSelected(connectedRow);
            setDeviceText(connectedRow,
                          DisplayText(devices_[std::size_t(connectedRow)].info.productString, facts_.SerialNumber,
                                      facts_.Identification));
            emit refreshEnded(false);
        } else {
            // The connected controller was unplugged. The disconnect's own refresh queries the
            // rest and selects the first.
            guard.release();
            disconnect();
        }
        return;
    }
    queryListedDevices();
}

void ControllerSession::queryListedDevices()
{
    setSelected(-1);
    for (int row = 0; row < deviceCount(); ++row) {
        current_ = devices_[std::size_t(row)].device.get();
        TMessageBuf answer{};
        const char* failure = nullptr;
        ExchangeStatus st = exchange(BuildRequest(ZB30_LOGIN), answer, FindCommand(ZB30_LOGIN)->listingTimeoutMs);
        if (st != ExchangeStatus::Ok) {
            failure = st == ExchangeStatus::Lost ? "EnumError: E01" : "EnumError: E02";
        } else {
            st = exchange(BuildRequest(ZB30_GET_CONFIG_0_MESSAGE), answer,
                          FindCommand(ZB30_GET_CONFIG_0_MESSAGE)->listingTimeoutMs);
            if (st != ExchangeStatus::Ok)
                failure = st == ExchangeStatus::Lost ? "EnumError: E03" : "EnumError: E04";
        }
        current_ = nullptr;
        if (failure) {
            qCDebug(lcDevices, "%s   %s: %s, the listing ends here", trace::Stamp().constData(),
                    devices_[std::size_t(row)].info.path.toUtf8().constData(), failure);
            notifier_->message(QString::fromLatin1(failure));
            emit refreshEnded(false);  // the rest keep their product string, nothing selected
            return;
        }
        const Config0Answer config = DecodeConfig0(answer);
        qCDebug(lcDevices, "%s   %s: SN \"%s\", ID \"%s\"", trace::Stamp().constData(),
                devices_[std::size_t(row)].info.path.toUtf8().constData(), config.serialNumber.toUtf8().constData(),
                config.identification.toUtf8().constData());
        setDeviceText(
            row,
            DisplayText(devices_[std::size_t(row)].info.productString, config.serialNumber, config.identification));
    }
    if (deviceCount() > 0)
        setSelected(0);
    emit refreshEnded(true);
}

// ---------------------------------------------------------------------------------------------
// The device in use

bool ControllerSession::linkAvailable() const
{
    return current_ != nullptr || tcp_->connected();
}

void ControllerSession::clearCurrentDevice()
{
    if (current_)
        qCDebug(lcSession, "%s no device in use", trace::Stamp().constData());
    current_ = nullptr;
}

bool ControllerSession::beginConnection()
{
    if (selected_ < 0 || selected_ >= deviceCount()) {
        qCDebug(lcSession, "%s connect: no item selected", trace::Stamp().constData());
        return false;
    }
    HidDevice* device = devices_[std::size_t(selected_)].device.get();
    if (!device) {
        qCDebug(lcSession, "%s connect: %s is not open", trace::Stamp().constData(),
                devices_[std::size_t(selected_)].info.path.toUtf8().constData());
        return false;
    }
    current_ = device;
    currentPath_ = devices_[std::size_t(selected_)].info.path;
    connectionId_ = nextConnectionId_++;
    qCDebug(lcSession, "%s connection %llu begins: %s", trace::Stamp().constData(),
            static_cast<unsigned long long>(connectionId_), currentPath_.toUtf8().constData());
    // The reconnect after a factory write: the window that wrote goes on with this connection.
    if (reconnectFrom_ != 0 && currentPath_ == reconnectPath_)
        successor_ = {reconnectFrom_, connectionId_};
    reconnectFrom_ = 0;
    reconnectPath_.clear();
    return true;
}

void ControllerSession::updateFacts(const std::function<void(TConnectedDevice&)>& change)
{
    const QString serial = facts_.SerialNumber;
    const QString identification = facts_.Identification;
    change(facts_);
    // The connected controller's item shows the facts read at connect, not a new query.
    if (current_ && (facts_.SerialNumber != serial || facts_.Identification != identification)) {
        const int row = rowOfPath(currentPath_);
        if (row >= 0 && devices_[std::size_t(row)].device.get() == current_)
            setDeviceText(
                row,
                DisplayText(devices_[std::size_t(row)].info.productString, facts_.SerialNumber, facts_.Identification));
    }
    emit factsChanged();
}

// ---------------------------------------------------------------------------------------------
// Exchanges

LinkKind ControllerSession::linkFor(std::uint8_t command) const
{
    if (current_)
        return LinkKind::Usb;
    const CommandInfo* info = FindCommand(command);
    return info && info->tcpSendLen > 0 ? LinkKind::Tcp : LinkKind::Usb;
}

ExchangeStatus ControllerSession::exchange(const TMessageBuf& request, TMessageBuf& answer, int timeoutMs)
{
    answer.fill(0);
    const CommandInfo* info = FindCommand(request[0]);
    if (!info)
        return ExchangeStatus::Lost;
    bool ok = false;
    if (linkFor(request[0]) == LinkKind::Tcp) {
        ok = tcp_->SendReceiveMessageTCP(request, request[1], answer, info->tcpRecvLen);
    } else {
        if (!current_) {
            qCDebug(lcSession, "%s %s not sent: no device in use", trace::Stamp().constData(),
                    trace::CommandName(request[0]).constData());
            return ExchangeStatus::Lost;
        }
        int timeout = timeoutMs > 0 ? timeoutMs : info->usbTimeoutMs;
        if (timeout <= 0)
            timeout = kDefaultTimeoutMs;
        // A refresh inside the wait would release the device being waited on.
        BusyGuard guard(this);
        ok = usb_->SendReceiveMessage(current_, request, answer, timeout);
    }
    if (!ok)
        return ExchangeStatus::Lost;
    if (info->rawAnswer)
        return ExchangeStatus::Ok;
    return AnswerHeaderMatches(answer, ZB30Command(request[0])) ? ExchangeStatus::Ok : ExchangeStatus::Refused;
}

ExchangeStatus ControllerSession::exchange(SessionTicket t, const TMessageBuf& request, TMessageBuf& answer,
                                           int timeoutMs)
{
    if (!isCurrent(t)) {
        qCDebug(lcSession, "%s %s not sent: its connection has ended", trace::Stamp().constData(),
                trace::CommandName(request[0]).constData());
        answer.fill(0);
        return ExchangeStatus::Lost;
    }
    return exchange(request, answer, timeoutMs);
}

ExchangeFn ControllerSession::exchanger(SessionTicket t, int timeoutMs)
{
    QPointer<ControllerSession> self(this);
    return [self, t, timeoutMs](const TMessageBuf& request, TMessageBuf& answer) {
        if (!self) {
            answer.fill(0);
            return ExchangeStatus::Lost;
        }
        return self->exchange(t, request, answer, timeoutMs);
    };
}

JobOutcome ControllerSession::runJob(SessionTicket t, const ExchangeJob& job, int timeoutMs)
{
    auto lostAtFirst = [&job] {
        JobOutcome out;
        out.end = JobEnd::Lost;
        if (job.progress)
            job.progress({});
        return out;
    };
    if (!isCurrent(t) || job.requests.empty()) {
        if (!job.requests.empty())
            qCDebug(lcSession, "%s job not sent: its connection has ended", trace::Stamp().constData());
        return job.requests.empty() ? JobOutcome{} : lostAtFirst();
    }
    if (linkFor(job.requests.front()[0]) == LinkKind::Tcp) {
        qCDebug(lcSession, "%s job of %d requests over TCP", trace::Stamp().constData(), int(job.requests.size()));
        return RunJobOver(job, exchanger(t, timeoutMs));
    }
    if (!current_)
        return lostAtFirst();
    qCDebug(lcSession, "%s job of %d requests over USB, the first %s", trace::Stamp().constData(),
            int(job.requests.size()), trace::CommandName(job.requests.front()[0]).constData());

    // Each request's time-out; the job is cut before a code the table does not know, which
    // then ends it as a single exchange would.
    auto hid = std::make_shared<HidJob>();
    hid->job.accept = job.accept;
    hid->job.cancel = job.cancel;
    std::size_t unknownAt = job.requests.size();
    for (std::size_t i = 0; i < job.requests.size(); ++i) {
        const CommandInfo* info = FindCommand(job.requests[i][0]);
        if (!info) {
            unknownAt = i;
            break;
        }
        int timeout = timeoutMs > 0 ? timeoutMs : info->usbTimeoutMs;
        hid->timeoutsMs.push_back(timeout > 0 ? timeout : kDefaultTimeoutMs);
    }
    hid->job.requests.assign(job.requests.begin(), job.requests.begin() + std::ptrdiff_t(unknownAt));
    jobAbandon_ = CancelToken();
    hid->abandon = jobAbandon_;
    HidJob* raw = hid.get();
    auto taken = [raw] { return std::span<const TMessageBuf>(raw->answers.data(), raw->done.load()); };
    if (job.progress)
        hid->progress = [&job, taken] { job.progress(taken()); };

    {
        // A refresh inside the wait would release the device the job runs on.
        BusyGuard guard(this);
        usb_->RunJob(current_, hid);
    }
    hid->progress = nullptr;

    JobOutcome out;
    out.end = hid->end;
    out.index = std::min(hid->index, std::size_t(hid->done.load()));
    if (out.end == JobEnd::Done && unknownAt < job.requests.size()) {
        out.end = JobEnd::Lost;
        out.index = unknownAt;
    }
    // Stopped, but not by its caller: the connection it ran on has ended.
    if (out.end == JobEnd::Cancelled && !job.cancel.cancelled())
        out.end = JobEnd::Lost;
    out.answers.assign(hid->answers.begin(), hid->answers.begin() + std::ptrdiff_t(hid->done.load()));
    qCDebug(lcSession, "%s job ended %s at %d of %d", trace::Stamp().constData(), JobEndName(out.end), int(out.index),
            int(job.requests.size()));
    if (job.progress)
        job.progress(out.answers);
    return out;
}

JobRunner ControllerSession::jobRunner(SessionTicket t, int timeoutMs)
{
    QPointer<ControllerSession> self(this);
    return [self, t, timeoutMs](const ExchangeJob& job) {
        if (!self) {
            JobOutcome out;
            out.end = job.requests.empty() ? JobEnd::Done : JobEnd::Lost;
            return out;
        }
        return self->runJob(t, job, timeoutMs);
    };
}

bool ControllerSession::exchangeWaiting() const
{
    return usb_->busy();
}

// ---------------------------------------------------------------------------------------------
// Busy state

ControllerSession::BusyGuard::BusyGuard(ControllerSession* s) : s_(s)
{
    if (s_ && ++s_->busyDepth_ == 1)
        emit s_->busyChanged(true);
}

ControllerSession::BusyGuard::BusyGuard(BusyGuard&& other) noexcept : s_(other.s_)
{
    other.s_ = nullptr;
}

ControllerSession::BusyGuard::~BusyGuard()
{
    release();
}

void ControllerSession::BusyGuard::release()
{
    if (!s_)
        return;
    ControllerSession* s = s_;
    s_ = nullptr;
    s->endBusy();
}

void ControllerSession::endBusy()
{
    if (busyDepth_ > 0)
        --busyDepth_;
    if (busyDepth_ != 0)
        return;
    emit busyChanged(false);
    if (refreshPending_) {
        QTimer::singleShot(0, this, [this] {
            if (refreshPending_ && !busy())
                runRefresh();
        });
    }
    // Queued after a pending refresh, so the connect finds the list rebuilt.
    if (connectPending_)
        QTimer::singleShot(0, this, &ControllerSession::runPendingConnect);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

// A click on the connect action can arrive inside the wait of a running job (the listing's
// queries and the disconnect's pauses run window events). The link serves one exchange at a
// time, so the connect waits for the job to end.
void ControllerSession::requestConnect()
{
    // The operator's own connect: no window takes it for the reconnect of its factory write.
    reconnectFrom_ = 0;
    reconnectPath_.clear();
    queueConnect();
}

void ControllerSession::queueConnect()
{
    if (!busy()) {
        qCDebug(lcSession, "%s connect asked for: runs now", trace::Stamp().constData());
        connectPending_ = false;
        emit connectDue();
        return;
    }
    qCDebug(lcSession, "%s connect asked for: held back until the running job ends", trace::Stamp().constData());
    connectPending_ = true;
    // The refresh ends by selecting its first item; the connect is for the one chosen now.
    pendingHasPath_ = selected_ >= 0;
    pendingPath_ = pendingHasPath_ ? devices_[std::size_t(selected_)].info.path : QString();
}

void ControllerSession::requestReconnect(const QString& devicePath, SessionTicket ended)
{
    reconnectFrom_ = 0;
    reconnectPath_.clear();
    int row = rowOfPath(devicePath);
    if (row < 0 && deviceCount() == 1)
        row = 0;  // the controller came back under a new path
    qCDebug(lcSession, "%s reconnect to %s: %s", trace::Stamp().constData(), devicePath.toUtf8().constData(),
            row < 0 ? "not listed" : devices_[std::size_t(row)].info.path.toUtf8().constData());
    if (row < 0) {
        notifier_->message(QStringLiteral("Uređaj nije ponovo pronađen na istom mestu u listi uređaja.\n"
                                          "Izaberite ga u listi i povežite se ponovo."));
        return;
    }
    reconnectFrom_ = ended.id;
    reconnectPath_ = devicePath;
    setSelected(row);
    queueConnect();
}

SessionTicket ControllerSession::successorOf(SessionTicket ended) const
{
    if (ended.id == 0 || successor_.first != ended.id)
        return {};
    return {successor_.second};
}

void ControllerSession::runPendingConnect()
{
    if (!connectPending_ || busy())
        return;  // the next end of a job comes back here
    connectPending_ = false;
    qCDebug(lcSession, "%s the held-back connect runs", trace::Stamp().constData());
    if (pendingHasPath_) {
        // Gone from the list: nothing is selected, and the connect refuses as it does then.
        setSelected(rowOfPath(pendingPath_));
        pendingHasPath_ = false;
        pendingPath_.clear();
    }
    emit connectDue();
}

void ControllerSession::disconnect()
{
    // One job: a connect asked for while its pauses run comes after its last step.
    BusyGuard guard(this);
    qCDebug(lcSession, "%s disconnect: connection %llu ends (%s)", trace::Stamp().constData(),
            static_cast<unsigned long long>(connectionId_),
            currentPath_.isEmpty() ? "no device" : currentPath_.toUtf8().constData());
    jobAbandon_.cancel();
    current_ = nullptr;
    currentPath_.clear();
    connectionId_ = 0;
    tcp_->closeLink();  // ZB30_DISCONNECT only while connected, 50 ms, close

    emit connectionEnding();
    keys_->forgetHeld();
    keys_->clear();
    // A connect that failed during the key read leaves the display suspended.
    while (keys_->controlsDisabled())
        keys_->enableControls();
    emit connectionEnded();

    QCoreApplication::processEvents();
    runRefresh();  // no device in use now: every controller is queried

    waitMs(100);
    qCDebug(lcSession, "%s disconnect finished", trace::Stamp().constData());
    emit disconnectFinished();
}

void ControllerSession::disconnectFor(SessionTicket t)
{
    if (connected() && !isCurrent(t))
        return;
    disconnect();
}

void ControllerSession::waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
