#include "settings/forms/TfrmConfigForm.h"

#include <QShowEvent>
#include <QTimer>

#include "protocol/Codecs.h"
#include "register/ProgramRegister.h"
#include "session/AppState.h"
#include "session/Notifier.h"
#include "settings/AccessPoint.h"
#include "settings/FactorySettings.h"
#include "settings/LogSettings.h"
#include "ui_TfrmConfigForm.h"
#include "widgets/ClampSpinBox.h"
#include "widgets/WindowExchange.h"

using accesscontrol::Span;

namespace {

constexpr int kLogStatusTimeoutMs = 200;
constexpr int kApTimeoutMs = 5000;
constexpr int kFirstTickMs = 1000;
// The pause between the factory write's disconnect and the new connect.
constexpr int kReconnectPauseMs = 300;

}  // namespace

TfrmConfigForm::TfrmConfigForm(const FeatureContext& context, QWidget* parent)
    : TfrmConfigForm(context, TimeSource::system(), parent)
{}

TfrmConfigForm::TfrmConfigForm(const FeatureContext& context, TimeSource time, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmConfigForm>()),
      session_(context.session),
      registry_(context.registry),
      notifier_(context.notifier),
      app_(context.app),
      exchange_(new WindowExchange(this, context.session)),
      openedPath_(context.session.currentDevicePath()),
      clock_(std::move(time))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    for (Span span : {Span::LockOnTime, Span::ProtectivePause})
        for (ClampSpinBox* box : spanFields(span)) {
            box->setMaxLength(QString::number(box->maximum()).size());
            connect(box, &QSpinBox::valueChanged, this, [this, span] { spanFieldChanged(span); });
        }
    for (ClampSpinBox* box : {ui->sedtChannel, ui->sedtTimeLimit, ui->sedtSN, ui->sedtTotalLogs})
        box->setMaxLength(QString::number(box->maximum()).size());
    for (ClampSpinBox* box : {ui->sedtNextLoggPointer, ui->sedtLoggCircularFlag, ui->sedtLoggLoPointer}) {
        box->setReadOnly(true);
        box->setEnabled(false);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    }

    TimerNow = new QTimer(this);
    TimerNow->setObjectName(QStringLiteral("TimerNow"));
    TimerNow->setInterval(kFirstTickMs);

    connect(ui->rgrpNacinRada_0, &QRadioButton::toggled, this, &TfrmConfigForm::rgrpNacinRadaClick);
    connect(ui->rgrpNacinRada_1, &QRadioButton::toggled, this, &TfrmConfigForm::rgrpNacinRadaClick);
    connect(ui->btnConfOK, &QPushButton::clicked, this, &TfrmConfigForm::btnConfOKClick);
    connect(TimerNow, &QTimer::timeout, this, &TfrmConfigForm::TimerNowTimer);
    connect(ui->bbtnSyncDateTime, &QPushButton::clicked, this, &TfrmConfigForm::bbtnSyncDateTimeClick);
    connect(ui->bbtnWriteLoggConfFlags, &QPushButton::clicked, this, &TfrmConfigForm::bbtnWriteLoggConfFlagsClick);
    connect(ui->ledtSSID, &QLineEdit::textChanged, this, &TfrmConfigForm::ledtSSIDChange);
    for (QRadioButton* r : {ui->rgrpEcryption_0, ui->rgrpEcryption_1, ui->rgrpEcryption_2, ui->rgrpEcryption_3})
        connect(r, &QRadioButton::toggled, this, &TfrmConfigForm::rgrpEcryptionClick);
    connect(ui->btnShowAPpassword, &QToolButton::toggled, this, &TfrmConfigForm::btnShowAPpasswordClick);
    connect(ui->bbtnDefaultAP, &QPushButton::clicked, this, &TfrmConfigForm::bbtnDefaultAPClick);
    connect(ui->bbtnConfigureAP, &QPushButton::clicked, this, &TfrmConfigForm::bbtnConfigureAPClick);
    connect(ui->sedtTotalLogs, &QSpinBox::valueChanged, this, &TfrmConfigForm::sedtTotalLogsChange);
    connect(ui->btnWriteDeviceType, &QPushButton::clicked, this, &TfrmConfigForm::btnWriteDeviceTypeClick);
    connect(ui->bbtnWriteSN, &QPushButton::clicked, this, &TfrmConfigForm::bbtnWriteSNClick);
    connect(ui->bbtnWritePointers, &QPushButton::clicked, this, &TfrmConfigForm::bbtnWritePointersClick);

    // The opening, up to the clock read, which waits until the window shows.
    fillAccessPage();
    ui->rgrpEcryption_0->setChecked(true);
    rgrpEcryptionClick();
    setPageVisibility();
    ui->pgcSettings->setCurrentWidget(ui->tshtAccess);
}

