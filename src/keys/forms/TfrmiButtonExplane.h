#pragma once
// Help window: where check byte, serial number and family code stand in a key's engraved code.

#include <memory>

#include <QDialog>

namespace Ui {
class TfrmiButtonExplane;
}

class TfrmiButtonExplane : public QDialog {
    Q_OBJECT
public:
    explicit TfrmiButtonExplane(QWidget* parent = nullptr);
    ~TfrmiButtonExplane() override;

private:
    std::unique_ptr<Ui::TfrmiButtonExplane> ui;
};
