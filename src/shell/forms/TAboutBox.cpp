#include "shell/forms/TAboutBox.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>

#include "platform/VolumeSerial.h"
#include "shell/FactoryMode.h"
#include "shell/Version.h"
#include "ui_TAboutBox.h"
#include "widgets/Placement.h"

TAboutBox::TAboutBox(AppState& app, Notifier& notifier, QWidget* parent)
    : QDialog(parent),
      volumeSerial(&ReadVolumeSerial),
      app_(app),
      notifier_(notifier),
      ui(std::make_unique<Ui::TAboutBox>())
{
    // The resources sit in a static library: without this reference the linker drops them.
    Q_INIT_RESOURCE(resources);
    ui->setupUi(this);
    ui->Version->setText(kProgramVersion);
    ui->ProductName->setText(kProgramName);
    setObjectName(QStringLiteral("TAboutBox"));
    // A dialog border: no resizing, no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    const QIcon icon(QStringLiteral(":/zubo30.svg"));
    ui->ProgramIcon->setPixmap(icon.pixmap(64, 64));
    connect(ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::FormShow()
{
    const std::optional<std::uint32_t> serial = volumeSerial ? volumeSerial() : std::nullopt;
    ui->Comments->setText(QStringLiteral("HDD Serial Number: ") + VolumeSerialDisplayText(serial));
}

void TAboutBox::FormKeyPress(QChar ch)
{
    if (!FactoryKeyPress(app_, static_cast<std::uint8_t>(ch.unicode() & 0xFFu)))
        return;
    notifier_.beep();
    notifier_.message(QStringLiteral("Factory Mode..."));
    app_.FactoryMode = true;
    accept();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    FormShow();
    // A top-level box: place it over the window it was opened from.
    if (QWidget* over = QApplication::activeWindow(); over && over != this && !event->spontaneous())
        CenterOver(this, over);
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    QDialog::showEvent(event);
}

void TAboutBox::hideEvent(QHideEvent* event)
{
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    lastKeyPress_ = nullptr;
    QDialog::hideEvent(event);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // The application filter sees a key press before the focused control does, and again at
    // every parent it is passed on to; count it once.
    if (event->type() == QEvent::KeyRelease) {
        lastKeyPress_ = nullptr;
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w != this && !isAncestorOf(w))
        return false;
    if (event == lastKeyPress_)
        return false;
    lastKeyPress_ = event;
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.isEmpty())
        return false;
    const bool wasVisible = isVisible();
    FormKeyPress(text.front());
    // Once the box has closed on a match the key has done its work.
    return wasVisible && !isVisible();
}
