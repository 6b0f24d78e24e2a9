#pragma once
// Entry of a key ID in three boxes (check byte, serial number, family code) with "-" labels
// between them. Letters become upper case; a full box hands the focus on, also when the program
// fills it.

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "protocol/iButton.h"

class QLabel;
class QLineEdit;

class KeyIdEdit : public QWidget {
    Q_OBJECT
public:
    explicit KeyIdEdit(QWidget* parent = nullptr);

    // The objectNames of the boxes and labels are chosen by the window that uses the widget.
    void setObjectNames(const QString& crc, const QString& serial, const QString& family, const QString& dash1 = {},
                        const QString& dash2 = {});

    QLineEdit* crcBox() const { return crc_; }
    QLineEdit* serialBox() const { return serial_; }
    QLineEdit* familyBox() const { return family_; }
    QLabel* dash1() const { return dash1_; }
    QLabel* dash2() const { return dash2_; }

    // Where the focus goes when the family box is full; nothing when unset.
    void setNextWidget(QWidget* next) { next_ = next; }
    QWidget* nextWidget() const { return next_; }

    KeyIdParts parts() const;
    // Fills the three boxes in order (each full box hands the focus on).
    void setParts(const KeyIdParts& parts);
    // Check byte, "-", serial, "-", family.
    QString text() const { return AssembleKeyId(parts()); }
    // Every box holds its full number of characters.
    bool isComplete() const;
    void clear();
    void setReadOnly(bool readOnly);
    // Boxes and labels; the widget itself stays enabled.
    void setBoxesEnabled(bool enabled);

    // A character typed into a box: what it becomes, or nothing when it must be dropped.
    // Backspace, 0-9, A-F and a-f pass; "O" and "o" become "0".
    static std::optional<QChar> FilterIdChar(QChar ch);

signals:
    void edited();

private:
    void boxChanged(QLineEdit* box, QWidget* next);

    QLineEdit* crc_;
    QLineEdit* serial_;
    QLineEdit* family_;
    QLabel* dash1_;
    QLabel* dash2_;
    QPointer<QWidget> next_;
};
