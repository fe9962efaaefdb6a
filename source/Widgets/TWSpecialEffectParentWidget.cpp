/*
 * Passes paint and show on to QWidget and only stores the target; it neither places itself over
 * the target nor owns it.
 */
#include "source/Widgets/TWSpecialEffectParentWidget.h"

TWSpecialEffectParentWidget::TWSpecialEffectParentWidget(QWidget *parent, QWidget *target)
    : QWidget(parent), parent_(parent), target_(target) {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void TWSpecialEffectParentWidget::paintEvent(QPaintEvent *event) { QWidget::paintEvent(event); }

void TWSpecialEffectParentWidget::showEvent(QShowEvent *event) { QWidget::showEvent(event); }
