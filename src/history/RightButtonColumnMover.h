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
    int dragged_ = -1;
};

} // namespace vorlen