TfrmConfigForm::~TfrmConfigForm()
{
    forgetApPassword();
}

bool TfrmConfigForm::exchanging() const
{
    return exchange_->busy();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TfrmConfigForm::fillAccessPage()
{
    const TConnectedDevice& f = session_.facts();
    const accesscontrol::ModeChoice mode = accesscontrol::ModeChoiceFor(f.OperatingMode);
    (mode.pulse ? ui->rgrpNacinRada_1 : ui->rgrpNacinRada_0)->setChecked(true);
    ui->cbxEnableCancel->setChecked(mode.cancel);
    // Needed for the same reason as the direct call in the constructor: a button that was already
    // checked emits no signal.
    rgrpNacinRadaClick();
    setSpanParts(Span::LockOnTime, accesscontrol::FieldsFromStored(Span::LockOnTime, f.LockOnTime));
    setSpanParts(Span::ProtectivePause, accesscontrol::FieldsFromStored(Span::ProtectivePause, f.ProtectivePause));
}

void TfrmConfigForm::setPageVisibility()
{
    const TConnectedDevice& f = session_.facts();
    QTabWidget* pages = ui->pgcSettings;
    pages->setTabVisible(pages->indexOf(ui->tshtWiFi), f.isWifi());
    pages->setTabVisible(pages->indexOf(ui->tshtLogger), f.hasEventLog());
    pages->setTabVisible(pages->indexOf(ui->tshtFactorySettings), app_.FactoryMode);
    // Fills the sample name at opening, before any edit of the name field has triggered it.
    if (f.isWifi())
        ledtSSIDChange();
}

void TfrmConfigForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, for example on restoring a minimised window.
    // With shown_ the opening steps run once, even if the window is hidden and shown again.
    if (event->spontaneous() || shown_)
        return;
    shown_ = true;
    TimerNow->start();
    // Once the window stands and the main window is held: the read may show its texts.
    QTimer::singleShot(0, this, &TfrmConfigForm::FormShow);
}

void TfrmConfigForm::FormShow()
{
    if (session_.facts().hasEventLog())
        readLogStatusAtOpening();
}

void TfrmConfigForm::readLogStatusAtOpening()
{
    const WindowExchange::Work work = exchange_->hold();
    TMessageBuf request = BuildRequest(ZB30_GET_LOG_STATUS);
    TMessageBuf answer{};
    const ExchangeStatus status = exchange_->exchange(request, answer, kLogStatusTimeoutMs);
    if (status != ExchangeStatus::Ok) {
        notifier_.message(status == ExchangeStatus::Lost ? QStringLiteral("USB ConnectError: E05-3")
                                                         : QStringLiteral("USB ConnectError: E06-3"));
        notifier_.beep();
        // The connection ends; the window stays open, and its writes now take their failure
        // endings.
        exchange_->endConnection();
        return;
    }
    takeOverLogStatus(answer);
}

// Brings the estimate, the check box and the labels in line with one answer. The decoded answer is
// returned so that the synchronisation can also take the activation total from it.
LogStatusAnswer TfrmConfigForm::takeOverLogStatus(const TMessageBuf& answer)
{
    const LogStatusAnswer logStatus = DecodeLogStatus(answer);
    clock_.takeOver(logStatus);
    ui->cbxAvoidLoggsIfError->setChecked(logStatus.blocksRelayOnLogError());
    showClockLabels();
    return logStatus;
}

