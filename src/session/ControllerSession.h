#pragma once
// The connection to one controller, owned once and handed to every window with the message
// service: the device list and the device in use, the USB and TCP links and the routing rule,
// the busy state with the held-back refresh and connect, the key table and the facts read at
// connect. Windows report back through it; none of them reaches into the main window, which
// redraws itself from the signals below.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "keys/KeyTable.h"
#include "protocol/Exchange.h"
#include "protocol/ExchangeJob.h"
#include "protocol/HidDevice.h"
#include "protocol/MessageBuf.h"
#include "session/DeviceFacts.h"

class Notifier;
class TcpLink;
class UsbLink;

// Names one connection. A window keeps the ticket it was opened on; once that connection has
// ended, nothing it sends can reach whatever controller is connected later.
struct SessionTicket {
    quint64 id = 0;  // 0: no connection
    bool operator==(const SessionTicket&) const = default;
};

// One item of the device list: a controller found by the last refresh.
struct ListedDevice {
    HidDeviceInfo info;
    std::unique_ptr<HidDevice> device;  // reserved for the program; null if it could not be opened
    QString text;                       // what the list shows
};

class ControllerSession : public QObject {
    Q_OBJECT
public:
    ControllerSession(HidController* hid, Notifier* notifier, QObject* parent = nullptr);
    ~ControllerSession() override;

    Notifier& notifier() const { return *notifier_; }
    UsbLink& usb() const { return *usb_; }
    TcpLink& tcp() const { return *tcp_; }

    // --- the device list ---------------------------------------------------------------------
    int deviceCount() const { return int(devices_.size()); }
    const ListedDevice& listedDevice(int row) const { return devices_.at(std::size_t(row)); }
    // The selected item, -1 for none. The list window reports the operator's choice here.
    int selectedRow() const { return selected_; }
    void selectRow(int row);
    // Product + "   [SN: " + serial + "]   [ID: " + identification + "]".
    static QString DisplayText(const QString& product, const QString& serial, const QString& identification);
    // The device list refresh: now, or once the running job has ended.
    void refreshDeviceList();

    // --- the device in use ---------------------------------------------------------------------
    // CurrentDevice: set while connected over USB (and, briefly, while the list is queried).
    HidDevice* currentDevice() const { return current_; }
    const QString& currentDevicePath() const { return currentPath_; }
    // What the feature windows' openers ask: a USB device is current or the TCP link is up.
    bool linkAvailable() const;

    // --- connection identity -------------------------------------------------------------------
    SessionTicket ticket() const { return {connectionId_}; }
    bool isCurrent(SessionTicket t) const { return t.id != 0 && t.id == connectionId_; }
    bool connected() const { return connectionId_ != 0; }

    // The connect's own steps: no device in use; then the selected item's device in use as a new
    // connection (false when nothing usable is selected).
    void clearCurrentDevice();
    bool beginConnection();

    // --- facts and key table -------------------------------------------------------------------
    const TConnectedDevice& facts() const { return facts_; }
    // Changes the facts and tells every window (factsChanged).
    void updateFacts(const std::function<void(TConnectedDevice&)>& change);
    KeyTable& keyTable() const { return *keys_; }

    // --- exchanges -----------------------------------------------------------------------------
    // The routing rule: USB while a device is current, else TCP for the commands with a TCP
    // form. A USB-only command without a device is Usb (and its exchange comes back Lost).
    LinkKind linkFor(std::uint8_t command) const;
    // One exchange over the link the rule picks; the link's own texts are shown. timeoutMs 0:
    // the command table's USB time-out. The header is checked (block reads excepted).
    ExchangeStatus exchange(const TMessageBuf& request, TMessageBuf& answer, int timeoutMs = 0);
    // The same, but Lost without sending anything unless t is still the current connection.
    ExchangeStatus exchange(SessionTicket t, const TMessageBuf& request, TMessageBuf& answer, int timeoutMs = 0);
    // A callback for the multi-exchange jobs, bound to t.
    ExchangeFn exchanger(SessionTicket t, int timeoutMs = 0);
    // A job's exchanges over the link the rule picks. Over USB the device's own side runs them
    // back to back; the wait is an exchange's (events run, device-change notices held back) and
    // so are the link's texts. Each request waits timeoutMs for its answer (0: the command
    // table's). Lost at its first request, with nothing sent, unless t is still the current
    // connection; an end of the connection inside the wait stops it Lost before the next write.
    JobOutcome runJob(SessionTicket t, const ExchangeJob& job, int timeoutMs = 0);
    // runJob bound to t, for the jobs that take a runner in place of an exchange callback.
    JobRunner jobRunner(SessionTicket t, int timeoutMs = 0);
    // An exchange or a job waits right now (no second one may start).
    bool exchangeWaiting() const;

