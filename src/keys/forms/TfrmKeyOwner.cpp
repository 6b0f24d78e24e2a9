#include "keys/forms/TfrmKeyOwner.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "keys/forms/KeyIdEdit.h"
#include "keys/forms/TfrmiButtonExplane.h"
#include "protocol/iButton.h"
#include "protocol/TimeSpan.h"
#include "session/KeyAtReader.h"
#include "session/Notifier.h"
#include "ui_TfrmKeyOwner.h"
#include "widgets/Placement.h"
#include "widgets/WindowExchange.h"

namespace {

// A character the operator typed, as opposed to keys that steer (Tab, Enter, Esc, Delete,
// shortcuts), which carry control characters or no text at all.
bool isTypedCharacter(const QKeyEvent* ke, QChar& ch)
{
    const QString text = ke->text();
    if (text.size() != 1)
        return false;
    ch = text.at(0);
    // Backspace is a control character but counts as typed, so eventFilter has to let it through
    // by name.
    return ch == u'\b' || (!ch.isNull() && ch.category() != QChar::Other_Control);
}

}  // namespace

TfrmKeyOwner::TfrmKeyOwner(ControllerSession& session, Notifier& notifier, TfrmiButtonExplane* help, bool editMode)
    : QDialog(nullptr),
      ui(std::make_unique<Ui::TfrmKeyOwner>()),
      session_(session),
      notifier_(notifier),
      help_(help),
      exchange_(new WindowExchange(this, session)),
      editMode_(editMode)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(editMode ? QStringLiteral("Podešavanja za ključ:") : QStringLiteral("Dodavanje novog ključa:"));

    ui->keyId->setObjectNames(QStringLiteral("ledtCRC"), QStringLiteral("ledtSerial"), QStringLiteral("ledtFW"),
                              QStringLiteral("ledtCrta1"), QStringLiteral("ledtCrta2"));
    ui->keyId->setNextWidget(ui->sedtGrupa);
    setTabOrder(ui->keyId->familyBox(), ui->sedtGrupa);

    ui->sedtGrupa->setMaxLength(3);
    for (ClampSpinBox* box : {ui->sedtE_Days, ui->sedtE_Hours, ui->sedtE_Min, ui->sedtE_Sec, ui->sedtE_Sec01})
        box->setMaxLength(QString::number(box->maximum()).size());

    for (QWidget* w : std::initializer_list<QWidget*>{ui->keyId->crcBox(), ui->keyId->serialBox(),
                                                      ui->keyId->familyBox(), ui->sedtGrupa})
        w->installEventFilter(this);

    ui->rgrpSpecTimer->hide();
    ui->gbxSpecTimer->hide();

    reader_ = new KeyAtReader(session_, exchange_->ticket(), this);
    exchange_->follow(
        reader_, [this](bool present, const KeyIdParts& parts) { keyAnswered(present, parts); },
        [this](ExchangeStatus status) { readingFailed(status); });

    connect(ui->bbtnKeyOwnerOK, &QPushButton::clicked, this, &TfrmKeyOwner::bbtnKeyOwnerOKClick);
    connect(ui->btnKeyOwnerCancel, &QPushButton::clicked, this, &TfrmKeyOwner::btnKeyOwnerCancelClick);
    connect(ui->bbtnIDhelp, &QPushButton::clicked, this, &TfrmKeyOwner::bbtnIDhelpClick);
    connect(ui->btnDeleteID, &QPushButton::clicked, this, &TfrmKeyOwner::btnDeleteIDClick);
    connect(ui->btnDeleteGroup, &QPushButton::clicked, this, &TfrmKeyOwner::btnDeleteGroupClick);
    connect(ui->btnDeleteOwner, &QPushButton::clicked, this, &TfrmKeyOwner::btnDeleteOwnerClick);
    connect(ui->rgrpSpecTimer_0, &QRadioButton::toggled, this, &TfrmKeyOwner::rgrpSpecTimerClick);
    connect(ui->rgrpSpecTimer_1, &QRadioButton::toggled, this, &TfrmKeyOwner::rgrpSpecTimerClick);

    if (timerChoiceShown())
        ui->rgrpSpecTimer->show();
    ui->keyId->crcBox()->setFocus();

    // The table it edits is emptied with the connection.
    connect(&session_, &ControllerSession::connectionEnded, this, [this] { close(); });
}

