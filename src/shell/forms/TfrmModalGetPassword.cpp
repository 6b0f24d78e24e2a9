#include "shell/forms/TfrmModalGetPassword.h"

#include <QProxyStyle>
#include <QPushButton>

#include "ui_TfrmModalGetPassword.h"
#include "widgets/Placement.h"

namespace {

// Password echo shows a bullet by default; the prompt masks with "#".
class HashEchoStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '#';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TfrmModalGetPassword::TfrmModalGetPassword(QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmModalGetPassword>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Unesite lozinku za pristup uređaju:"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* style = new HashEchoStyle;
    style->setParent(ui->medtPassword);
    ui->medtPassword->setStyle(style);
    ui->medtPassword->setEchoMode(QLineEdit::Password);
    ui->medtPassword->setMaxLength(kMaxPasswordLength);

    ui->bbtnPasswordOK->setDefault(true);
    connect(ui->bbtnPasswordOK, &QPushButton::clicked, this, &TfrmModalGetPassword::bbtnPasswordOKClick);
    connect(ui->btnAbort, &QPushButton::clicked, this, &TfrmModalGetPassword::btnAbortClick);
}

TfrmModalGetPassword::~TfrmModalGetPassword() = default;

int TfrmModalGetPassword::ShowModalPrompt(QWidget* over)
{
    // Top-level, so that a disabled main window does not disable the prompt with it.
    if (over)
        CenterOver(this, over);
    const int result = exec();
    if (result == kResultOk)
        return kResultOk;
    // Given up: the prompt lives for the whole run and keeps nothing that was typed.
    forget();
    return kResultAbort;
}

QString TfrmModalGetPassword::takePassword()
{
    QString password = ui->medtPassword->text();
    forget();
    return password;
}

void TfrmModalGetPassword::bbtnPasswordOKClick()
{
    done(kResultOk);
}

void TfrmModalGetPassword::btnAbortClick()
{
    done(kResultAbort);
}

void TfrmModalGetPassword::reject()
{
    done(kResultAbort);
}

// clear() keeps the removed characters in the box's undo history; setText() drops the history.
void TfrmModalGetPassword::forget()
{
    ui->medtPassword->setText(QString());
}

void TfrmModalGetPassword::showEvent(QShowEvent* event)
{
    forget();
    QDialog::showEvent(event);
    ui->medtPassword->setFocus(Qt::OtherFocusReason);
}
