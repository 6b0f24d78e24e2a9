/*
 * Turns text into a number through clampText alone, whether the box interprets it, fixup repairs
 * it or clampedValue reads it early, so the results agree.
 */
#include "widgets/ClampSpinBox.h"

#include <QLineEdit>

ClampSpinBox::ClampSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setMaxLength(3);
}

void ClampSpinBox::setMaxLength(int length)
{
    lineEdit()->setMaxLength(length);
}

int ClampSpinBox::maxLength() const
{
    return lineEdit()->maxLength();
}

int ClampSpinBox::clampText(const QString& text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return minimum();
    bool ok = false;
    // Parsed as 64 bits, so with a longer maxLength 3000000000 still compares with the range and
    // gives the maximum.
    const qlonglong v = t.toLongLong(&ok);
    if (!ok)
        return minimum();
    if (v < minimum())
        return minimum();
    if (v > maximum())
        return maximum();
    return int(v);
}

int ClampSpinBox::clampedValue() const
{
    return clampText(cleanText());
}

void ClampSpinBox::commitText()
{
    setValue(clampedValue());
}

// A number outside the range is Intermediate, not Invalid, so the keystrokes stay and fixup can
// clamp them: 999 in a 0..250 box becomes 250.
QValidator::State ClampSpinBox::validate(QString& input, int&) const
{
    if (input.size() > maxLength())
        return QValidator::Invalid;
    for (QChar ch : input)
        if (!ch.isDigit() || ch.unicode() > 0x7F)
            return QValidator::Invalid;
    if (input.isEmpty())
        return QValidator::Intermediate;
    const qlonglong v = input.toLongLong();
    return (v >= minimum() && v <= maximum()) ? QValidator::Acceptable : QValidator::Intermediate;
}

void ClampSpinBox::fixup(QString& input) const
{
    input = QString::number(clampText(input));
}

int ClampSpinBox::valueFromText(const QString& text) const
{
    return clampText(text);
}
