/*
 * Builds a control panel for simulated HID controllers and keeps it in step with them. Widget
 * handlers fetch the selected unit through current(), write to its SimController or to the shared
 * bus hid_, and refresh() copies controller state back into the widgets, also on a timer because
 * the program under test can change that state too. The loading_ flag separates the two
 * directions: while it is set, handlers for edited values ignore signals raised by the panel's own
 * updates. A unit in units_ corresponds to the list row with the same index, and a non-empty path
 * means it is plugged in. The last concern is placement beside the main window, with a one-way
 * switch to a single scrolling column when the screen is too small.
 */
#include "demo/DemoControlWindow.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "demo/DemoPlacement.h"
#include "protocol/MessageBuf.h"
#include "sim/DemoControllers.h"

namespace {

// About what one report takes on a full-speed USB device.
constexpr int kRealReportUs = 1000;

// Order matters: the box for new controllers offers the first three entries by index, while the
// model box of the selected controller offers the whole array.
const char* const kModels[] = {"ZUBO-30USB", "ZUBO-30LOG", "ZUBO-30WiFi", "ZUBO-30ACC"};

// The version byte travels as item data of the firmware box and is what firmwareChosen() writes to
// the controller; the text is for display. A byte missing from this table gets its own row in
// loadSelected().
const struct {
    std::uint8_t version;
    const char* text;
} kFirmware[] = {{0x12, "v1.02 (bez tajmera po ključu)"}, {0x13, "v1.03"}, {0x21, "v2.01"}};

// Row order is shared with cmbFaultKind_: injectClicked() uses the box's index directly as an
// index into this array, so the box must be filled from it in the same order.
const struct {
    SimController::FaultKind kind;
    const char16_t* text;
} kFaults[] = {
    {SimController::FaultKind::NoAnswer, u"bez odgovora"},
    {SimController::FaultKind::WrongCode, u"pogrešan kod komande u odgovoru"},
    {SimController::FaultKind::WrongLength, u"pogrešna dužina odgovora"},
    {SimController::FaultKind::ResultZero, u"rezultat 0 (uređaj odbija)"},
    {SimController::FaultKind::WrongUnit, u"pogrešan broj bloka u odgovoru"},
    {SimController::FaultKind::EspDataFirst, u"ESP podaci ispred odgovora"},
};

// Turns a UTF-16 literal into a QString without any translation lookup, so the Serbian text in
// this file appears as written whatever translators are installed. The literal has to be
// zero-terminated, since no length is passed.
QString Tr(const char16_t* text)
{
    return QString::fromUtf16(text);
}

}  // namespace

