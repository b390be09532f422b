#include "RightButtonColumnMover.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace vorlen {

RightButtonColumnMover::RightButtonColumnMover(QHeaderView* header)
    : QObject(header), header_(header), viewport_(header->viewport())
{
    viewport_->installEventFilter(this);
}

bool RightButtonColumnMover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != viewport_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton)
            return false;
        dragged_ = header_->logicalIndexAt(mouse->position().toPoint());
        if (dragged_ >= 0)
            header_->viewport()->setCursor(Qt::SizeHorCursor);
        return dragged_ >= 0;
    }
    case QEvent::MouseMove:
        return dragged_ >= 0;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton || dragged_ < 0)
            return false;
        header_->viewport()->unsetCursor();
        const int target = header_->visualIndexAt(mouse->position().toPoint().x());
        if (target >= 0)
            header_->moveSection(header_->visualIndex(dragged_), target);
        dragged_ = -1;
        return true;
    }
    default:
        return false;
    }
}

} // namespace vorlen
