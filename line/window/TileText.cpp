#include "TileText.h"

#include <QPainter>
#include <QStyle>

namespace line {

namespace {

// Room enough across for a short text when nothing else sets the tile's width.
constexpr int HintChars = 20;

} // namespace

TileText::TileText(int lines, QWidget* parent) : QWidget(parent), lines_(lines)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TileText::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    update();
}

QSize TileText::sizeHint() const
{
    return {fontMetrics().averageCharWidth() * HintChars, minimumSizeHint().height()};
}

QSize TileText::minimumSizeHint() const
{
    return {0, fontMetrics().lineSpacing() * lines_};
}

void TileText::paintEvent(QPaintEvent*)
{
    // As a label draws its text, so a tile looks as it did.
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          palette(), isEnabled(), text_, foregroundRole());
}

} // namespace line