// Creates all widgets first and connects most of them at the end, so that filling the boxes here
// does not call the handlers. Widgets that other methods need are kept as members; the rest live
// on through their Qt parents. The hid reference is stored, so the bus must outlive this window.
DemoControlWindow::DemoControlWindow(SimHidController& hid, QWidget* parent) : QWidget(parent), hid_(hid)
{
    setObjectName(QStringLiteral("DemoControlWindow"));
    setWindowTitle(Tr(u"Simulator kontrolera ZUBO-30"));
    auto* outer = new QVBoxLayout(this);
    lblHint_ = new QLabel(this);
    lblHint_->setObjectName(QStringLiteral("lblHint"));
    lblHint_->setWordWrap(true);
    lblHint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblHint_->hide();
    outer->addWidget(lblHint_);
    auto* columns = new QHBoxLayout;
    // Kept as a member because useOneColumn() later turns this layout from side by side to top to
    // bottom, which puts the right-hand groups under the left-hand ones.
    columns_ = columns;
    outer->addLayout(columns);
    auto* root = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(root);
    columns->addLayout(right);

    // --- the bus ---
    auto* gbxBus = new QGroupBox(Tr(u"Simulirani USB uređaji"), this);
    auto* bus = new QVBoxLayout(gbxBus);
    lstControllers_ = new QListWidget(gbxBus);
    lstControllers_->setObjectName(QStringLiteral("lstControllers"));
    lstControllers_->setMinimumHeight(80);
    bus->addWidget(lstControllers_);
    auto* plugRow = new QHBoxLayout;
    btnPlug_ = new QPushButton(Tr(u"Priključi"), gbxBus);
    btnPlug_->setObjectName(QStringLiteral("btnPlug"));
    btnUnplug_ = new QPushButton(Tr(u"Isključi"), gbxBus);
    btnUnplug_->setObjectName(QStringLiteral("btnUnplug"));
    plugRow->addWidget(btnPlug_);
    plugRow->addWidget(btnUnplug_);
    bus->addLayout(plugRow);

    auto* newRow = new QGridLayout;
    cmbNewModel_ = new QComboBox(gbxBus);
    cmbNewModel_->setObjectName(QStringLiteral("cmbNewModel"));
    for (int i = 0; i < 3; ++i)
        cmbNewModel_->addItem(QString::fromLatin1(kModels[i]));
    cmbNewProduct_ = new QComboBox(gbxBus);
    cmbNewProduct_->setObjectName(QStringLiteral("cmbNewProduct"));
    // Empty item data stands for a HID name that follows the model. modelEdited() depends on the
    // difference between an empty and a fixed name.
    cmbNewProduct_->addItem(Tr(u"HID naziv kao model"), QString());
    cmbNewProduct_->addItem(Tr(u"HID naziv ZUBO-30USB"), QStringLiteral("ZUBO-30USB"));
    cmbNewProduct_->addItem(Tr(u"HID naziv ZUBO-30LOG"), QStringLiteral("ZUBO-30LOG"));
    cmbNewProduct_->setToolTip(Tr(u"Program prikazuje samo uređaje čiji je HID naziv ZUBO-30USB ili ZUBO-30LOG"));
    auto* btnNew = new QPushButton(Tr(u"Novi kontroler"), gbxBus);
    btnNew->setObjectName(QStringLiteral("btnNew"));
    newRow->addWidget(cmbNewModel_, 0, 0);
    newRow->addWidget(cmbNewProduct_, 0, 1);
    newRow->addWidget(btnNew, 1, 1);
    bus->addLayout(newRow);

    auto* decoyRow = new QHBoxLayout;
    cmbDecoy_ = new QComboBox(gbxBus);
    cmbDecoy_->setObjectName(QStringLiteral("cmbDecoy"));
    cmbDecoy_->addItems(
        {QStringLiteral("USB Optical Mouse"), QStringLiteral("ZUBO-30WiFi"), QStringLiteral("USB Keyboard")});
    auto* btnDecoy = new QPushButton(Tr(u"Priključi drugi HID uređaj"), gbxBus);
    btnDecoy->setObjectName(QStringLiteral("btnDecoy"));
    btnDecoy->setToolTip(Tr(u"Uređaj koji nije kontroler i nikad ne odgovara"));
    decoyRow->addWidget(cmbDecoy_, 1);
    decoyRow->addWidget(btnDecoy);
    bus->addLayout(decoyRow);
    root->addWidget(gbxBus);

    // --- the chosen controller ---
    auto* gbxDevice = new QGroupBox(Tr(u"Izabrani kontroler"), this);
    auto* form = new QFormLayout(gbxDevice);
    cmbModel_ = new QComboBox(gbxDevice);
    cmbModel_->setObjectName(QStringLiteral("cmbModel"));
    cmbModel_->setEditable(true);
    for (const char* m : kModels)
        cmbModel_->addItem(QString::fromLatin1(m));
    cmbModel_->setToolTip(Tr(u"Model koji uređaj javlja; HID naziv ostaje onaj iz priključivanja"));
    form->addRow(Tr(u"Model:"), cmbModel_);
    cmbFirmware_ = new QComboBox(gbxDevice);
    cmbFirmware_->setObjectName(QStringLiteral("cmbFirmware"));
    for (const auto& f : kFirmware)
        cmbFirmware_->addItem(QString::fromUtf8(f.text), int(f.version));
    form->addRow(Tr(u"Firmver:"), cmbFirmware_);
    cmbLoginState_ = new QComboBox(gbxDevice);
    cmbLoginState_->setObjectName(QStringLiteral("cmbLoginState"));
    // The row index is the login state itself: loginStateChosen() stores it unchanged and
    // refresh() selects by it. Rows must therefore stay in the order 0 to 3, with row 3 also
    // standing for any higher state.
    cmbLoginState_->addItem(Tr(u"0 – pristup odobren"));
    cmbLoginState_->addItem(Tr(u"1 – traži MASTER ključ"));
    cmbLoginState_->addItem(Tr(u"2 – traži lozinku"));
    cmbLoginState_->addItem(Tr(u"3 – nepoznato stanje"));
    cmbLoginState_->setToolTip(Tr(u"Uređaj koji traži MASTER ključ (ili lozinku) pušta računar minut "
                                  u"pošto se jedan od njegovih MASTER ključeva prisloni na čitač"));
    form->addRow(Tr(u"Prijava:"), cmbLoginState_);
    auto* pwRow = new QHBoxLayout;
    edtPassword_ = new QLineEdit(gbxDevice);
    edtPassword_->setObjectName(QStringLiteral("edtPassword"));
    edtPassword_->setMaxLength(31);
    edtPassword_->setPlaceholderText(Tr(u"prazno = bez lozinke"));
    auto* btnSetPassword = new QPushButton(Tr(u"Postavi"), gbxDevice);
    btnSetPassword->setObjectName(QStringLiteral("btnSetPassword"));
    pwRow->addWidget(edtPassword_, 1);
    pwRow->addWidget(btnSetPassword);
    form->addRow(Tr(u"Nova lozinka:"), pwRow);
    lblPassword_ = new QLabel(gbxDevice);
    lblPassword_->setObjectName(QStringLiteral("lblPassword"));
    lblPassword_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(Tr(u"Lozinka u uređaju:"), lblPassword_);
    lblFacts_ = new QLabel(gbxDevice);
    lblFacts_->setObjectName(QStringLiteral("lblFacts"));
    form->addRow(Tr(u"Stanje:"), lblFacts_);
    root->addWidget(gbxDevice);
    root->addStretch(1);

    // --- the reader ---
    auto* gbxReader = new QGroupBox(Tr(u"Čitač ključeva"), this);
    auto* reader = new QVBoxLayout(gbxReader);
    cmbReaderKey_ = new QComboBox(gbxReader);
    cmbReaderKey_->setObjectName(QStringLiteral("cmbReaderKey"));
    reader->addWidget(cmbReaderKey_);
    auto* readerRow = new QGridLayout;
    auto* btnHold = new QPushButton(Tr(u"Prisloni na čitač"), gbxReader);
    btnHold->setObjectName(QStringLiteral("btnHoldKey"));
    auto* btnRemove = new QPushButton(Tr(u"Skloni sa čitača"), gbxReader);
    btnRemove->setObjectName(QStringLiteral("btnRemoveKey"));
    btnPassage_ = new QPushButton(Tr(u"Otvori vrata"), gbxReader);
    btnPassage_->setObjectName(QStringLiteral("btnPassage"));
    btnPassage_->setToolTip(Tr(u"Ključ sa čitača otvara bravu; uređaj sa dnevnikom to beleži"));
    readerRow->addWidget(btnHold, 0, 0);
    readerRow->addWidget(btnRemove, 0, 1);
    readerRow->addWidget(btnPassage_, 1, 0);
    reader->addLayout(readerRow);
    lblHeldKey_ = new QLabel(gbxReader);
    lblHeldKey_->setObjectName(QStringLiteral("lblHeldKey"));
    reader->addWidget(lblHeldKey_);
    lblMasterLogin_ = new QLabel(gbxReader);
    lblMasterLogin_->setObjectName(QStringLiteral("lblMasterLogin"));
    lblMasterLogin_->setWordWrap(true);
    lblMasterLogin_->hide();
    reader->addWidget(lblMasterLogin_);
    right->addWidget(gbxReader);

    // --- masters ---
    auto* gbxMasters = new QGroupBox(Tr(u"Master ključevi"), this);
    auto* masters = new QVBoxLayout(gbxMasters);
    lblMasters_ = new QLabel(gbxMasters);
    lblMasters_->setObjectName(QStringLiteral("lblMasters"));
    lblMasters_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    masters->addWidget(lblMasters_);
    chkFirstMasterLocked_ = new QCheckBox(Tr(u"Prvi MASTER fabrički zaključan"), gbxMasters);
    chkFirstMasterLocked_->setObjectName(QStringLiteral("chkFirstMasterLocked"));
    chkFirstMasterLocked_->setToolTip(Tr(u"Upis MASTER-a ne menja prvi MASTER, pa se pročitano razlikuje od upisanog"));
    chkFirstWifiMasterLocked_ = new QCheckBox(Tr(u"Prvi WiFi MASTER fabrički zaključan"), gbxMasters);
    chkFirstWifiMasterLocked_->setObjectName(QStringLiteral("chkFirstWifiMasterLocked"));
    masters->addWidget(chkFirstMasterLocked_);
    masters->addWidget(chkFirstWifiMasterLocked_);
    right->addWidget(gbxMasters);
    connect(chkFirstMasterLocked_, &QCheckBox::toggled, this, &DemoControlWindow::masterLockToggled);
    connect(chkFirstWifiMasterLocked_, &QCheckBox::toggled, this, &DemoControlWindow::masterLockToggled);

    // --- faults ---
    auto* gbxFaults = new QGroupBox(Tr(u"Greška u komunikaciji"), this);
    auto* faults = new QFormLayout(gbxFaults);
    cmbFaultKind_ = new QComboBox(gbxFaults);
    cmbFaultKind_->setObjectName(QStringLiteral("cmbFaultKind"));
    for (const auto& f : kFaults)
        cmbFaultKind_->addItem(Tr(f.text));
    faults->addRow(Tr(u"Vrsta:"), cmbFaultKind_);
    cmbFaultCommand_ = new QComboBox(gbxFaults);
    cmbFaultCommand_->setObjectName(QStringLiteral("cmbFaultCommand"));
    // Item data 0 means any request, while the rows below carry a command code. Commands whose
    // request length is 0 are not offered.
    cmbFaultCommand_->addItem(Tr(u"sledeći zahtev, bilo koji"), 0);
    for (const CommandInfo* c = CommandTableBegin(); c != CommandTableEnd(); ++c)
        if (c->requestLength != 0)
            cmbFaultCommand_->addItem(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(c->name)).arg(c->code),
                                      int(c->code));
    faults->addRow(Tr(u"Zahtev:"), cmbFaultCommand_);
    sedtFaultTimes_ = new QSpinBox(gbxFaults);
    sedtFaultTimes_->setObjectName(QStringLiteral("sedtFaultTimes"));
    sedtFaultTimes_->setRange(1, 9999);
    faults->addRow(Tr(u"Koliko puta:"), sedtFaultTimes_);
    auto* faultRow = new QHBoxLayout;
    auto* btnInject = new QPushButton(Tr(u"Ubaci grešku"), gbxFaults);
    btnInject->setObjectName(QStringLiteral("btnInjectFault"));
    auto* btnClear = new QPushButton(Tr(u"Ukloni greške"), gbxFaults);
    btnClear->setObjectName(QStringLiteral("btnClearFaults"));
    lblFaults_ = new QLabel(gbxFaults);
    lblFaults_->setObjectName(QStringLiteral("lblFaults"));
    faultRow->addWidget(btnInject);
    faultRow->addWidget(btnClear);
    faultRow->addWidget(lblFaults_, 1);
    faults->addRow(faultRow);
    right->addWidget(gbxFaults);

    // --- event ring ---
    auto* gbxEvents = new QGroupBox(Tr(u"Dnevnik događaja"), this);
    // Kept as a member so that refresh() can disable the whole group for a model that keeps no
    // log.
    gbxEvents_ = gbxEvents;
    gbxEvents->setObjectName(QStringLiteral("gbxEvents"));
    auto* events = new QVBoxLayout(gbxEvents);
    auto* addRow = new QHBoxLayout;
    sedtAddEvents_ = new QSpinBox(gbxEvents);
    sedtAddEvents_->setObjectName(QStringLiteral("sedtAddEvents"));
    // The upper limit lies above the 8192 records named in the tooltip, so a single click can
    // overfill the ring.
    sedtAddEvents_->setRange(1, 20000);
    sedtAddEvents_->setValue(100);
    sedtAddEvents_->setSuffix(Tr(u" događaja"));
    auto* btnAddEvents = new QPushButton(Tr(u"Dodaj"), gbxEvents);
    btnAddEvents->setObjectName(QStringLiteral("btnAddEvents"));
    btnAddEvents->setToolTip(Tr(u"Prolasci ključeva iz tabele i master ključeva, START/STOP i sinhronizacije "
                                u"časovnika, do sadašnjeg vremena uređaja; prsten čuva poslednjih 8192"));
    addRow->addWidget(sedtAddEvents_, 1);
    addRow->addWidget(btnAddEvents);
    events->addLayout(addRow);
    auto* eventFaultRow = new QHBoxLayout;
    auto* btnShortEvents = new QPushButton(Tr(u"Kratak odgovor"), gbxEvents);
    btnShortEvents->setObjectName(QStringLiteral("btnShortEventAnswer"));
    btnShortEvents->setToolTip(Tr(u"Sledeći odgovor na čitanje dnevnika nosi jedan zapis manje"));
    auto* btnOverlong = new QPushButton(Tr(u"Preveliki broj zapisa"), gbxEvents);
    btnOverlong->setObjectName(QStringLiteral("btnOverlongEventCount"));
    btnOverlong->setToolTip(Tr(u"Sledeći odgovor na čitanje dnevnika tvrdi da nosi 4 zapisa"));
    eventFaultRow->addWidget(btnShortEvents);
    eventFaultRow->addWidget(btnOverlong);
    events->addLayout(eventFaultRow);
    right->addWidget(gbxEvents);

    // --- latency ---
    auto* gbxLatency = new QGroupBox(Tr(u"Brzina USB veze"), this);
    auto* latency = new QFormLayout(gbxLatency);
    sedtLatency_ = new QSpinBox(gbxLatency);
    sedtLatency_->setObjectName(QStringLiteral("sedtLatency"));
    sedtLatency_->setRange(0, 100000);
    sedtLatency_->setSingleStep(250);
    sedtLatency_->setSuffix(Tr(u" µs"));
    // Set before valueChanged is connected, so opening the window does not change the bus. If the
    // bus answers at once (latency 0), the box shows 1000 instead, which is the value that applies
    // when the instant box is unticked.
    sedtLatency_->setValue(hid_.reportLatencyUs() > 0 ? hid_.reportLatencyUs() : kRealReportUs);
    sedtLatency_->setToolTip(Tr(u"Vreme jednog USB izveštaja; razmena traje dva izveštaja. "
                                u"Pravi uređaj: oko 1000 µs. 0 = odgovor odmah."));
    latency->addRow(Tr(u"Kašnjenje po izveštaju:"), sedtLatency_);
    chkInstantAnswers_ = new QCheckBox(Tr(u"Odgovor odmah (bez kašnjenja)"), gbxLatency);
    chkInstantAnswers_->setObjectName(QStringLiteral("chkInstantAnswers"));
    chkInstantAnswers_->setToolTip(Tr(u"Kontroleri odgovaraju bez čekanja; povezivanje i dnevnik traju kraće "
                                      u"nego sa pravim uređajem"));
    latency->addRow(chkInstantAnswers_);
    right->addWidget(gbxLatency);

    // --- the controller's clock ---
    auto* gbxClock = new QGroupBox(Tr(u"Sat izabranog kontrolera"), this);
    auto* clock = new QFormLayout(gbxClock);
    sedtClockOffset_ = new QSpinBox(gbxClock);
    sedtClockOffset_->setObjectName(QStringLiteral("sedtClockOffset"));
    // One day either way, in seconds. refreshClock() clamps to these limits when the controller's
    // offset lies outside them.
    sedtClockOffset_->setRange(-86400, 86400);
    sedtClockOffset_->setSuffix(Tr(u" s"));
    sedtClockOffset_->setToolTip(Tr(u"Koliko sat kontrolera žuri (+) ili kasni (−) u odnosu na računar"));
    clock->addRow(Tr(u"Odstupanje od računara:"), sedtClockOffset_);
    btnClockInvalid_ = new QPushButton(Tr(u"Sat bez datuma (nije podešen)"), gbxClock);
    btnClockInvalid_->setObjectName(QStringLiteral("btnClockInvalid"));
    btnClockInvalid_->setToolTip(Tr(u"Kontroler javlja vreme koje nije datum, kao posle ispražnjene baterije"));
    clock->addRow(btnClockInvalid_);
    lblClock_ = new QLabel(gbxClock);
    lblClock_->setObjectName(QStringLiteral("lblClock"));
    lblClock_->setWordWrap(true);
    clock->addRow(Tr(u"Sat sada:"), lblClock_);
    right->addWidget(gbxClock);
    right->addStretch(1);

    tmrRefresh_ = new QTimer(this);
    tmrRefresh_->setObjectName(QStringLiteral("tmrRefresh"));
    tmrRefresh_->setInterval(500);

    // The row number is ignored because loadSelected() asks current(), which also copes with a
    // list that has no current row.
    connect(lstControllers_, &QListWidget::currentRowChanged, this, [this] { loadSelected(); });
    connect(btnPlug_, &QPushButton::clicked, this, &DemoControlWindow::plugClicked);
    connect(btnUnplug_, &QPushButton::clicked, this, &DemoControlWindow::unplugClicked);
    connect(btnNew, &QPushButton::clicked, this, &DemoControlWindow::newClicked);
    connect(btnDecoy, &QPushButton::clicked, this, &DemoControlWindow::decoyClicked);
    // Row 2 is the fixed name ZUBO-30LOG and row 0 the empty name that follows the model. The
    // operator can still pick another name afterwards.
    connect(cmbNewModel_, &QComboBox::currentTextChanged, this, [this](const QString& m) {
        // A WiFi controller is listed only under one of the two listed HID names.
        cmbNewProduct_->setCurrentIndex(m == QLatin1String("ZUBO-30WiFi") ? 2 : 0);
    });
    connect(cmbModel_, &QComboBox::currentTextChanged, this, &DemoControlWindow::modelEdited);
    connect(cmbFirmware_, &QComboBox::currentIndexChanged, this, &DemoControlWindow::firmwareChosen);
    connect(cmbLoginState_, &QComboBox::currentIndexChanged, this, &DemoControlWindow::loginStateChosen);
    connect(btnSetPassword, &QPushButton::clicked, this, &DemoControlWindow::setPasswordClicked);
    connect(edtPassword_, &QLineEdit::returnPressed, this, &DemoControlWindow::setPasswordClicked);
    connect(btnHold, &QPushButton::clicked, this, &DemoControlWindow::holdKeyClicked);
    connect(btnRemove, &QPushButton::clicked, this, &DemoControlWindow::removeKeyClicked);
    connect(btnPassage_, &QPushButton::clicked, this, &DemoControlWindow::passageClicked);
    connect(btnInject, &QPushButton::clicked, this, &DemoControlWindow::injectClicked);
    connect(btnClear, &QPushButton::clicked, this, &DemoControlWindow::clearFaultsClicked);
    connect(btnAddEvents, &QPushButton::clicked, this, &DemoControlWindow::addEventsClicked);
    connect(btnShortEvents, &QPushButton::clicked, this, &DemoControlWindow::shortEventAnswerClicked);
    connect(btnOverlong, &QPushButton::clicked, this, &DemoControlWindow::overlongEventCountClicked);
    connect(sedtLatency_, &QSpinBox::valueChanged, this, &DemoControlWindow::latencyChosen);
    connect(chkInstantAnswers_, &QCheckBox::toggled, this, &DemoControlWindow::latencyChosen);
    // Done after the connections on purpose: if the bus latency is 0, ticking the box runs
    // latencyChosen(), which also disables the spin box. With any other latency the box is already
    // unticked, no signal is sent and the bus keeps its value.
    chkInstantAnswers_->setChecked(hid_.reportLatencyUs() == 0);
    connect(sedtClockOffset_, &QSpinBox::valueChanged, this, &DemoControlWindow::clockOffsetChosen);
    connect(btnClockInvalid_, &QPushButton::clicked, this, &DemoControlWindow::clockInvalidClicked);
    connect(tmrRefresh_, &QTimer::timeout, this, &DemoControlWindow::refresh);
    tmrRefresh_->start();
    // placeBeside() measures the window through size(), so it gets its natural two-column size
    // here.
    resize(sizeHint());
}

