// A transparent overlay its owner lays over another widget: it draws
// nothing, and while it is not transparent for mouse events it takes every
// click aimed at what it covers.
#ifndef SOURCE_TWSPECIALEFFECTPARENTWIDGET_H
#define SOURCE_TWSPECIALEFFECTPARENTWIDGET_H

#include <QWidget>

class TWSpecialEffectParentWidget : public QWidget {
    Q_OBJECT

  public:
    // A plain child of parent; the owner sets its geometry over target.
    TWSpecialEffectParentWidget(QWidget *parent, QWidget *target);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    QWidget *parent_;
    QWidget *target_;
};

#endif
