/*
 * Draws a rounded, tinted strip with an icon, wrapped text, a close button and a row of action
 * buttons built anew for each message. showMessage() replaces what the last message left, stores
 * the new actions and shows the frame; dismiss() hides it and drops them. A click finds its action
 * by index in actions_, so the buttons and that vector have to change together. The kind picks the
 * icon in applyKind() and the colours in paintEvent().
 */
#include "widgets/MessageBar.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace {

constexpr int kIconSize = 22;
constexpr qreal kRadius = 4.0;

QColor KindColor(MessageBar::Kind kind)
{
    switch (kind) {
    case MessageBar::Kind::Information:
        return {0x2e, 0x86, 0xc1};
    case MessageBar::Kind::Warning:
        return {0xe6, 0x7e, 0x22};
    case MessageBar::Kind::Error:
        return {0xc0, 0x39, 0x2b};
    case MessageBar::Kind::Success:
        return {0x27, 0xae, 0x60};
    }
    return {};
}

QStyle::StandardPixmap KindIcon(MessageBar::Kind kind)
{
    switch (kind) {
    case MessageBar::Kind::Information:
        return QStyle::SP_MessageBoxInformation;
    case MessageBar::Kind::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MessageBar::Kind::Error:
        return QStyle::SP_MessageBoxCritical;
    case MessageBar::Kind::Success:
        return QStyle::SP_DialogApplyButton;
    }
    return QStyle::SP_MessageBoxInformation;
}

// The kind's colour over the window's own background, light enough for the window's text.
QColor Blend(const QColor& over, const QColor& base, qreal amount)
{
    // Each channel moves from base towards over by amount: 0 gives base, 1 gives over. At
    // paintEvent()'s 0.18 a channel of 46 over 255 becomes 255 - 209 * 0.18, about 217.
    return QColor::fromRgbF(float(base.redF() + (over.redF() - base.redF()) * amount),
                            float(base.greenF() + (over.greenF() - base.greenF()) * amount),
                            float(base.blueF() + (over.blueF() - base.blueF()) * amount));
}

// The text with room to wrap inside a word no line may hold whole, such as a long file path or a
// note typed without blanks: a zero-width space after its separators, or every 40 characters.
// Without it such a word pushed the lines after it out of the bar. Shorter words stay as they
// are, so a file name copied from the bar is the name.
QString Breakable(const QString& text)
{
    constexpr qsizetype kLongWord = 40;
    const auto separator = [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('-') ||
            c == QLatin1Char('.');
    };
    QString out;
    out.reserve(text.size() + text.size() / kLongWord);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        // A word of exactly 40 characters is copied unchanged; one of 41 gets break points.
        if (end - i <= kLongWord) {
            out += QStringView(text).mid(i, end - i);
        } else {
            qsizetype sinceBreak = 0;
            for (qsizetype k = i; k < end; ++k) {
                // Tested before the character is added, so a break is put only where more of the
                // word follows: 90 letters without separators get breaks after 40 and after 80.
                if (sinceBreak == kLongWord) {
                    out += QChar(0x200B);
                    sinceBreak = 0;
                }
                out += text.at(k);
                ++sinceBreak;
                // A separator restarts the count, so the two rules never put two breaks in one
                // place. The word's last character gets none, since whitespace or the end follows
                // it.
                if (separator(text.at(k)) && k + 1 < end) {
                    out += QChar(0x200B);
                    sinceBreak = 0;
                }
            }
        }
        // Whitespace is copied as it is, line breaks included. Text that starts with it gives an
        // empty word above and moves on here, so each pass advances.
        while (end < text.size() && text.at(end).isSpace())
            out += text.at(end++);
        i = end;
    }
    return out;
}

}  // namespace

MessageBar::MessageBar(QWidget* parent) : QFrame(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("lblMessageBarIcon"));
    icon_->setFixedSize(kIconSize, kIconSize);

    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("lblMessageBarText"));
    text_->setTextFormat(Qt::PlainText);  // file names are shown as they are
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long file name must not widen the window; it wraps where it can.
    text_->setMinimumWidth(120);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("btnMessageBarClose"));
    close_->setAutoRaise(true);
    close_->setToolTip(QStringLiteral("Zatvori"));
    close_->setAccessibleName(QStringLiteral("Zatvori"));
    // Dismissed before the signal, so a message shown by a slot of closedByUser() is not hidden
    // again.
    connect(close_, &QToolButton::clicked, this, [this] {
        dismiss();
        emit closedByUser();
    });

    buttonRow_ = new QWidget(this);
    buttons_ = new QHBoxLayout(buttonRow_);
    buttons_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the first item, as clearButtons() takes out only buttons; it keeps them to
    // the right.
    buttons_->addStretch(1);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 4, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(icon_, 0, 0, Qt::AlignTop);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(close_, 0, 2, Qt::AlignTop);
    grid->addWidget(buttonRow_, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    applyKind();
    buttonRow_->hide();
    // An explicit hide keeps the bar from appearing along with its parent's first show.
    hide();
}

void MessageBar::showMessage(Kind kind, const QString& text, std::vector<Action> actions)
{
    clearButtons();
    kind_ = kind;
    shown_ = text;
    text_->setText(Breakable(text));
    actions_ = std::move(actions);
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        auto* button = new QPushButton(actions_[i].caption, buttonRow_);
        button->setObjectName(QStringLiteral("btnMessageBarAction%1").arg(i));
        button->setAutoDefault(false);
        buttons_->addWidget(button);
        // The index is captured, not a reference, because actions_ is replaced by the next message
        // and emptied by dismiss().
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (i >= actions_.size())
                return;
            // A copy: the action may show another message, which drops this one.
            const Action action = actions_[i];
            // Has to come before run: dismissing afterwards would hide a message the action itself
            // had just shown.
            if (action.closesBar)
                dismiss();
            if (action.run)
                action.run();
        });
    }
    buttonRow_->setVisible(!actions_.empty());
    applyKind();
    show();
    // A bar already visible gets nothing from show(), and a new kind needs its colours repainted.
    update();
}

void MessageBar::dismiss()
{
    hide();
    clearButtons();
    actions_.clear();
}

QString MessageBar::text() const
{
    // shown_ survives dismiss(), so the hidden state decides. It is the bar's own state: the text
    // can be read before the window is on screen.
    return isShown() ? shown_ : QString();
}

QStringList MessageBar::actionCaptions() const
{
    QStringList out;
    for (const Action& a : actions_)
        out << a.caption;
    return out;
}

void MessageBar::clearButtons()
{
    // Later: a button's own click may be what brought us here.
    for (QPushButton* b : buttonRow_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        // Out of the layout and hidden at once, so the next message's buttons take their place
        // while these wait for the event loop. A second call before then finds them again, which
        // does no harm.
        buttons_->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    buttonRow_->hide();
}

void MessageBar::applyKind()
{
    icon_->setPixmap(style()->standardIcon(KindIcon(kind_), nullptr, this).pixmap(kIconSize, kIconSize));
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
}

void MessageBar::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The icons are stored pixmaps of the old style and have to be fetched again; the tint is read
    // from the palette at each paint.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        applyKind();
}

void MessageBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = KindColor(kind_);
    p.setPen(QPen(color, 1.0));
    p.setBrush(Blend(color, palette().color(QPalette::Window), 0.18));
    // The half-pixel inset keeps the 1-pixel border whole and sharp: at a width of 200 its left
    // edge covers 0 to 1 and its right edge 199 to 200.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}