TfrmKeyOwner::~TfrmKeyOwner() = default;

QTimer* TfrmKeyOwner::tmrAutoKey() const
{
    return reader_->timer();
}

KeyIdEdit* TfrmKeyOwner::keyIdEdit() const
{
    return ui->keyId;
}

bool TfrmKeyOwner::timerChoiceShown() const
{
    return session_.facts().hasKeyTimers();
}

void TfrmKeyOwner::FillFromRow(const KeyRow& row)
{
    if (const auto parts = SplitKeyId(row.KeyID))
        ui->keyId->setParts(*parts);
    ui->keyId->setBoxesEnabled(false);
    ui->btnDeleteID->setEnabled(false);

    // A row without a group shows 0, and accepting the dialog then stores that 0.
    ui->sedtGrupa->setValue(row.Group.value_or(0));
    ui->ledtVlasnik->setText(row.Owner);

    if (!timerChoiceShown())
        return;
    ui->rgrpSpecTimer->show();
    // Three cases: a stored 0 picks the first choice, a stored span picks the second and fills its
    // boxes, and a missing value picks the second with a beep and leaves the boxes as they were.
    if (row.Timer && *row.Timer == 0) {
        ui->rgrpSpecTimer_0->setChecked(true);
        return;
    }
    ui->rgrpSpecTimer_1->setChecked(true);
    if (!row.Timer) {
        notifier_.beep();
        return;
    }
    const TimeSpanParts t = DecodeTimeSpan(std::uint32_t(*row.Timer));
    // Days are capped before the cast, so a span of 20 days appears as 15.
    ui->sedtE_Days->setValue(int(std::min<std::uint32_t>(t.days, 15)));
    ui->sedtE_Hours->setValue(int(t.hours));
    ui->sedtE_Min->setValue(int(t.minutes));
    ui->sedtE_Sec->setValue(int(t.seconds));
    ui->sedtE_Sec01->setValue(int(t.tenths));
}

bool TfrmKeyOwner::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* ke = static_cast<QKeyEvent*>(event);
    QChar ch;
    // False lets the box handle the key as usual; true, further down, swallows it.
    if (!isTypedCharacter(ke, ch))
        return false;

    if (watched == ui->sedtGrupa) {
        if (ch == u'\b' || (ch >= u'0' && ch <= u'9'))
            return false;
    } else {
        const std::optional<QChar> out = KeyIdEdit::FilterIdChar(ch);
        if (out && *out == ch)
            return false;
        if (out) {
            // A typed "o" is swallowed and sent again as "0". The new event passes through this
            // filter too, but "0" maps to itself and goes straight on, so there is no endless
            // loop. Key_0 fits because "0" is the only replacement FilterIdChar makes.
            QKeyEvent replaced(QEvent::KeyPress, Qt::Key_0, ke->modifiers(), QString(*out));
            QCoreApplication::sendEvent(watched, &replaced);
            return true;
        }
    }
    notifier_.beep();
    return true;
}

void TfrmKeyOwner::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window, and must not start the reader again.
    if (!event->spontaneous() && !editMode_)
        reader_->start();
}

void TfrmKeyOwner::reject()
{
    // Escape, "Odustani" and the close box.
    if (exchange_->holdClose())
        return;
    reader_->stop();
    QDialog::reject();
}

void TfrmKeyOwner::commitNumberBoxes()
{
    for (ClampSpinBox* box :
         {ui->sedtGrupa, ui->sedtE_Days, ui->sedtE_Hours, ui->sedtE_Min, ui->sedtE_Sec, ui->sedtE_Sec01})
        box->commitText();
}

qint32 TfrmKeyOwner::chosenTimer() const
{
    // FillFromRow is the counterpart: it turns a stored 0 back into this choice and decodes any
    // other value into the five boxes.
    if (ui->rgrpSpecTimer_0->isChecked())
        return 0;
    return qint32(EncodeTimeSpan(std::uint32_t(ui->sedtE_Days->value()), std::uint32_t(ui->sedtE_Hours->value()),
                                 std::uint32_t(ui->sedtE_Min->value()), std::uint32_t(ui->sedtE_Sec->value()),
                                 std::uint32_t(ui->sedtE_Sec01->value())));
}