// Takes a controller, or null for a decoy device, and appends it as a new unit. An empty
// productString leaves the HID name tied to the model. Units are appended and not removed, which
// keeps list rows and units_ indices aligned.
void DemoControlWindow::addController(std::shared_ptr<SimController> controller, bool plugged,
                                      const QString& productString)
{
    units_.push_back({std::move(controller), productString, {}});
    if (plugged)
        plugUnit(units_.back());
    // refresh() creates the list row for the new unit, so it has to run before a row can be
    // selected. Selecting row 0 then triggers loadSelected(), but an existing selection is left
    // alone.
    refresh();
    if (lstControllers_->currentRow() < 0)
        lstControllers_->setCurrentRow(0);
}

// An empty text hides the label, so it takes no room above the columns.
void DemoControlWindow::setHint(const QString& text)
{
    lblHint_->setText(text);
    lblHint_->setVisible(!text.isEmpty());
}

// Returns null when no row is selected or the row has no unit. The pointer refers into units_, so
// handlers fetch it anew on each call instead of keeping it while units may be added.
DemoControlWindow::Unit* DemoControlWindow::current()
{
    const int row = lstControllers_->currentRow();
    return row >= 0 && row < int(units_.size()) ? &units_[std::size_t(row)] : nullptr;
}

// Does nothing for a unit that is already plugged, because its path would be overwritten and the
// device could no longer be unplugged by it. A unit without a controller goes onto the bus as a
// decoy under its product name.
void DemoControlWindow::plugUnit(Unit& unit)
{
    if (!unit.path.isEmpty())
        return;
    unit.path = unit.controller ? hid_.plug(unit.controller, unit.product) : hid_.plugDecoy(unit.product);
}

