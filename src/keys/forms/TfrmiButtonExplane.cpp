#include "keys/forms/TfrmiButtonExplane.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "ui_TfrmiButtonExplane.h"

namespace {

// A round key can seen from above with its engraved code; the three parts of the code are
// bracketed and named underneath.
QPixmap keyPicture()
{
    const QSize size(420, 300);
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF c(size.width() / 2.0, 120);
    const qreal r = 105;
    // The light spot lies 30 pixels up and left of the centre. The gradient's radius of 105 * 1.4
    // = 147 just about reaches the far edge, some 42 + 105 pixels away, so the darkest tone falls
    // at the lower right.
    QRadialGradient metal(c - QPointF(30, 30), r * 1.4);
    metal.setColorAt(0, QColor(245, 245, 248));
    metal.setColorAt(0.6, QColor(190, 192, 198));
    metal.setColorAt(1, QColor(120, 122, 130));
    p.setPen(QPen(QColor(80, 80, 88), 2));
    p.setBrush(metal);
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(140, 142, 150), 3));
    p.drawEllipse(c, r - 12, r - 12);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sizes in pixels keep the lettering in proportion to the fixed picture at any screen
    // resolution.
    mono.setPixelSize(17);
    mono.setBold(true);
    p.setFont(mono);
    const QFontMetricsF fm(mono);
    const QString parts[3] = {QStringLiteral("F6"), QStringLiteral("000000598E15"), QStringLiteral("01")};
    const QString gap = QStringLiteral(" ");
    const qreal total = fm.horizontalAdvance(parts[0] + gap + parts[1] + gap + parts[2]);
    // Starting half the total width left of the centre puts the whole code, gaps included, in the
    // middle of the key.
    qreal x = c.x() - total / 2;
    const qreal baseline = c.y() + fm.ascent() / 2 - 2;

    const QColor colours[3] = {QColor(200, 40, 40), QColor(30, 90, 200), QColor(20, 140, 60)};
    const QString names[3] = {QStringLiteral("kontrolni bajt"), QStringLiteral("serijski broj"),
                              QStringLiteral("kod familije")};
    QFont labelFont;
    labelFont.setPixelSize(13);

    for (int i = 0; i < 3; ++i) {
        const qreal w = fm.horizontalAdvance(parts[i]);
        // engraved look: a light edge under dark lettering
        p.setFont(mono);
        // The light copy, one pixel down and right, has to be drawn first so that the dark one
        // covers it.
        p.setPen(QColor(255, 255, 255, 170));
        p.drawText(QPointF(x + 1, baseline + 1), parts[i]);
        p.setPen(QColor(45, 45, 50));
        p.drawText(QPointF(x, baseline), parts[i]);

        // bracket under the part, a leader down to its name
        const qreal y = baseline + 7;
        p.setPen(QPen(colours[i], 2));
        p.drawLine(QPointF(x, y), QPointF(x + w, y));
        p.drawLine(QPointF(x, y), QPointF(x, y - 4));
        p.drawLine(QPointF(x + w, y), QPointF(x + w, y - 4));
        const qreal mid = x + w / 2;
        // Names sit in the middle of three equal columns, at x = 70, 210 and 350 of 420, and not
        // under their parts, which stand too close together. The middle name is 8 pixels lower
        // than its neighbours.
        const qreal labelX = size.width() * (i + 0.5) / 3.0;
        const qreal labelY = 262 + (i == 1 ? 0 : -8);
        p.drawLine(QPointF(mid, y), QPointF(labelX, labelY - 16));
        p.setFont(labelFont);
        const QFontMetricsF lfm(labelFont);
        const qreal lw = lfm.horizontalAdvance(names[i]);
        p.drawText(QPointF(labelX - lw / 2, labelY), names[i]);
        x += w + fm.horizontalAdvance(gap);
    }
    // The painter has to let go of the pixmap before it is returned.
    p.end();
    return pm;
}

}  // namespace

TfrmiButtonExplane::TfrmiButtonExplane(QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmiButtonExplane>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ui->imgKey->setPixmap(keyPicture());
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmiButtonExplane::~TfrmiButtonExplane() = default;
