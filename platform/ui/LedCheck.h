#pragma once

#include <QColor>
#include <QWidget>

// A lamp: an 8-pixel rectangle, lit in its own colour or dark, with its caption
// to the right. Only the program switches it; clicks do nothing. Assistive
// technology sees an indicator named by the caption, checked while lit.
// A third look, "opening", is half lit with a dark core: the port's lamp shows
// it during the start-up wait; it is not lit (not checked), but busy.
class TLedCheck : public QWidget {
    Q_OBJECT
public:
    enum class Look { Dark, Lit, Opening };

    TLedCheck(const QString& caption, const QColor& litColour, QWidget* parent = nullptr);

    bool Checked() const { return look_ == Look::Lit; }
    void setChecked(bool lit);
    Look look() const { return look_; }
    void setLook(Look look);
    // "lit", "dark" or "opening", as assistive technology reads it.
    QString lookText() const;

    QString caption() const { return caption_; }
    QColor litColour() const { return litColour_; }

    QSize sizeHint() const override;

signals:
    void litChanged(bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect lampRect() const;

    QString caption_;
    QColor litColour_;
    Look look_ = Look::Dark;
};

inline const QColor LampLime{0x00, 0xFF, 0x00};
inline const QColor LampFuchsia{0xFF, 0x00, 0xFF};
