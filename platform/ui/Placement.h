#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <utility>

// Creates a control of a page at its place: its name from the window's
// layout as object name, its position and size in pixels within the parent.
template <typename W, typename... Args>
W* place(QWidget* parent, const char* name, QRect geometry, Args&&... args)
{
    W* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// Where a window whose outer size is `frame` goes to be wholly on the screen
// area `available`: at `wanted` where it fits, else moved just as far as it
// must; larger than the area, its top left corner is on it.
QPoint keptOnScreen(QPoint wanted, QSize frame, const QRect& available);

// A push button whose caption wraps onto further lines when it is too wide.
// Its text stays the whole caption, for assistive technology as for code.
class WrappingButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
