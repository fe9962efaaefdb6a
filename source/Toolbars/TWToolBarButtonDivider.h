// The thin vertical line a toolbar puts between groups of buttons.
#ifndef SOURCE_TWTOOLBARBUTTONDIVIDER_H
#define SOURCE_TWTOOLBARBUTTONDIVIDER_H

#include <QColor>

#include "source/Toolbars/TWToolBarButton.h"

class TWToolBarButtonDivider : public TWToolBarButton {
    Q_OBJECT

  public:
    TWToolBarButtonDivider(uint buttonId, int width, const QColor &color);

    // The line's width and a pixel each side, 47 high.
    QSize sizeHint() const override { return QSize(dividerWidth + 2, 47); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    int dividerWidth;
    QColor lineColor;
};

#endif
