#include "keys/forms/TfrmiButtonExplane.h"

#include "ui_TfrmiButtonExplane.h"

TfrmiButtonExplane::TfrmiButtonExplane(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmiButtonExplane>())
{
    ui->setupUi(this);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmiButtonExplane::~TfrmiButtonExplane() = default;
