#pragma once
// A date box in Serbian (Latin) whatever the PC's language: month and day names, weeks from
// Monday, and a date typed in full as it is shown ("02.03.2024", or "2.3.2024"). A plain
// QDateEdit moves on by itself once a day or month is complete, so the dot typed after it
// skipped the next part; and over a selected text it refused the first digit.

#include <QDateEdit>

class DateBox : public QDateEdit {
    Q_OBJECT
public:
    explicit DateBox(QWidget* parent = nullptr);

    // The language the box and its calendar speak.
    static QLocale Serbian();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
