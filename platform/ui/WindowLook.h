#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPalette>

class QAbstractItemView;

// How the window looks on a Linux desktop at any scale and under any palette,
// keeping the program's own look where it renders well.

// The window's font: "MS Sans Serif" at 16 pixels where it renders at its own
// size (a scale of 1, and only where it is installed: it is a bitmap font of a
// few pixel sizes); elsewhere a scalable sans of the size whose lines are no
// higher and whose text is no wider (by a twentieth at most) than the bitmap
// face's, for which the pages' fixed places are made.
QFont windowFont(qreal devicePixelRatio);
// A text and how wide the bitmap face draws it, in logical pixels.
QString windowFontWidthSample();
int windowFontWidthSamplePixels();
// The scalable families tried, in order, before the desktop's own font.
QStringList scalableWindowFamilies();

// A palette whose window is darker than its text.
bool isDarkPalette(const QPalette& palette);
// The silver of read-only fields under a light palette; under a dark one a
// shade that keeps the text readable.
QColor readOnlyFieldColour(const QPalette& palette);
// Black lamp captions under a light palette, the palette's text under a dark one.
QColor lampCaptionColour(const QPalette& palette);

// The placeholder text of fields in an opaque colour halfway between the
// text and the field: drawn with the bitmap window font, the palette's half
// transparent placeholder colour reached the screen as plain black. Follows
// the palette as it changes.
void useOpaquePlaceholders(QWidget* window);
QColor opaquePlaceholderColour(const QPalette& palette, QPalette::ColorGroup group);

// A list whose rows are the given height (logical pixels) without a style
// sheet, which would drop the window's font.
void setFixedRowHeight(QAbstractItemView* view, int height);

// A read-only field with the silver background, which follows the palette.
class ReadOnlyField : public QLineEdit {
    Q_OBJECT
public:
    explicit ReadOnlyField(const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();
    bool applying_ = false;
};
