// The green action button: a stretched button image with a white, centred
// text that sizes the button (never below its minimum size), an optional
// extra image, and its own enabled flag (disabled, it draws faded and ignores
// clicks). A click on the margin or on the text says clicked().
#ifndef SOURCE_TWPOPOVERBUTTON_H
#define SOURCE_TWPOPOVERBUTTON_H

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "source/Widgets/TWWidget.h"

class TWClickableLabel;
class TWImage;

class TWPopoverButton : public TWWidget {
    Q_OBJECT

  public:
    // Sized to measureText at position.
    TWPopoverButton(QWidget *parent, QPoint position, const QString &text, const QString &measureText);
    // Never smaller than rect.
    TWPopoverButton(QWidget *parent, QRect rect, const QString &text, const QString &measureText);
    // Empty: the owner places it and gives it its text.
    explicit TWPopoverButton(QWidget *parent);

    void SetButtonText(const QString &text);
    void SetMinimumSize(QSize size);
    void SetEnabled(bool enabled);
    // The image is the caller's and must outlive the button; null is refused.
    void SetCustomImage(TWImage *image, QRect rect);

    QString GetButtonText() const { return text_; }
    bool IsButtonEnabled() const { return enabled_; }
    bool IsPressed() const { return pressed_; }
    TWClickableLabel *GetLabel() const { return label_; }

    // Width and height of a text in the measuring font.
    static QSize getTextExtent(const QString &text);

  public slots:
    virtual void SetupGeometryAndContent(QRect rect, int horizontalMargin, int verticalMargin);

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private slots:
    void OnLabelClicked();

  private:
    void CommonSetup();
    void SetupAt(QRect rect, const QString &text, const QString &measureText);

    QString text_;
    TWClickableLabel *label_ = nullptr;
    TWImage *customImage_ = nullptr;
    QRect customImageRect_;
    int minimumWidth_ = 340;
    int minimumHeight_ = 40;
    bool enabled_ = true;
    bool pressed_ = false;
};

#endif
