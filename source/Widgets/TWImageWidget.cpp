/*
 * Paints one image over the widget's whole rectangle, turned by the stored angle, after telling
 * the image cache which screen density applies, since that flag selects the variant drawn.
 */
#include "source/Widgets/TWImageWidget.h"

#include <QPainter>

#include "source/Widgets/TWImageResourceManager.h"

TWImageWidget::TWImageWidget(QWidget *parent) : TWWidget(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TWImageWidget::SetImageRotation(int degrees) {
    rotation_ = degrees;
    repaint();
}

void TWImageWidget::paintEvent(QPaintEvent *) {
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
    QPainter painter(this);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QSize imageSize = image_.sizeStandardDPI();
    // The pivot comes from the image's standard size, not from rect(); the two centres agree when
    // the widget has the image's size.
    painter.translate(imageSize.width() * 0.5, imageSize.height() * 0.5);
    painter.rotate(rotation_);
    painter.translate(-imageSize.width() * 0.5, -imageSize.height() * 0.5);
    image_.draw(painter, rect(), 1.0);
    painter.restore();
}
