// A text on a station's tile with a fixed number of lines, word-wrapped, cut at its foot. A new
// text repaints it alone: unlike a label it asks its tile for no new room, so texts that change
// several times a second (the rate, the state) lay out no tile and no window again.
#pragma once

#include <QWidget>

namespace line {

class TileText : public QWidget
{
    Q_OBJECT
public:
    explicit TileText(int lines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lines_;
    QString text_;
};

} // namespace line
