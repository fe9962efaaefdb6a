// The banner dialog's acknowledge button (styled by the application's style sheet).
#ifndef SOURCE_TWDISABUTTON_H
#define SOURCE_TWDISABUTTON_H

#include <QPushButton>

class TWDisaButton : public QPushButton {
    Q_OBJECT

  public:
    explicit TWDisaButton(QWidget *parent = nullptr) : QPushButton(parent) { setObjectName("AbortOKActionButton"); }
    // 120 by 40, wider when a translation needs it.
    QSize sizeHint() const override {
        return QSize(qMax(120, fontMetrics().horizontalAdvance(text()) + 24), 40);
    }
};

#endif
