#include "platform/ui/LedCheck.h"

#include "platform/ui/WindowLook.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

namespace {

constexpr int LampSize = 8;
constexpr int CaptionGap = 4;

QFont captionFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    return font;
}

class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(TLedCheck* lamp) : QAccessibleWidget(lamp, QAccessible::Indicator) { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return lamp()->caption();
        if (t == QAccessible::Value)
            return lamp()->lookText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = lamp()->Checked();
        s.busy = lamp()->look() == TLedCheck::Look::Opening;
        s.readOnly = true;
        s.focusable = false;
        return s;
    }

private:
    TLedCheck* lamp() const { return static_cast<TLedCheck*>(widget()); }
};

QAccessibleInterface* lampFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TLedCheck") && object && object->isWidgetType())
        return new LampAccessible(static_cast<TLedCheck*>(object));
    return nullptr;
}

}

TLedCheck::TLedCheck(const QString& caption, const QColor& litColour, QWidget* parent)
    : QWidget(parent), caption_(caption), litColour_(litColour)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(lampFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFont(captionFont());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(caption);
}

void TLedCheck::setChecked(bool lit)
{
    setLook(lit ? Look::Lit : Look::Dark);
}

void TLedCheck::setLook(Look look)
{
    if (look == look_)
        return;
    const bool wasLit = Checked();
    const bool wasBusy = look_ == Look::Opening;
    look_ = look;
    // Only the lamp changes: the caption, and what lies under it, stay.
    update(lampRect());
    QAccessible::State changed;
    changed.checked = wasLit != Checked();
    changed.busy = wasBusy != (look_ == Look::Opening);
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    QAccessibleValueChangeEvent value(this, lookText());
    QAccessible::updateAccessibility(&value);
    if (wasLit != Checked())
        emit litChanged(Checked());
}

QString TLedCheck::lookText() const
{
    switch (look_) {
    case Look::Lit:
        return QStringLiteral("lit");
    case Look::Opening:
        return QStringLiteral("opening");
    case Look::Dark:
        break;
    }
    return QStringLiteral("dark");
}

QSize TLedCheck::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {LampSize + CaptionGap + metrics.horizontalAdvance(caption_) + 2, qMax(LampSize, metrics.height())};
}

QRect TLedCheck::lampRect() const
{
    return {0, (height() - LampSize) / 2, LampSize, LampSize};
}

void TLedCheck::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect lamp = lampRect();
    const QColor dark = litColour_.darker(350);
    const QColor face = look_ == Look::Lit ? litColour_
        : look_ == Look::Opening ? QColor((litColour_.red() + dark.red()) / 2, (litColour_.green() + dark.green()) / 2,
                                          (litColour_.blue() + dark.blue()) / 2)
                                 : dark;
    painter.fillRect(lamp, face);
    if (look_ == Look::Opening)
        painter.fillRect(lamp.adjusted(3, 3, -3, -3), dark);
    // Raised bevel: light upper-left edge, dark lower-right edge.
    painter.setPen(face.lighter(170));
    painter.drawLine(lamp.topLeft(), lamp.topRight());
    painter.drawLine(lamp.topLeft(), lamp.bottomLeft());
    painter.setPen(face.darker(200));
    painter.drawLine(lamp.bottomLeft(), lamp.bottomRight());
    painter.drawLine(lamp.topRight(), lamp.bottomRight());

    // A blink repaints the lamp alone; the caption's text costs more than it.
    const QRect text(LampSize + CaptionGap, 0, width() - LampSize - CaptionGap, height());
    if (!event->region().intersects(text))
        return;
    painter.setPen(lampCaptionColour(palette()));
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, caption_);
}
