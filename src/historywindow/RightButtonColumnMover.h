#pragma once

#include <QObject>

class QHeaderView;

namespace vorlen {

// Moves a column of a list by dragging its title with the right mouse button, so that the left
// button stays free for clicking the title.
class RightButtonColumnMover : public QObject
{
    Q_OBJECT

public:
    explicit RightButtonColumnMover(QHeaderView* header);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHeaderView* header_;
    // Kept from the start: the filter still sees events while the header is being destroyed,
    // when asking the header for its viewport is no longer allowed.
    QObject* viewport_;
    int dragged_ = -1;
};

} // namespace vorlen