void TfrmConfigForm::reject()
{
    // Escape, and the close box through QDialog::closeEvent.
    if (exchange_->holdClose())
        return;
    TimerNow->stop();
    forgetApPassword();
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// Endings

void TfrmConfigForm::journal(const std::function<bool(reg::Register&, const QDateTime&)>& write)
{
    if (registry_)
        registry_->record(write);
}

void TfrmConfigForm::failureEnding(const QString& errorBox)
{
    const WindowExchange::Work work = exchange_->hold();
    notifier_.beep();
    exchange_->endConnection();
    if (!errorBox.isEmpty())
        notifier_.error(errorBox);
    close();
}

void TfrmConfigForm::clockFailureEnding()
{
    // Dropped first, so that a timer tick during the ending shows no controller time.
    clock_.clear();
    failureEnding(QString());
}

// ---------------------------------------------------------------------------------------------
// Access control

std::array<ClampSpinBox*, 5> TfrmConfigForm::spanFields(Span span) const
{
    // The order days, hours, minutes, seconds, tenths is a contract: spanParts and setSpanParts
    // address the boxes by index.
    if (span == Span::LockOnTime)
        return {ui->sedtLT_Days, ui->sedtLT_Hours, ui->sedtLT_Min, ui->sedtLT_Sec, ui->sedtLT_Sec01};
    return {ui->sedtLP_Days, ui->sedtLP_Hours, ui->sedtLP_Min, ui->sedtLP_Sec, ui->sedtLP_Sec01};
}

TimeSpanParts TfrmConfigForm::spanParts(Span span) const
{
    const auto f = spanFields(span);
    return TimeSpanParts{std::uint32_t(f[0]->value()), std::uint32_t(f[1]->value()), std::uint32_t(f[2]->value()),
                         std::uint32_t(f[3]->value()), std::uint32_t(f[4]->value())};
}

// Sets all five boxes as one change. applyingRules_ silences spanFieldChanged meanwhile, because
// the steps in between are not real entries: taking a pause from 1 h to 5 s passes through all
// zeros, which the rules would at once turn into 1 s.
void TfrmConfigForm::setSpanParts(Span span, const TimeSpanParts& p)
{
    const auto f = spanFields(span);
    const bool was = applyingRules_;
    applyingRules_ = true;
    f[0]->setValue(int(p.days));
    f[1]->setValue(int(p.hours));
    f[2]->setValue(int(p.minutes));
    f[3]->setValue(int(p.seconds));
    f[4]->setValue(int(p.tenths));
    // Restores the earlier value instead of false, so a call made while the flag is already set
    // leaves it set.
    applyingRules_ = was;
}

void TfrmConfigForm::spanFieldChanged(Span span)
{
    if (applyingRules_)
        return;
    const TimeSpanParts now = spanParts(span);
    // Choosing 15 days while 3 hours are shown clears the hours here. Writing the result back does
    // not lead into this method again, since setSpanParts holds applyingRules_.
    const TimeSpanParts ruled = accesscontrol::ApplyFieldRules(span, now);
    if (ruled != now)
        setSpanParts(span, ruled);
}

void TfrmConfigForm::commitNumberBoxes()
{
    // Handlers call this before they read value(). A value that changes here emits valueChanged,
    // so the span rules and the log pointers are up to date by the time of the read. The search
    // covers the boxes of every page, not just the one in front.
    for (ClampSpinBox* box : findChildren<ClampSpinBox*>())
        if (!box->isReadOnly())
            box->commitText();
}

void TfrmConfigForm::rgrpNacinRadaClick()
{
    // Changes only what is visible: btnConfOKClick reads and writes both spans in either mode.
    ui->gbxVUB->setVisible(ui->rgrpNacinRada_1->isChecked());
}

void TfrmConfigForm::btnConfOKClick()
{
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    commitNumberBoxes();
    const std::uint8_t mode =
        accesscontrol::ModeValue(ui->rgrpNacinRada_1->isChecked(), ui->cbxEnableCancel->isChecked());
    const TimeSpanParts lock = spanParts(Span::LockOnTime);
    const TimeSpanParts pause = spanParts(Span::ProtectivePause);
    const std::uint32_t lockTicks = EncodeTimeSpan(lock.days, lock.hours, lock.minutes, lock.seconds, lock.tenths);
    const std::uint32_t pauseTicks =
        EncodeTimeSpan(pause.days, pause.hours, pause.minutes, pause.seconds, pause.tenths);

    TMessageBuf request = accesscontrol::BuildWriteConfig(mode, lockTicks, pauseTicks);
    TMessageBuf answer{};
    const TConnectedDevice facts = session_.facts();
    const LinkKind link = session_.linkFor(ZB30_WRITE_CONFIG);
    const ExchangeStatus status = exchange_->exchange(request, answer);
    if (status != ExchangeStatus::Ok) {
        notifier_.message(LinkPrefix(link) +
                          (status == ExchangeStatus::Lost ? QStringLiteral("ConnectError: E96")
                                                          : QStringLiteral("ConnectError: E97")));
        failureEnding(QStringLiteral("Greška pri upisu podešavanja!"));
        return;
    }
    session_.updateFacts([&](TConnectedDevice& d) {
        d.OperatingMode = mode;
        d.LockOnTime = lockTicks;
        d.ProtectivePause = pauseTicks;
        d.ConfigRewritten = true;
    });
    journal([&](reg::Register& r, const QDateTime& now) {
        return r.recordAccessControl(facts, {facts.OperatingMode, facts.LockOnTime, facts.ProtectivePause},
                                     {mode, lockTicks, pauseTicks}, now);
    });
    notifier_.beep();
    notifier_.message(QStringLiteral("Podešavanja kontrole pristupa upisana u memoriju uređaja!"));
}

// ---------------------------------------------------------------------------------------------
// Clock and event log

void TfrmConfigForm::showClockLabels()
{
    const ClockEstimate::Labels& l = clock_.labels();
    ui->lblSystemTime->setText(l.systemTime);
    ui->lblDeviceTime->setText(l.deviceTime);
    ui->lblLastSync->setText(l.lastSync);
    ui->lblRazlika->setText(l.difference);
}

void TfrmConfigForm::TimerNowTimer()
{
    const int next = clock_.tick();
    showClockLabels();
    // Recomputed at each tick to stay in step with the PC's whole seconds. Setting the interval of
    // a running timer restarts it, so the wait counts from here.
    TimerNow->setInterval(next);
}

void TfrmConfigForm::bbtnSyncDateTimeClick()
{
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    if (!notifier_.confirm(QStringLiteral("Želite nastaviti sa sinhronizacijom?")))
        return;
    if (!session_.currentDevice()) {
        clockFailureEnding();
        return;
    }

    const QDateTime setTo = clock_.pcNow();
    const std::optional<QDateTime> before = clock_.deviceTimeNow();
    const TConnectedDevice facts = session_.facts();
    TMessageBuf request = logsettings::BuildSetClock(setTo);
    TMessageBuf answer{};
    ExchangeStatus status = exchange_->exchange(request, answer);
    if (status != ExchangeStatus::Ok) {
        notifier_.message(status == ExchangeStatus::Lost ? QStringLiteral("WrTimeError: E01")
                                                         : QStringLiteral("WrTimeError: E02"));
        clockFailureEnding();
        return;
    }
    if (answer[2] != logsettings::kClockSet) {
        notifier_.error(QStringLiteral("Greška pri sinhronizaciji časovnika u uređaju!"));
    } else {
        // Both clocks are wall clocks: the PC's zone tells the moment they meant.
        auto moment = [](const QDateTime& wall) { return QDateTime(wall.date(), wall.time()).toUTC(); };
        journal([&](reg::Register& r, const QDateTime& now) {
            return r.recordClock(facts, moment(setTo),
                                 before ? std::optional<QDateTime>(moment(*before)) : std::nullopt, now);
        });
    }

    request = BuildRequest(ZB30_GET_LOG_STATUS);
    status = exchange_->exchange(request, answer, kLogStatusTimeoutMs);
    if (status != ExchangeStatus::Ok) {
        notifier_.message(status == ExchangeStatus::Lost ? QStringLiteral("USB ConnectError: E05-4")
                                                         : QStringLiteral("USB ConnectError: E06-4"));
        clockFailureEnding();
        return;
    }
    const LogStatusAnswer logStatus = takeOverLogStatus(answer);
    session_.updateFacts([&](TConnectedDevice& d) { d.TotalActivations = logStatus.totalActivations; });
    notifier_.beep();
}

void TfrmConfigForm::bbtnWriteLoggConfFlagsClick()
{
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    if (!session_.currentDevice()) {
        clockFailureEnding();
        return;
    }
    const bool block = ui->cbxAvoidLoggsIfError->isChecked();
    const TConnectedDevice facts = session_.facts();
    TMessageBuf request = logsettings::BuildWriteLogFlags(block);
    TMessageBuf answer{};
    const ExchangeStatus status = exchange_->exchange(request, answer);
    if (status != ExchangeStatus::Ok) {
        notifier_.message(status == ExchangeStatus::Lost ? QStringLiteral("USB ConnectError: E72")
                                                         : QStringLiteral("USB ConnectError: E73"));
        clockFailureEnding();
        return;
    }
    journal([&](reg::Register& r, const QDateTime& now) { return r.recordLogOption(facts, block, now); });
    notifier_.beep();
    notifier_.message(QStringLiteral("Podešavanja dnevnika događaja upisani u memoriju uređaja!"));
}

// ---------------------------------------------------------------------------------------------
// WiFi access point

void TfrmConfigForm::ledtSSIDChange()
{
    ui->ledtSampleSSID->setText(accesspoint::SampleSsid(ui->ledtSSID->text(), session_.facts().SerialNumber));
}

void TfrmConfigForm::rgrpEcryptionClick()
{
    // Hiding leaves the typed password in its field, so it is back when a secured choice returns.
    // With Open, BuildConfigureAp leaves it out of the request.
    const bool secured = !ui->rgrpEcryption_0->isChecked();
    ui->lblAPpassword->setVisible(secured);
    ui->ledtAPpassword->setVisible(secured);
    ui->btnShowAPpassword->setVisible(secured);
}

void TfrmConfigForm::btnShowAPpasswordClick()
{
    ui->ledtAPpassword->setEchoMode(ui->btnShowAPpassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmConfigForm::bbtnDefaultAPClick()
{
    // Clearing a name runs ledtSSIDChange, which puts the serial number into the sample; checking
    // Open below likewise hides the password widgets through its signal.
    ui->ledtSSID->clear();
    ui->sedtChannel->setValue(accesspoint::kChannelDefault);
    ui->sedtTimeLimit->setValue(accesspoint::kTimeLimitDefault);
    ui->rgrpEcryption_0->setChecked(true);
}

void TfrmConfigForm::forgetApPassword()
{
    // clear() keeps the removed characters in the box's undo history; setText() drops the history.
    ui->ledtAPpassword->setText(QString());
}

void TfrmConfigForm::bbtnConfigureAPClick()
{
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    commitNumberBoxes();
    accesspoint::Settings s;
    s.ssid = ui->ledtSSID->text();
    s.serialNumber = session_.facts().SerialNumber;
    const QRadioButton* choices[] = {ui->rgrpEcryption_0, ui->rgrpEcryption_1, ui->rgrpEcryption_2,
                                     ui->rgrpEcryption_3};
    for (int i = 0; i < 4; ++i)
        if (choices[i]->isChecked())
            s.encryption = accesspoint::Encryption(i);
    s.password = ui->ledtAPpassword->text();
    s.channel = ui->sedtChannel->value();
    s.timeLimitMinutes = ui->sedtTimeLimit->value();

    switch (accesspoint::Check(s, session_.currentDevice() != nullptr)) {
    case accesspoint::Refusal::NotOverUsb:
        notifier_.message(QStringLiteral("Ovo podešavanje možete raditi samo preko USB povezivanja!"));
        return;
    case accesspoint::Refusal::PasswordTooShort:
        notifier_.message(QStringLiteral("Lozinka mora biti dugačka minimalno 8 slova!"));
        return;
    case accesspoint::Refusal::None:
        break;
    }

    TMessageBuf request = accesspoint::BuildConfigureAp(s);
    TMessageBuf answer{};
    // What the journal may keep of it: everything but the password.
    const reg::AccessPointValues written = reg::AccessPointValuesOf(s);
    const TConnectedDevice facts = session_.facts();
    ui->ggeAPconfigure->setValue(50);
    const ExchangeStatus status = exchange_->exchange(request, answer, kApTimeoutMs);
    if (status != ExchangeStatus::Ok) {
        factoryFailure(status, QStringLiteral("WrAPconf"),
                       QStringLiteral("Greška pri inicijalizaciji pristupne tačke!"));
        return;
    }
    // Written: the password has no business staying in its box, one click from being shown.
    forgetApPassword();
    journal([&](reg::Register& r, const QDateTime& now) { return r.recordAccessPoint(facts, written, now); });
    ui->ggeAPconfigure->setValue(100);
    notifier_.beep();
    notifier_.information(QStringLiteral("Inicijalizacija pristupne tačke je izvršena!"));
    ui->ggeAPconfigure->setValue(0);
}

// ---------------------------------------------------------------------------------------------
// Factory settings

void TfrmConfigForm::sedtTotalLogsChange()
{
    // Uses the derivation that BuildWriteLogPointers uses, so the page shows what will be sent. A
    // total of 8192 gives next 0, circular 1, lo 0.
    const factory::LogPointers p = factory::DeriveLogPointers(std::uint32_t(ui->sedtTotalLogs->value()));
    ui->sedtNextLoggPointer->setValue(int(p.next));
    ui->sedtLoggCircularFlag->setValue(p.circular);
    ui->sedtLoggLoPointer->setValue(p.lo);
}

// Forms the code from the kind: "WrSN" gives "WrSNError: E01" when lost and "WrSNError: E02" when
// refused. Any other status adds no message, but the failure ending runs all the same.
void TfrmConfigForm::factoryFailure(ExchangeStatus status, const QString& kind, const QString& errorBox)
{
    if (status == ExchangeStatus::Lost)
        notifier_.message(kind + QStringLiteral("Error: E01"));
    else if (status == ExchangeStatus::Refused)
        notifier_.message(kind + QStringLiteral("Error: E02"));
    failureEnding(errorBox);
}

void TfrmConfigForm::factoryWrite(const TMessageBuf& built, const reg::FactoryWrite& written, const QString& kind,
                                  const QString& errorBox)
{
    // The reconnect that follows empties the key list: edits not yet written are settled first.
    // A window whose connection has ended has none to settle; its write takes the failure ending.
    if (exchange_->onItsConnection() && !session_.mayEndConnection())
        return;
    TMessageBuf request = built;
    TMessageBuf answer{};
    const TConnectedDevice facts = session_.facts();
    const ExchangeStatus status = exchange_->exchange(request, answer);
    if (status != ExchangeStatus::Ok) {
        factoryFailure(status, kind, errorBox);
        return;
    }
    // Under the facts the write went to: a new serial number shows from the next connect on.
    journal([&](reg::Register& r, const QDateTime& now) { return r.recordFactory(facts, written, now); });
    notifier_.beep();
    // Read the controller's new facts: end this connection and connect to the same controller.
    // That takes seconds, so the pages show meanwhile that nothing can start.
    QWidget* focused = focusWidget();
    ui->pgcSettings->setEnabled(false);
    exchange_->reconnect(openedPath_, kReconnectPauseMs);
    ui->pgcSettings->setEnabled(true);
    if (focused)
        focused->setFocus(Qt::OtherFocusReason);
}

bool TfrmConfigForm::factoryWriteOverUsb(const QString& errorBox)
{
    if (session_.currentDevice())
        return true;
    failureEnding(errorBox);
    return false;
}

void TfrmConfigForm::btnWriteDeviceTypeClick()
{
    const QString errorBox = QStringLiteral("Greška pri upisu tipa uređaja!");
    const WindowExchange::Work work = exchange_->start();
    if (!work || !factoryWriteOverUsb(errorBox))
        return;
    int type = -1;
    const QRadioButton* choices[] = {ui->rgrpDeviceType_0, ui->rgrpDeviceType_1, ui->rgrpDeviceType_2,
                                     ui->rgrpDeviceType_3};
    for (int i = 0; i < factory::kDeviceTypeCount; ++i)
        if (choices[i]->isChecked())
            type = i;
    if (type < 0) {
        notifier_.message(QStringLiteral("Greška! Morate odabrati tip uređaja!"));
        return;
    }
    reg::FactoryWrite written;
    written.deviceType = type;
    factoryWrite(factory::BuildWriteDeviceType(type), written, QStringLiteral("WrDevType"), errorBox);
}

void TfrmConfigForm::bbtnWriteSNClick()
{
    const QString errorBox = QStringLiteral("Greška pri upisu serijskog broja!");
    const WindowExchange::Work work = exchange_->start();
    if (!work || !factoryWriteOverUsb(errorBox))
        return;
    commitNumberBoxes();
    const auto request = factory::BuildWriteSerialNumber(ui->sedtSN->value());
    if (!request) {
        notifier_.message(QStringLiteral("Greška! Nema 5 cifara!"));
        return;
    }
    reg::FactoryWrite written;
    written.serialNumber = ui->sedtSN->value();
    factoryWrite(*request, written, QStringLiteral("WrSN"), errorBox);
}

void TfrmConfigForm::bbtnWritePointersClick()
{
    const QString errorBox = QStringLiteral("Greška pri upisu pointera!");
    const WindowExchange::Work work = exchange_->start();
    if (!work || !factoryWriteOverUsb(errorBox))
        return;
    commitNumberBoxes();
    reg::FactoryWrite written;
    written.logTotal = std::uint32_t(ui->sedtTotalLogs->value());
    factoryWrite(factory::BuildWriteLogPointers(*written.logTotal), written, QStringLiteral("WrPointers"), errorBox);
}