// Brings the list and the group boxes up to date with the controllers. It runs every 500 ms as
// well as after clicks, so each part must be harmless to repeat: it avoids touching what the
// operator may be typing or selecting, and it must not feed displayed values back into the
// controller.
void DemoControlWindow::refresh()
{
    // Only adds missing rows. Their text is empty until the loop below fills it in during the same
    // call.
    while (lstControllers_->count() < int(units_.size()))
        lstControllers_->addItem(QString());
    for (std::size_t i = 0; i < units_.size(); ++i) {
        const Unit& u = units_[i];
        QString text;
        if (u.controller) {
            const auto& st = u.controller->state();
            text = QStringLiteral("%1   SN %2   „%3“").arg(st.model, st.serialNumber, st.identification);
            // The HID name is added only when it differs from the model, for example model
            // ZUBO-30WiFi plugged under the name ZUBO-30LOG shows "(HID: ZUBO-30LOG)".
            if (!u.product.isEmpty() && u.product != st.model)
                text += QStringLiteral("   (HID: %1)").arg(u.product);
        } else {
            text = u.product + Tr(u"   (nije kontroler)");
        }
        text = (u.path.isEmpty() ? Tr(u"○  ") : Tr(u"●  ")) + text;
        QListWidgetItem* item = lstControllers_->item(int(i));
        // An unchanged row is skipped, so the timer does not repaint the list twice a second. The
        // leading mark is part of the text, so plugging or unplugging always makes it differ and
        // updates the tooltip and colour too.
        if (item->text() != text) {
            item->setText(text);
            item->setToolTip(u.path.isEmpty() ? Tr(u"isključen") : Tr(u"priključen: ") + u.path);
            item->setForeground(u.path.isEmpty() ? palette().color(QPalette::Disabled, QPalette::Text)
                                                 : palette().color(QPalette::Active, QPalette::Text));
        }
    }

    Unit* u = current();
    const bool isController = u && u->controller;
    btnPlug_->setEnabled(u && u->path.isEmpty());
    btnUnplug_->setEnabled(u && !u->path.isEmpty());
    // Several buttons, such as those for the password, the reader and the faults, stay enabled
    // without a controller, so their handlers have to check for one themselves.
    for (QWidget* w : std::initializer_list<QWidget*>{cmbModel_, cmbFirmware_, cmbLoginState_, edtPassword_,
                                                      cmbReaderKey_, cmbFaultKind_, cmbFaultCommand_,
                                                      chkFirstMasterLocked_, chkFirstWifiMasterLocked_})
        w->setEnabled(isController);
    // The order of the test matters: isController is checked first, because a decoy has no
    // controller to ask about its log.
    gbxEvents_->setEnabled(isController && u->controller->keepsLog());
    for (QWidget* w : std::initializer_list<QWidget*>{sedtClockOffset_, btnClockInvalid_})
        w->setEnabled(isController && u->controller->keepsLog());
    // For a decoy or an empty selection the labels are cleared, so nothing from the previously
    // selected controller stays visible. Everything after this block may dereference the
    // controller.
    if (!isController) {
        lblClock_->clear();
        lblMasters_->clear();
        lblPassword_->clear();
        lblFacts_->clear();
        lblHeldKey_->clear();
        lblMasterLogin_->hide();
        lblFaults_->clear();
        return;
    }
    const SimController& c = *u->controller;
    const auto& st = c.state();
    // The tool itself can change these; keep the display honest without disturbing typing.
    lblPassword_->setText(st.password.isEmpty() ? Tr(u"nema lozinke") : st.password);
    // A slot that holds a default-constructed id counts as empty, so the number shown is that of
    // occupied slots and not the size of the table.
    QString facts = Tr(u"ključeva u tabeli: %1")
                        .arg(std::count_if(st.keySlots.begin(), st.keySlots.end(),
                                           [](const SimController::Slot& s) { return s.id != SimController::Id{}; }));
    if (c.keepsLog())
        facts += Tr(u", događaja: %1").arg(st.totalActivations);
    lblFacts_->setText(facts);
    lblHeldKey_->setText(st.presentKey ? Tr(u"Na čitaču: %1").arg(SimController::idToText(*st.presentKey))
                                       : Tr(u"Na čitaču nema ključa."));
    btnPassage_->setEnabled(st.presentKey.has_value());
    const qint64 loginLeftMs = c.masterLoginLeftMs();
    lblMasterLogin_->setVisible(loginLeftMs > 0);
    // Milliseconds are rounded up to whole seconds: 59001 ms shows 60 and 1 ms shows 1. The label
    // is hidden at 0, so it never reads "0 s" while the login is still open.
    if (loginLeftMs > 0)
        lblMasterLogin_->setText(
            Tr(u"MASTER prepoznat: prijava sa računara otvorena još %1 s").arg((loginLeftMs + 999) / 1000));
    lblFaults_->setText(c.pendingFaults() ? Tr(u"čeka: %1").arg(c.pendingFaults()) : QString());
    refreshClock(c);
    refreshMasters(c);
    // The controller can change its login state on its own, so the box follows it. Without
    // loading_ the new index would be written back by loginStateChosen(): a state of 7 is shown as
    // row 3, and the controller would then be left with 3.
    if (!loading_ && cmbLoginState_->currentIndex() != std::min<int>(st.loginState, 3)) {
        loading_ = true;
        cmbLoginState_->setCurrentIndex(std::min<int>(st.loginState, 3));
        loading_ = false;
    }
}

