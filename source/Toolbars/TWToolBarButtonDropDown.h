// The pop-up panel that hangs above a call-window toolbar button: borderless,
// translucent, with a white pointer triangle in its last 20 pixel rows that
// points at the button (arrowOffset: the tip's distance right of the panel's
// centre). It reports being shown and hidden, hides when it loses the focus,
// and carries the messages of its subclasses. The host calls Setup, sizes
// and places the panel, then shows it. The panel is shaped to its body and
// pointer, so that without a compositing manager nothing around them shows.
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWN_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWN_H

#include "source/Toolbars/TWToolBarButtonMessage.h"
#include "source/Widgets/TWWidget.h"

class TWToolBarButtonDropDown : public TWWidget {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDown(QWidget *parent);

    // Fills and sizes the panel just before it is shown; nothing here.
    virtual void Setup() {}
    // The pointer triangle's three corners for a panel of that size.
    static QPolygon PointerPolygon(int width, int height, int arrowOffset);

    int arrowOffset = 0;
    bool keepOnScreen = true;

  signals:
    void SendMessage(TWToolBarButtonMessage message);
    void DropDownActive(TWToolBarButtonDropDown *dropDown);
    void DropDownInActive(TWToolBarButtonDropDown *dropDown);

  protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void UpdateShape();
};

#endif
