#include "platform/ui/Placement.h"

#include <QStyleOptionButton>

#include <QStylePainter>
#include <algorithm>

QPoint keptOnScreen(QPoint wanted, QSize frame, const QRect& available)
{
    const auto keep = [](int wanted, int size, int low, int length) {
        return std::max(low, std::min(wanted, low + length - size));
    };
    return {keep(wanted.x(), frame.width(), available.x(), available.width()),
            keep(wanted.y(), frame.height(), available.y(), available.height())};
}

void WrappingButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), caption,
                         QPalette::ButtonText);
}