// Fills the editable fields from the newly selected controller. Unlike refresh(), it runs on a
// change of selection and not on the timer, so the model, password and lock fields are not
// overwritten while they are being edited.
void DemoControlWindow::loadSelected()
{
    Unit* u = current();
    // Qt delivers these change signals directly during the setters. With the flag set, the
    // handlers return before they can write half-loaded values into the controller that is being
    // read.
    loading_ = true;
    if (u && u->controller) {
        const auto& st = u->controller->state();
        cmbModel_->setCurrentText(st.model);
        const int fw = cmbFirmware_->findData(int(st.versionByte));
        // A version byte outside kFirmware gets a row of its own, for example 0x22 appears as
        // "0x22". The lookup is then repeated, so the selection below finds a row in either case.
        // The added row stays available for other controllers.
        if (fw < 0)
            cmbFirmware_->addItem(QStringLiteral("0x%1").arg(st.versionByte, 2, 16, QLatin1Char('0')),
                                  int(st.versionByte));
        cmbFirmware_->setCurrentIndex(cmbFirmware_->findData(int(st.versionByte)));
        cmbLoginState_->setCurrentIndex(std::min<int>(st.loginState, 3));
        edtPassword_->setText(st.password);
        chkFirstMasterLocked_->setChecked(st.firstMasterLocked);
        chkFirstWifiMasterLocked_->setChecked(st.firstWifiMasterLocked);
    }
    loading_ = false;
    fillReaderKeys();
    refresh();
}

