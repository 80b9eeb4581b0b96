/*
 * Places registered child widgets on each resize of their container by scaling each control's
 * designed rectangle axis by axis. The constructor stores the designed container size and filters
 * the container's events, Add records each control's current geometry as its design, and on every
 * Resize event Apply runs Place for each control against the container's current size. PlaceAxis
 * settles one axis from the two edge flags.
 */
#include "Anchors.h"

#include <QEvent>
#include <QWidget>

namespace {

// One axis: position and length for a container length of `size`.
std::pair<int, int> PlaceAxis(int pos, int length, bool nearEdge, bool farEdge, int designSize,
                              int size)
{
    // The same growth applies to both cases below: with a design width of 400 and a current width
    // of 600, grow is 200, so a control at 100 of width 50 anchored on both sides becomes {100,
    // 250}, and anchored on the far side only becomes {300, 50}.
    const int grow = size - designSize;
    if (nearEdge && farEdge)
        return {pos, length + grow};
    if (farEdge)
        return {pos + grow, length};
    // A zero or negative design size would divide by zero below, so the control stays as designed.
    if (nearEdge || designSize <= 0)
        return {pos, length};
    // Neither edge: the centre keeps its relative place.
    const int centre = int((std::int64_t(pos) + length / 2) * size / designSize);
    // With neither edge, (100 + 25) * 600 / 400 gives a centre of 187, so x becomes 162; the
    // 64-bit product keeps large coordinates from overflowing.
    return {centre - length / 2, length};
}

} // namespace

TAnchors::TAnchors(QWidget* container, QSize designSize)
    : QObject(container), container_(container), designSize_(designSize)
{
    container_->installEventFilter(this);
}

void TAnchors::Add(QWidget* control, unsigned anchors)
{
    // The design rectangle is whatever geometry the control has now, so it must already sit at its
    // designed place when added.
    entries_.push_back({control, control->geometry(), anchors});
}

QRect TAnchors::Place(QRect design, unsigned anchors, QSize designSize, QSize size)
{
    const auto [x, w] = PlaceAxis(design.x(), design.width(), anchors & akLeft, anchors & akRight,
                                  designSize.width(), size.width());
    const auto [y, h] = PlaceAxis(design.y(), design.height(), anchors & akTop, anchors & akBottom,
                                  designSize.height(), size.height());
    return QRect(x, y, w, h);
}

void TAnchors::Apply()
{
    for (const Entry& e : entries_)
        e.control->setGeometry(Place(e.design, e.anchors, designSize_, container_->size()));
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == container_ && event->type() == QEvent::Resize)
        Apply();
    // The base filter's answer is passed on, so the container still handles its own resize.
    return QObject::eventFilter(watched, event);
}
