#pragma once

#include <QColor>
#include <QWidget>

// A lamp: an 8-pixel rectangle, lit in its own colour or dark, with its caption
// to the right. Only the program switches it; clicks do nothing. Assistive
// technology sees an indicator named by the caption, checked while lit.
class TLedCheck : public QWidget {
    Q_OBJECT
public:
    TLedCheck(const QString& caption, const QColor& litColour, QWidget* parent = nullptr);

    bool Checked() const { return lit_; }
    void setChecked(bool lit);

    QString caption() const { return caption_; }
    QColor litColour() const { return litColour_; }

    QSize sizeHint() const override;

signals:
    void litChanged(bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor litColour_;
    bool lit_ = false;
};

inline const QColor LampLime{0x00, 0xFF, 0x00};
inline const QColor LampFuchsia{0xFF, 0x00, 0xFF};