// Rebuilds the list of keys that can be held at the reader and leaves it empty for a decoy. The id
// is stored as text in the item data, which holdKeyClicked() turns back into an id.
// refreshMasters() builds the same item text for comparison, so the two formats must be changed
// together.
void DemoControlWindow::fillReaderKeys()
{
    cmbReaderKey_->clear();
    Unit* u = current();
    if (!u || !u->controller)
        return;
    for (const auto& k : DemoReaderKeys(*u->controller)) {
        const QString text = SimController::idToText(k.id) + QStringLiteral("   ") + k.label;
        cmbReaderKey_->addItem(text, SimController::idToText(k.id));
    }
}

void DemoControlWindow::plugClicked()
{
    if (Unit* u = current())
        plugUnit(*u);
    refresh();
}

// The unit keeps its row and its controller state, so it can be plugged in again later. The path
// is cleared only after the bus has used it to find the device.
void DemoControlWindow::unplugClicked()
{
    if (Unit* u = current(); u && !u->path.isEmpty()) {
        hid_.unplug(u->path);
        u->path.clear();
    }
    refresh();
}

// Each new controller takes the next serial number and is plugged in at once. addController()
// selects a row only when there was none, so the new last row is selected here explicitly.
void DemoControlWindow::newClicked()
{
    auto c = MakeBlankController(cmbNewModel_->currentText(), nextSerial_++);
    addController(std::move(c), true, cmbNewProduct_->currentData().toString());
    lstControllers_->setCurrentRow(int(units_.size()) - 1);
}

// The null controller is what marks the unit as a decoy for plugUnit() and refresh().
void DemoControlWindow::decoyClicked()
{
    addController(nullptr, true, cmbDecoy_->currentText());
    lstControllers_->setCurrentRow(int(units_.size()) - 1);
}

// Runs on every change of the text, so a name typed by hand reaches the controller letter by
// letter. An empty text is ignored, which leaves the last non-empty model in place while the
// operator clears the box.
void DemoControlWindow::modelEdited(const QString& text)
{
    Unit* u = current();
    if (loading_ || !u || !u->controller || text.isEmpty())
        return;
    // The HID name stays what it was when plugged, as on a real bus.
    if (u->product.isEmpty() && !u->path.isEmpty())
        u->product = u->controller->state().model;
    // If the unit was plugged with its name tied to the model, the first edit has by now fixed the
    // old model as its product. Typing "X" after a plugged ZUBO-30USB gives model ZUBO-30USBX with
    // HID name ZUBO-30USB; later edits find the product set and keep it. An unplugged unit stays
    // tied to its model.
    u->controller->state().model = text;
    refresh();
}

void DemoControlWindow::firmwareChosen(int index)
{
    Unit* u = current();
    if (loading_ || !u || !u->controller || index < 0)
        return;
    u->controller->state().versionByte = std::uint8_t(cmbFirmware_->itemData(index).toInt());
}

void DemoControlWindow::loginStateChosen(int index)
{
    Unit* u = current();
    if (loading_ || !u || !u->controller || index < 0)
        return;
    u->controller->state().loginState = std::uint8_t(index);
}

// Stores the password and adjusts the login state to match: an empty text grants access, any other
// asks for the password. A controller that asks for a MASTER key keeps that state and only its
// password changes. The new state reaches the login box through refresh().
void DemoControlWindow::setPasswordClicked()
{
    Unit* u = current();
    if (!u || !u->controller)
        return;
    auto& st = u->controller->state();
    st.password = edtPassword_->text();
    if (st.loginState != LOGIN_RESULT_NEED_MASTER)
        st.loginState = st.password.isEmpty() ? LOGIN_RESULT_ACCESS_GRANTED : LOGIN_RESULT_NEED_PASSWORD;
    refresh();
}

void DemoControlWindow::holdKeyClicked()
{
    Unit* u = current();
    if (!u || !u->controller || cmbReaderKey_->currentIndex() < 0)
        return;
    u->controller->holdAtReader(SimController::idFromText(cmbReaderKey_->currentData().toString()));
    refresh();
}

void DemoControlWindow::removeKeyClicked()
{
    if (Unit* u = current(); u && u->controller)
        u->controller->holdAtReader(std::nullopt);
    refresh();
}

// Simulates opening the door with the key at the reader. Nothing happens without a key or on a
// model that keeps no log. Ids in the key table and the ordinary masters are accepted, while
// wifiMasters are not looked up.
void DemoControlWindow::passageClicked()
{
    Unit* u = current();
    if (!u || !u->controller || !u->controller->state().presentKey || !u->controller->keepsLog())
        return;
    SimController& c = *u->controller;
    // Copied rather than referenced, because the id is still needed while events are being added
    // to the same controller.
    const auto id = *c.state().presentKey;
    // Only keys in the table open the lock; an inactive or unknown key leaves no relay event.
    const bool known = std::any_of(c.state().keySlots.begin(), c.state().keySlots.end(),
                                   [&id](const SimController::Slot& s) { return s.id == id; }) ||
        std::find(c.state().masters.begin(), c.state().masters.end(), id) != c.state().masters.end();
    if (!known)
        return;
    const QDateTime now = c.clockNow();
    c.addEvent(SimController::makeEvent(id, now, 2));
    // lockOnTime counts tenths of a second here: a value of 30 puts the second event 3000 ms after
    // the first. It is written at once, so its time may lie ahead of the controller's clock.
    c.addEvent(SimController::makeEvent(id, now.addMSecs(c.state().lockOnTime * 100), 1));
    refresh();
}