void TfrmKeyOwner::bbtnKeyOwnerOKClick()
{
    // The table belongs to the connection the dialog was opened on.
    if (!exchange_->onItsConnection() || exchange_->busy())
        return;
    commitNumberBoxes();
    if (editMode_)
        acceptEdit();
    else
        acceptAdd();
}

void TfrmKeyOwner::acceptAdd()
{
    Notifier& notifier = notifier_;
    KeyTable& table = session_.keyTable();

    if (!ui->keyId->isComplete()) {
        notifier.error(QStringLiteral("Popunite do kraja polja za ID kljuca!"));
        ui->keyId->crcBox()->setFocus();
        return;
    }
    if (ui->ledtVlasnik->text().isEmpty()) {
        notifier.error(QStringLiteral("Polje za ime vlasnika ne sme ostati prazno!"));
        ui->ledtVlasnik->setFocus();
        return;
    }
    const QString id = ui->keyId->text();
    // A text pasted past the key filter can pass the check-byte test yet have no wire form.
    if (!CheckKeyID(id) || !IsWireableKeyId(id) || id == kEmptyKeyId || id == kAllOnesKeyId) {
        notifier.error(QStringLiteral("Niste pravilno uneli ID kljuca!"));
        ui->keyId->crcBox()->setFocus();
        return;
    }
    if (table.countKeyIdExact(id) > 0) {
        notifier.warning(QStringLiteral("U tabeli vec postoji kljuc sa tim ID-om!"));
        ui->keyId->crcBox()->setFocus();
        return;
    }

    KeyRow row;
    row.KeyID = id;
    row.Owner = ui->ledtVlasnik->text();
    row.Group = ui->sedtGrupa->value();
    row.Status = kStatusActive;
    if (timerChoiceShown())
        row.Timer = chosenTimer();
    table.append(row);
    close();
}

void TfrmKeyOwner::acceptEdit()
{
    if (ui->ledtVlasnik->text().isEmpty()) {
        notifier_.error(QStringLiteral("Polje za ime vlasnika ne sme ostati prazno!"));
        ui->ledtVlasnik->setFocus();
        return;
    }
    KeyTable& table = session_.keyTable();
    const int current = table.currentRow();
    if (current >= 0 && current < table.count()) {
        KeyRow row = table.row(current);
        row.Owner = ui->ledtVlasnik->text();
        row.Group = ui->sedtGrupa->value();
        if (timerChoiceShown())
            row.Timer = chosenTimer();
        table.update(current, row);
    }
    close();
}

void TfrmKeyOwner::btnKeyOwnerCancelClick()
{
    close();
}

void TfrmKeyOwner::bbtnIDhelpClick()
{
    if (!help_)
        return;
    TfrmiButtonExplane* help = help_;
    CenterOver(help, this);
    help->exec();
}

void TfrmKeyOwner::btnDeleteIDClick()
{
    ui->keyId->clear();
    // Emptied boxes hand no focus on, so it is set here.
    ui->keyId->crcBox()->setFocus();
}

void TfrmKeyOwner::btnDeleteGroupClick()
{
    ui->sedtGrupa->setValue(0);
}

void TfrmKeyOwner::btnDeleteOwnerClick()
{
    ui->ledtVlasnik->clear();
}

void TfrmKeyOwner::rgrpSpecTimerClick()
{
    ui->gbxSpecTimer->setVisible(ui->rgrpSpecTimer_1->isChecked());
}

void TfrmKeyOwner::readingFailed(ExchangeStatus status)
{
    notifier_.message(KeyAtReader::FailureText(status));
    exchange_->endConnection();
    close();
}

void TfrmKeyOwner::keyAnswered(bool present, const KeyIdParts& parts)
{
    if (!present)
        return;
    if (!firstKeySeen_) {
        // The key lying on the reader when the dialog opened is not taken at once.
        firstKeySeen_ = true;
    } else if (ui->keyId->parts() != parts) {
        ui->keyId->setParts(parts);
        ui->sedtGrupa->setFocus(Qt::TabFocusReason);
        ui->sedtGrupa->selectAll();
        notifier_.beep();
    }
}
