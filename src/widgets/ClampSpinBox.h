#pragma once
// A number box whose typed entry is taken clamped to its range: "999" in a 0..250 box gives 250
// and an empty box gives the lower end. A plain QSpinBox refuses such keystrokes instead.

#include <QSpinBox>

class ClampSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit ClampSpinBox(QWidget* parent = nullptr);

    // Characters the box takes (3 unless set).
    void setMaxLength(int length);
    int maxLength() const;

    // The value the current text stands for, clamped, without waiting for the focus to leave.
    int clampedValue() const;
    // Takes the typed text as the value now.
    void commitText();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;

private:
    int clampText(const QString& text) const;
};