void DemoControlWindow::injectClicked()
{
    Unit* u = current();
    if (!u || !u->controller)
        return;
    SimController::Fault f;
    f.command = std::uint8_t(cmbFaultCommand_->currentData().toInt());
    // A box without a selection reports index -1, which would read before the start of the array;
    // the first fault kind is used in that case.
    f.kind = kFaults[std::max(0, cmbFaultKind_->currentIndex())].kind;
    f.times = sedtFaultTimes_->value();
    u->controller->injectFault(f);
    refresh();
}

void DemoControlWindow::clearFaultsClicked()
{
    if (Unit* u = current(); u && u->controller)
        u->controller->clearFaults();
    refresh();
}

// --- the controller's clock ---------------------------------------------------------------

void DemoControlWindow::clockOffsetChosen(int seconds)
{
    Unit* u = current();
    if (loading_ || !u || !u->controller)
        return;
    u->controller->setClockOffsetMs(qint64(seconds) * 1000);
    refresh();
}

// Setting rawClock is enough to make refreshClock() report a clock without a date, whatever
// st.clock holds.
void DemoControlWindow::clockInvalidClicked()
{
    Unit* u = current();
    if (!u || !u->controller)
        return;
    // Day 0 of month 0: no date; a synchronisation from the tool sets it again.
    u->controller->state().rawClock = std::array<std::uint8_t, 7>{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    refresh();
}

// Shows the controller's clock and copies its offset into the spin box. While the clock has no
// date the spin box keeps its last value, as there is no meaningful offset to show.
void DemoControlWindow::refreshClock(const SimController& c)
{
    const auto& st = c.state();
    if (!c.keepsLog()) {
        lblClock_->setText(Tr(u"ovaj model nema sat"));
        return;
    }
    const bool noDate = st.rawClock.has_value() || !st.clock.isValid();
    if (noDate) {
        lblClock_->setText(Tr(u"nije podešen (nije datum)"));
    } else {
        // Whole seconds are shown with the fraction cut off towards zero: 90500 ms gives "+90 s"
        // and -1500 ms gives "-1 s". Only the plus sign has to be added, because a negative number
        // brings its own.
        const qint64 offset = c.clockOffsetMs();
        lblClock_->setText(QStringLiteral("%1   (%2%3 s)")
                               .arg(c.clockNow().toString(QStringLiteral("HH:mm:ss   dd.MM.yyyy")),
                                    offset > 0 ? QStringLiteral("+") : QString())
                               .arg(offset / 1000));
    }
    // The tool's synchronisation moves the clock too; show it, unless the operator is typing.
    if (!sedtClockOffset_->hasFocus() && !noDate) {
        const int seconds =
            int(std::clamp<qint64>(c.clockOffsetMs() / 1000, sedtClockOffset_->minimum(), sedtClockOffset_->maximum()));
        if (sedtClockOffset_->value() != seconds) {
            // Without the flag, clockOffsetChosen() would write the shown value back and lose
            // precision: an offset of 1500 ms is shown as 1 and would become 1000 ms. An offset
            // beyond one day would likewise be cut to the limit. The earlier flag value is
            // restored instead of assuming it was false.
            const bool was = loading_;
            loading_ = true;
            sedtClockOffset_->setValue(seconds);
            loading_ = was;
        }
    }
}

// Places the two windows next to each other, or this one as a narrow scrolling column when they do
// not fit. It may run more than once: the first call can come before the windows have frames, and
// eventFilter() then asks for another pass when the margins change.
void DemoControlWindow::placeBeside(QWidget* mainWindow)
{
    if (mainWindow_ != mainWindow) {
        mainWindow_ = mainWindow;
        // The window manager frames the windows some time after they are shown; place them
        // again once their frames are known.
        mainWindow->installEventFilter(this);
        installEventFilter(this);
    }
    const QScreen* screen = mainWindow->screen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // The difference between outer and inner size is what the window manager adds, for example 2
    // by 30 pixels. It is 0 by 0 while the window has no frame.
    const QSize mainMargins = mainWindow->frameGeometry().size() - mainWindow->size();
    const QSize ownMargins = frameGeometry().size() - size();
    // Recorded before anything is moved, because the moves and resizes below send events through
    // eventFilter(). It compares against these values and would otherwise take the old margins for
    // a change and place the windows again.
    placedWith(mainMargins, ownMargins);
    const QSize mainFrame = mainWindow->size() + mainMargins;

    // An existing scroll_ means the one-column form is already in use. The side-by-side attempt is
    // then skipped, so a later call cannot return to two columns.
    if (!scroll_) {
        if (const auto p = PlaceSideBySide(avail, mainFrame, size() + ownMargins)) {
            mainWindow->move(p->mainPos);
            move(p->controlPos);
            return;
        }
        useOneColumn();
    }
    const QWidget* content = scroll_->widget();
    // The height from the top of the main window's frame down to the lower edge of its tool bar.
    // With a 30-pixel title bar and a tool bar that ends 60 pixels into the window, this is 90.
    // Without a tool bar only the title bar counts.
    int chrome = mainWindow->geometry().top() - mainWindow->frameGeometry().top();
    if (const QToolBar* bar = mainWindow->findChild<QToolBar*>())
        chrome += bar->mapTo(mainWindow, QPoint(0, bar->height())).y();
    // The width of the vertical scroll bar is added to the content's minimum because horizontal
    // scrolling is switched off, and anything wider than the column could not be reached.
    const DemoPlacement p =
        PlaceColumn(avail, mainFrame, ownMargins,
                    content->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width(),
                    content->sizeHint().height(), chrome);
    mainWindow->move(p.mainPos);
    resize(p.controlSize);
    move(p.controlPos);
}

// Remembers the margins used for this placement and stops watching once both windows have a frame.
// Margins of 0 by 0 count as not framed yet, so the filters stay installed until both differ from
// that.
void DemoControlWindow::placedWith(const QSize& mainFrame, const QSize& ownFrame)
{
    usedMainFrame_ = mainFrame;
    usedOwnFrame_ = ownFrame;
    // Both framed: the operator's own moves and resizes are left alone from here on.
    if (mainWindow_ && !mainFrame.isNull() && !ownFrame.isNull()) {
        mainWindow_->removeEventFilter(this);
        removeEventFilter(this);
    }
}

// Watches both windows for the move and resize events that accompany framing and asks for a new
// placement when the margins differ from those last used. It does not consume events: the result
// comes from the base class.
bool DemoControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (mainWindow_ && (watched == mainWindow_ || watched == this) &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        const QSize mainFrame = mainWindow_->frameGeometry().size() - mainWindow_->size();
        const QSize ownFrame = frameGeometry().size() - size();
        // A move by the operator leaves the margins alone and is ignored. Maximised, full-screen
        // and minimised windows are skipped, because their geometry is not one to place by.
        if ((mainFrame != usedMainFrame_ || ownFrame != usedOwnFrame_) &&
            !(mainWindow_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
            // Stored at once and not when the timer fires, so further events with the same margins
            // do not queue a second placement.
            usedMainFrame_ = mainFrame;
            usedOwnFrame_ = ownFrame;
            // Not from inside the event: the move would nest into it.
            QTimer::singleShot(0, this, [this] {
                if (mainWindow_)
                    placeBeside(mainWindow_);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rebuilds the window as one scrolling column. The change happens once and is not undone. Its
// steps depend on each other: the boxes are narrowed first, pending layout work is then flushed,
// and only after that does the content move into the scroll area.
void DemoControlWindow::useOneColumn()
{
    if (scroll_)
        return;
    columns_->setDirection(QBoxLayout::TopToBottom);
    // Lists may shorten their shown text (the popup still shows it whole): the column is as
    // narrow as the buttons allow.
    for (QComboBox* box : findChildren<QComboBox*>()) {
        // By default a combo box asks for room for its longest entry. With this policy it asks for
        // about eight characters, so long key and fault texts no longer set the width of the
        // column.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(8);
        box->setMinimumWidth(box->sizeHint().width());  // its minimum hint keeps the old width
    }
    for (QFormLayout* form : findChildren<QFormLayout*>())
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    // Let the group boxes take in their new minimums before the column is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The whole content moves into a scroll area; the layout takes its widgets along.
    auto* content = new QWidget;
    // Qt hands the layout and its widgets over to the new parent and leaves this window without a
    // layout. That has to happen before the new outer layout is created below, since a widget
    // accepts only one. The hint label moves along, as it belongs to the same layout.
    content->setLayout(layout());
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrControls"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // The content was created without a parent; from here on the scroll area owns it and deletes
    // it.
    scroll_->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    outer->activate();  // the one column's minimum size, not the two columns'
}

// --- event ring ---------------------------------------------------------------------------------

void DemoControlWindow::addEventsClicked()
{
    Unit* u = current();
    if (!u || !u->controller || !u->controller->keepsLog())
        return;
    SimController& c = *u->controller;
    const int n = sedtAddEvents_->value();
    // The end time is the controller's own clock, offset included, not the computer's. With 100
    // events the range starts 60000 s earlier, which is 16 hours and 40 minutes.
    const QDateTime now = c.clockNow();
    // About ten minutes per event, up to the controller's clock now; a new seed per click.
    AddDemoEvents(c, n, now.addSecs(-600LL * n), now, c.state().totalActivations + 1u);
    refresh();
}

// The fault is stored in the controller and takes effect when the log is next read. No test for a
// log is made here, since refresh() disables the whole group for models without one.
void DemoControlWindow::shortEventAnswerClicked()
{
    if (Unit* u = current(); u && u->controller)
        u->controller->shortenEventAnswers(1);
    refresh();
}

void DemoControlWindow::overlongEventCountClicked()
{
    if (Unit* u = current(); u && u->controller)
        u->controller->overstateEventCount(4);
    refresh();
}

// --- masters ---

void DemoControlWindow::refreshMasters(const SimController& c)
{
    const auto& st = c.state();
    const bool wifi = st.model == QLatin1String("ZUBO-30WiFi");
    // The second lock box has a meaning only for the WiFi model, so it follows the model as it is
    // edited.
    chkFirstWifiMasterLocked_->setVisible(wifi);
    // One master a line, so that the column stays narrow.
    auto lines = [](const QString& label, const std::array<SimController::Id, 3>& ids) {
        QStringList out;
        // Positions are counted from 1 for display, and an unset master keeps its line with a
        // dash, so the numbers still match the positions in the controller.
        for (std::size_t i = 0; i < ids.size(); ++i)
            out << QStringLiteral("%1 %2:  %3")
                       .arg(label)
                       .arg(i + 1)
                       .arg(ids[i] == SimController::Id{} ? Tr(u"—") : SimController::idToText(ids[i]));
        return out;
    };
    QStringList all = lines(QStringLiteral("MASTER"), st.masters);
    if (wifi)
        all += lines(QStringLiteral("WiFi MASTER"), st.wifiMasters);
    const QString text = all.join(QLatin1Char('\n'));
    // The label text can be selected with the mouse; setting it again on every timer tick would
    // drop the operator's selection.
    if (lblMasters_->text() != text)
        lblMasters_->setText(text);

    // The tool may have written new masters: offer what the controller holds now.
    QStringList offered, wanted;
    for (int i = 0; i < cmbReaderKey_->count(); ++i)
        offered << cmbReaderKey_->itemText(i);
    for (const auto& k : DemoReaderKeys(c))
        wanted << SimController::idToText(k.id) + QStringLiteral("   ") + k.label;
    // Rebuilding clears the box, so doing it on every tick would disturb the operator's choice.
    // The order of keys counts as well as their text, since the two lists are compared item by
    // item.
    if (offered != wanted) {
        // Read before the rebuild empties the box. If the chosen id is still offered it is
        // selected again, even when its label has changed; otherwise the box stays on its first
        // entry.
        const QString chosen = cmbReaderKey_->currentData().toString();
        fillReaderKeys();
        const int again = cmbReaderKey_->findData(chosen);
        if (again >= 0)
            cmbReaderKey_->setCurrentIndex(again);
    }
}

// Serves both lock boxes and writes both values each time. This is why loadSelected() needs
// loading_: ticking the first box would otherwise store the second box's value from the previous
// controller before the new one's was read.
void DemoControlWindow::masterLockToggled()
{
    Unit* u = current();
    if (loading_ || !u || !u->controller)
        return;
    u->controller->state().firstMasterLocked = chkFirstMasterLocked_->isChecked();
    u->controller->state().firstWifiMasterLocked = chkFirstWifiMasterLocked_->isChecked();
}

// --- USB timing ---

void DemoControlWindow::latencyChosen()
{
    const bool instant = chkInstantAnswers_->isChecked();
    sedtLatency_->setEnabled(!instant);
    hid_.setReportLatencyUs(instant ? 0 : sedtLatency_->value());
}
