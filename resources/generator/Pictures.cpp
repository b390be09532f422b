#include "Pictures.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

namespace vorlen::generator {

namespace {

QImage TransparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void Antialias(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
}

QPen RoundPen(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The bell on a 256 x 256 grid: a dome, straight shoulders flaring into a rim, a knob on top
// and the clapper below the rim.
QPainterPath BellPath()
{
    QPainterPath body;
    body.moveTo(128, 62);
    body.cubicTo(96, 62, 80, 90, 80, 122);
    body.lineTo(80, 148);
    body.cubicTo(80, 162, 70, 172, 58, 178);
    body.lineTo(58, 190);
    body.lineTo(198, 190);
    body.lineTo(198, 178);
    body.cubicTo(186, 172, 176, 162, 176, 148);
    body.lineTo(176, 122);
    body.cubicTo(176, 90, 160, 62, 128, 62);
    body.closeSubpath();

    QPainterPath knob;
    knob.addEllipse(QPointF(128, 56), 12, 12);
    QPainterPath clapper;
    clapper.addEllipse(QPointF(128, 198), 17, 17);
    return body.united(knob).united(clapper);
}

// An arrowhead whose tip lies a little ahead of `point` along `direction`.
QPolygonF ArrowHead(QPointF point, QPointF direction, double length, double halfWidth)
{
    const QPointF normal(-direction.y(), direction.x());
    const QPointF base = point - direction * (length * 0.1);
    return QPolygonF{
        {base + normal * halfWidth, base + direction * length, base - normal * halfWidth}};
}

} // namespace

QImage MakeWarningPicture()
{
    QImage image = TransparentImage(250, 250);
    QPainter painter(&image);
    Antialias(painter);

    // The corners are rounded by stroking the triangle with round joins: the yellow stroke
    // gives the corner radius, the wider black one under it the border.
    constexpr double cornerRadius = 8.0;
    constexpr double borderWidth = 9.0;
    const QPolygonF triangle{{QPointF(125, 22), QPointF(17, 228), QPointF(233, 228)}};
    const QColor yellow(255, 212, 42);

    QPainterPath trianglePath;
    trianglePath.addPolygon(triangle);
    trianglePath.closeSubpath();

    painter.setPen(RoundPen(Qt::black, 2 * (cornerRadius + borderWidth)));
    painter.setBrush(Qt::black);
    painter.drawPath(trianglePath);
    painter.setPen(RoundPen(yellow, 2 * cornerRadius));
    painter.setBrush(yellow);
    painter.drawPath(trianglePath);

    // The exclamation mark: a bar narrowing downwards, rounded at both ends, and a dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    QPainterPath bar;
    bar.moveTo(111, 92);
    bar.arcTo(QRectF(111, 78, 28, 28), 180, -180);
    bar.lineTo(132, 168);
    bar.arcTo(QRectF(118, 161, 14, 14), 0, -180);
    bar.closeSubpath();
    painter.drawPath(bar);
    painter.drawEllipse(QPointF(125, 198), 13, 13);
    return image;
}

QImage MakeApplicationIcon(int size)
{
    QImage image = TransparentImage(size, size);
    QPainter painter(&image);
    Antialias(painter);
    painter.scale(size / 256.0, size / 256.0);

    // A darker rim keeps the badge apart from a red or busy background.
    QRadialGradient red(QPointF(100, 80), 190);
    red.setColorAt(0.0, QColor(240, 82, 72));
    red.setColorAt(1.0, QColor(190, 24, 24));
    painter.setPen(QPen(QColor(140, 14, 14), 8));
    painter.setBrush(red);
    painter.drawEllipse(QPointF(128, 128), 124, 124);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(BellPath());
    return image;
}

QImage MakeApplicationIconWithWarning(int size)
{
    QImage image = MakeApplicationIcon(size);
    QPainter painter(&image);
    Antialias(painter);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Large enough to be told apart in a 16-pixel tray; the badge's upper left stays visible, so
    // that the icon is still Vorlen's.
    const double side = size * 0.62;
    const QRectF corner(size - side, size - side, side, side);
    painter.drawImage(corner, MakeWarningPicture());
    return image;
}

QImage MakeApplyPicture()
{
    QImage image = TransparentImage(16, 16);
    QPainter painter(&image);
    Antialias(painter);

    QPainterPath check;
    check.moveTo(3.0, 8.5);
    check.lineTo(6.5, 12.0);
    check.lineTo(13.0, 4.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(RoundPen(QColor(20, 100, 30), 3.6));
    painter.drawPath(check);
    painter.setPen(RoundPen(QColor(60, 180, 70), 1.8));
    painter.drawPath(check);
    return image;
}

QImage MakeRefreshPicture()
{
    QImage image = TransparentImage(15, 15);
    QPainter painter(&image);
    Antialias(painter);

    const QPointF centre(7.5, 7.5);
    constexpr double radius = 4.6;
    constexpr double arcSpan = 125.0;
    const QColor blue(30, 100, 200);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    // Two arcs half a turn apart, each ending in an arrowhead pointing clockwise.
    for (const double start : {200.0, 20.0}) {
        painter.setPen(QPen(blue, 1.7, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(circle, int(start * 16), int(-arcSpan * 16));

        const double end = (start - arcSpan) * std::numbers::pi / 180.0;
        const QPointF point = centre + radius * QPointF(std::cos(end), -std::sin(end));
        const QPointF clockwise(std::sin(end), std::cos(end));
        painter.setPen(Qt::NoPen);
        painter.setBrush(blue);
        painter.drawPolygon(ArrowHead(point, clockwise, 3.8, 2.9));
    }
    return image;
}

} // namespace vorlen::generator
