#include "platform/ui/WindowLook.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

namespace {

constexpr int WindowFontPixels = 16;
// The line height of the bitmap face of that size.
constexpr int WindowLinePixels = 20;
// How wide the bitmap face draws this text at that size: the pages' fixed
// places are made for it, so a scalable face may be no wider.
const char* const WidthSample = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789";
constexpr int WidthSamplePixels = 389;

const QString& bitmapFamily()
{
    static const QString family = [] {
        // Debian's fonts-wine puts it here, apart from fontconfig's fonts. (Its
        // .fon faces Qt registers but cannot draw: it falls back to another font.)
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

class FixedRowHeight : public QStyledItemDelegate {
public:
    FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) { }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

    // The rows are one line of plain text each: drawn as such, a row costs a
    // fraction of the style's item (which lays out icon, check and elided
    // text), and a busy log repaints its list many times a second.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active)                                ? QPalette::Active
                                                                                   : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->setFont(option.font);
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const int margin = TextMargin;
        painter->drawText(option.rect.adjusted(margin, 0, -margin, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }

private:
    static constexpr int TextMargin = 3;
    int height_;
};

// Keeps a window's placeholder colour opaque as its palette changes.
class OpaquePlaceholders : public QObject {
public:
    explicit OpaquePlaceholders(QWidget* window) : QObject(window), window_(window)
    {
        window->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::PaletteChange && !applying_)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const QScopedValueRollback applying(applying_, true);
        QPalette palette = window_->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::PlaceholderText, opaquePlaceholderColour(palette, group));
        window_->setPalette(palette);
    }

    QWidget* window_;
    bool applying_ = false;
};

}

QString windowFontWidthSample()
{
    return QString::fromLatin1(WidthSample);
}

int windowFontWidthSamplePixels()
{
    return WidthSamplePixels;
}

QColor opaquePlaceholderColour(const QPalette& palette, QPalette::ColorGroup group)
{
    const QColor text = palette.color(group, QPalette::Text);
    const QColor base = palette.color(group, QPalette::Base);
    return QColor((text.red() + base.red()) / 2, (text.green() + base.green()) / 2, (text.blue() + base.blue()) / 2);
}

void useOpaquePlaceholders(QWidget* window)
{
    new OpaquePlaceholders(window);
}

QStringList scalableWindowFamilies()
{
    // Close to the window font's proportions first.
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("Noto Sans")};
}

QFont windowFont(qreal devicePixelRatio)
{
    if (qFuzzyCompare(devicePixelRatio, 1.0) && !bitmapFamily().isEmpty()) {
        QFont font(bitmapFamily());
        font.setPixelSize(WindowFontPixels);
        return font;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : scalableWindowFamilies()) {
        if (installed.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    // The largest size up to the window font's whose lines are no higher and
    // whose text is no wider than its (a twentieth more at most).
    const QString sample = QString::fromLatin1(WidthSample);
    for (int pixels = WindowFontPixels; pixels >= 9; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font);
        if (metrics.height() <= WindowLinePixels && metrics.horizontalAdvance(sample) * 20 <= WidthSamplePixels * 21)
            break;
    }
    return font;
}

bool isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor readOnlyFieldColour(const QPalette& palette)
{
    if (!isDarkPalette(palette))
        return QColor(0xC0, 0xC0, 0xC0);
    // A grey lighter than the window, still dark enough for light text.
    return palette.color(QPalette::Window).lighter(150);
}

QColor lampCaptionColour(const QPalette& palette)
{
    return isDarkPalette(palette) ? palette.color(QPalette::WindowText) : QColor(Qt::black);
}

void setFixedRowHeight(QAbstractItemView* view, int height)
{
    view->setItemDelegate(new FixedRowHeight(height, view));
}

ReadOnlyField::ReadOnlyField(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    setReadOnly(true);
    applyColour();
}

void ReadOnlyField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !applying_)
        applyColour();
}

void ReadOnlyField::applyColour()
{
    // The field's own palette keeps the inherited window roles, which decide;
    // only its base and text are its own.
    const QScopedValueRollback applying(applying_, true);
    QPalette field = palette();
    field.setColor(QPalette::Base, readOnlyFieldColour(field));
    field.setColor(QPalette::Text, isDarkPalette(field) ? field.color(QPalette::WindowText) : QColor(Qt::black));
    setPalette(field);
}
