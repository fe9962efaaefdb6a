/*
 * Accepts the press so that Qt delivers the release here too, which emits Clicked.
 */
#include "source/Widgets/TWClickableLabel.h"

#include <QMouseEvent>

void TWClickableLabel::mousePressEvent(QMouseEvent *event) { event->accept(); }

void TWClickableLabel::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    emit Clicked();
}
