#pragma once
// A date box in Serbian (Latin) whatever the PC's language: month and day names, weeks from
// Monday, and a date typed in full as it is shown ("02.03.2024", or "2.3.2024"). A plain
// QDateEdit takes a typed date part by part and checks each part against the others as they
// stand: the dot typed after a complete part skipped the next one, the first digit over a
// selected text was refused, and a day the shown month lacks (31 over a September date, 29 over
// a February of a common year) was cut or sent the following digits into the wrong part. So a
// date typed from its day on is collected here and taken once it is complete.

#include <QDate>
#include <QDateEdit>

class DateBox : public QDateEdit {
    Q_OBJECT
public:
    explicit DateBox(QWidget* parent = nullptr);

    // The language the box and its calendar speak.
    static QLocale Serbian();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool startsTyping(const QString& typed) const;
    // One character of a date being typed; false when it is not part of one.
    bool type(QChar c);
    // Takes what was typed (the parts not typed stay as they were), or goes back to the date the
    // typing started from.
    void finishTyping(bool take);

    bool typing_ = false;
    QString typed_;  // e.g. "31.1": up to three parts, dot-separated
    QDate before_;
};
