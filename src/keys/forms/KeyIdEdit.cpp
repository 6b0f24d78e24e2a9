#include "keys/forms/KeyIdEdit.h"

#include <QAbstractSpinBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace {

// Turns typed letters into upper case; what may be typed is the key filter's business.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // The text is rewritten in place and always accepted, so a pasted character that isn't a
        // hex digit stays, at most upper-cased.
        input = input.toUpper();
        return Acceptable;
    }
};

QLineEdit* makeBox(QWidget* parent, int length)
{
    auto* box = new QLineEdit(parent);
    box->setMaxLength(length);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setValidator(new UpperCaseValidator(box));
    const QFontMetrics fm(box->font());
    // Room for one wide letter more than the box takes, plus 12 pixels: a box for 2 characters is
    // as wide as "WWW" and 12.
    box->setFixedWidth(fm.horizontalAdvance(QString(length + 1, QLatin1Char('W'))) + 12);
    return box;
}

QLabel* makeDash(QWidget* parent)
{
    auto* dash = new QLabel(QStringLiteral("-"), parent);
    QFont f = dash->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    dash->setFont(f);
    return dash;
}

}  // namespace

KeyIdEdit::KeyIdEdit(QWidget* parent)
    : QWidget(parent),
      crc_(makeBox(this, 2)),
      serial_(makeBox(this, 12)),
      family_(makeBox(this, 2)),
      dash1_(makeDash(this)),
      dash2_(makeDash(this))
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    lay->addWidget(crc_);
    lay->addWidget(dash1_);
    lay->addWidget(serial_);
    lay->addWidget(dash2_);
    lay->addWidget(family_);
    lay->addStretch(1);
    setTabOrder(crc_, serial_);
    setTabOrder(serial_, family_);
    setFocusProxy(crc_);

    connect(crc_, &QLineEdit::textChanged, this, [this] { boxChanged(crc_, serial_); });
    connect(serial_, &QLineEdit::textChanged, this, [this] { boxChanged(serial_, family_); });
    // next_ is read when the signal fires, so setNextWidget may be called after construction;
    // being a QPointer, it turns null if its widget is deleted, and the focus then stays put.
    connect(family_, &QLineEdit::textChanged, this, [this] { boxChanged(family_, next_); });
    // textEdited fires for the user's changes only, so setParts and clear don't emit edited().
    for (QLineEdit* box : {crc_, serial_, family_})
        connect(box, &QLineEdit::textEdited, this, &KeyIdEdit::edited);
}

void KeyIdEdit::setObjectNames(const QString& crc, const QString& serial, const QString& family, const QString& dash1,
                               const QString& dash2)
{
    crc_->setObjectName(crc);
    serial_->setObjectName(serial);
    family_->setObjectName(family);
    dash1_->setObjectName(dash1);
    dash2_->setObjectName(dash2);
}

void KeyIdEdit::boxChanged(QLineEdit* box, QWidget* next)
{
    // As if tabbing: the next box comes up with its text selected, so typing on replaces it.
    if (box->text().size() < box->maxLength() || !next)
        return;
    next->setFocus(Qt::TabFocusReason);
    // Line edits and spin boxes share no base class with selectAll, hence two casts; another kind
    // of widget just gets the focus.
    if (auto* edit = qobject_cast<QLineEdit*>(next))
        edit->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(next))
        spin->selectAll();
}

KeyIdParts KeyIdEdit::parts() const
{
    return {crc_->text(), serial_->text(), family_->text()};
}

void KeyIdEdit::setParts(const KeyIdParts& parts)
{
    // A box whose text stays the same emits no textChanged and so hands no focus on.
    crc_->setText(parts.crc.left(2).toUpper());
    serial_->setText(parts.serial.left(12).toUpper());
    family_->setText(parts.family.left(2).toUpper());
}

bool KeyIdEdit::isComplete() const
{
    // Only lengths count here; whether the characters form a valid ID is left to the caller.
    return crc_->text().size() == 2 && serial_->text().size() == 12 && family_->text().size() == 2;
}

void KeyIdEdit::clear()
{
    crc_->clear();
    serial_->clear();
    family_->clear();
}

void KeyIdEdit::setReadOnly(bool readOnly)
{
    for (QLineEdit* box : {crc_, serial_, family_})
        box->setReadOnly(readOnly);
}

void KeyIdEdit::setBoxesEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{crc_, serial_, family_, dash1_, dash2_})
        w->setEnabled(enabled);
}

std::optional<QChar> KeyIdEdit::FilterIdChar(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c == u'\b' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))
        return ch;
    if (c == u'O' || c == u'o')
        return QChar(u'0');
    return std::nullopt;
}
