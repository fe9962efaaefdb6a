// A label that reports clicks: its press stays with it (the parent never sees
// it), its release says Clicked.
#ifndef SOURCE_TWCLICKABLELABEL_H
#define SOURCE_TWCLICKABLELABEL_H

#include <QLabel>

class TWClickableLabel : public QLabel {
    Q_OBJECT

  public:
    explicit TWClickableLabel(QWidget *parent = nullptr) : QLabel(parent) {}

  signals:
    void Clicked();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

#endif