    // --- busy state ------------------------------------------------------------------------------
    // While a guard lives, device-change notices and a requested connect are held back and run
    // when the last guard ends. Every exchange holds one for its wait.
    class BusyGuard {
    public:
        explicit BusyGuard(ControllerSession* s);
        BusyGuard(BusyGuard&& other) noexcept;
        BusyGuard(const BusyGuard&) = delete;
        BusyGuard& operator=(const BusyGuard&) = delete;
        BusyGuard& operator=(BusyGuard&&) = delete;
        ~BusyGuard();
        void release();  // ends it early

    private:
        ControllerSession* s_;
    };
    [[nodiscard]] BusyGuard busyGuard() { return BusyGuard(this); }
    bool busy() const { return busyDepth_ > 0; }

    // --- connect and disconnect -----------------------------------------------------------------
    // The operator asked for a connect to the selected item: connectDue is emitted now, or, while
    // a job runs, once it has ended (with the item that was selected at the request).
    void requestConnect();
    // Connect again to the controller at devicePath (after a factory write): the item with that
    // path; else, when exactly one controller is listed, that one; else a plain message and the
    // choice is left to the operator. Runs like requestConnect. ended: the connection the write
    // ended; the connection this reconnect begins to the same path becomes its successor.
    void requestReconnect(const QString& devicePath, SessionTicket ended = {});
    // The connection that the reconnect after `ended` began to the same device path; none while
    // it has not run, when it went to another path, or when the operator's own connect came first.
    SessionTicket successorOf(SessionTicket ended) const;

    // The disconnect every failure ending runs: device and path cleared, the TCP link closed,
    // the key table emptied, connectionEnded, the device list refreshed, 100 ms,
    // disconnectFinished. It is one job: a connect asked for meanwhile runs after its last step.
    void disconnect();
    // A window's failure ending: the disconnect, unless another connection than t's is in use by
    // now (that one is left alone).
    void disconnectFor(SessionTicket t);

    // Asked before a connection is ended on purpose (not after a failure), e.g. by a factory write
    // that reconnects: false keeps it. The main window answers with its unwritten-edits question.
    void setEndGate(std::function<bool()> gate) { endGate_ = std::move(gate); }
    bool mayEndConnection() { return !endGate_ || endGate_(); }

    // A pause that holds back the operator's input (clicks run after it, not inside it).
    static void waitMs(int ms);

signals:
    void factsChanged();
    // The device list was rebuilt (item texts are the product strings until queried).
    void deviceListChanged();
    void deviceTextChanged(int row);
    void selectedRowChanged(int row);
    // A refresh has ended; refreshButton: the refresh button is to be enabled again.
    void refreshEnded(bool refreshButton);
    // The connect the operator asked for may run now.
    void connectDue();
    // The connection is ending: the key table still holds its rows (last chance to keep them).
    void connectionEnding();
    // The connection has ended (device list enabled, table emptied): the windows drop what
    // showed it.
    void connectionEnded();
    // The disconnect's last step has run.
    void disconnectFinished();
    // The first busy guard began or the last one ended.
    void busyChanged(bool busy);

private:
    void endBusy();
    void runRefresh();
    void queryListedDevices();
    void setSelected(int row);
    void setDeviceText(int row, const QString& text);
    int rowOfPath(const QString& path) const;
    void runPendingConnect();
    void queueConnect();

    HidController* hid_;
    Notifier* notifier_;
    UsbLink* usb_ = nullptr;
    TcpLink* tcp_ = nullptr;
    KeyTable* keys_ = nullptr;
    std::vector<ListedDevice> devices_;
    int selected_ = -1;
    HidDevice* current_ = nullptr;
    QString currentPath_;
    quint64 connectionId_ = 0;
    quint64 nextConnectionId_ = 1;
    TConnectedDevice facts_;
    int busyDepth_ = 0;
    bool refreshPending_ = false;
    bool connectPending_ = false;
    bool pendingHasPath_ = false;
    QString pendingPath_;  // the item chosen when the connect was asked for
    // The reconnect asked for after a factory write, until a connection begins; then the pair of
    // the ended connection and the one that followed it.
    quint64 reconnectFrom_ = 0;
    QString reconnectPath_;
    std::pair<quint64, quint64> successor_{0, 0};
    std::function<bool()> endGate_;
    CancelToken jobAbandon_;  // the running job's: set when its connection ends
};
