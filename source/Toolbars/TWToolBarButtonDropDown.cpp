/*
 * Shapes and paints the pop-up panel and announces its state. The window mask and the white
 * pointer both come from PointerPolygon, so a change to the triangle belongs there. Show, hide and
 * close events leave as DropDownActive and DropDownInActive, through which a host can follow the
 * panel.
 */
#include "source/Toolbars/TWToolBarButtonDropDown.h"

#include <QPainter>
#include <QPolygon>
#include <QRegion>

TWToolBarButtonDropDown::TWToolBarButtonDropDown(QWidget *parent) : TWWidget(parent) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_MacNoShadow, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    DisableShadowForWin32Popup();
}

QPolygon TWToolBarButtonDropDown::PointerPolygon(int width, int height, int arrowOffset) {
    // Width 200, height 120 and offset 30 give a centre of 130: the tip is (130, 120) and the base
    // runs from (120, 100) to (140, 100).
    const double centre = arrowOffset + width * 0.5;
    QPolygon polygon;
    polygon << QPoint(int(centre), height) << QPoint(int(centre - 10), height - 20) << QPoint(int(centre + 10), height - 20)
            << QPoint(int(centre), height);
    return polygon;
}

bool TWToolBarButtonDropDown::event(QEvent *event) { return QWidget::event(event); }

void TWToolBarButtonDropDown::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    UpdateShape();
}

void TWToolBarButtonDropDown::UpdateShape() {
    // The clamp keeps a panel lower than its 20 pointer rows from asking for a negative body
    // height.
    QRegion shape(0, 0, width(), qMax(0, height() - 20));
    shape += QRegion(PointerPolygon(width(), height(), arrowOffset));
    setMask(shape);
}

void TWToolBarButtonDropDown::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    setVisible(false);
}

void TWToolBarButtonDropDown::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);  // Qt 5.15 folds the high-quality hint into this one
    painter.setOpacity(1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255)));
    painter.drawPolygon(PointerPolygon(width(), height(), arrowOffset));
    painter.restore();
}

// Closing a shown panel also hides it, so DropDownInActive can arrive twice for one dismissal.
void TWToolBarButtonDropDown::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    emit DropDownInActive(this);
}

void TWToolBarButtonDropDown::showEvent(QShowEvent *event) {
    // Assigning arrowOffset does not rebuild the mask, and one made by an earlier resize may hold
    // the old offset.
    UpdateShape();  // the host has set the pointer's offset by now
    QWidget::showEvent(event);
    emit DropDownActive(this);
}

void TWToolBarButtonDropDown::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    emit DropDownInActive(this);
}
