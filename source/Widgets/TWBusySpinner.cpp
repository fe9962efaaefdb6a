/*
 * Advances an arc by 30 degrees every 80 ms, a full turn in 12 ticks or 960 ms. Stopping keeps the
 * angle, so a restart goes on from there.
 */
#include "source/Widgets/TWBusySpinner.h"

#include <QPainter>
#include <QPen>

TWBusySpinner::TWBusySpinner(QWidget *parent) : QWidget(parent) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void TWBusySpinner::Start() { timer_.start(); }

void TWBusySpinner::Stop() { timer_.stop(); }

void TWBusySpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor("#2fa84f"));
    pen.setWidth(3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    // Angles are in sixteenths of a degree, counter-clockwise; the minus sign makes the arc turn
    // clockwise.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}
