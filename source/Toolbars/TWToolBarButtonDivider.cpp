/*
 * Draws a separator line where other buttons show images: the base class gets empty image paths,
 * and the paint override strokes a single line.
 */
#include "source/Toolbars/TWToolBarButtonDivider.h"

#include <QPainter>

#include "source/Widgets/TWImageResourceManager.h"

TWToolBarButtonDivider::TWToolBarButtonDivider(uint buttonId, int width, const QColor &color)
    : TWToolBarButton(buttonId, 0, QString(), QString()), dividerWidth(width), lineColor(color) {}

void TWToolBarButtonDivider::paintEvent(QPaintEvent *) {
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
    QPainter painter(this);
    painter.setOpacity(opacity());
    painter.setPen(lineColor);
    const int x = int(width() * 0.5);
    // A height of 47 puts the ends at y 6 and y 38.
    painter.drawLine(x, 6, x, height() - 9);
}
