// A frameless, transparent widget showing one image stretched over its whole
// area, rotatable.
#ifndef SOURCE_TWIMAGEWIDGET_H
#define SOURCE_TWIMAGEWIDGET_H

#include <QString>

#include "source/Widgets/TWImage.h"
#include "source/Widgets/TWWidget.h"

class TWImageWidget : public TWWidget {
    Q_OBJECT

  public:
    explicit TWImageWidget(QWidget *parent = nullptr);

    // Loads the image; does not repaint.
    void Setup(const QString &path) { image_.load(path); }
    void SetImageRotation(int degrees);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    TWImage image_;
    int rotation_ = 0;
};

#endif
