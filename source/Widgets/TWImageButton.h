// A frameless, transparent push button drawn from images: normal, active
// (pointer over it or held down), disabled, a tapped image over the active
// one while held, and an optional composite pair whose second image replaces
// the first while the pointer is over a hot rectangle. It can carry one line
// of text, fade through its "opacity" property and rotate (spinning loaders).
#ifndef SOURCE_TWIMAGEBUTTON_H
#define SOURCE_TWIMAGEBUTTON_H

#include <QAbstractButton>
#include <QRect>
#include <QString>

class QPropertyAnimation;
class TWImage;

class TWImageButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity STORED true DESIGNABLE true)

  public:
    explicit TWImageButton(QWidget *parent = nullptr);
    ~TWImageButton() override;

    void Setup(const QString &normal, const QString &active);
    // The button makes and owns the images; no disabled image for an empty path.
    void Setup(const QString &normal, const QString &active, const QString &disabled);
    // The caller keeps the images.
    void Setup(TWImage *normal, TWImage *active, TWImage *disabled);
    void AddTappedImage(const QString &path);
    void setupCompositeImage(const QString &first, const QString &second, const QRect &hot);
    void setupCompositeImage(TWImage *first, TWImage *second, const QRect &hot);

    // Not started; the caller owns it.
    QPropertyAnimation *GetFadeAnimation(bool fadeIn, int durationMs);
    // Started; deletes itself when it stops.
    void Fade(bool fadeIn, int durationMs);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    void setFontColor(const QString &colour) { fontColour_ = colour; }
    void SetImageRotation(int degrees);
    int ImageRotation() const { return rotation_; }
    bool IsOnHighDPIDisplay();
    // 1 hovered, 2 over the hot rectangle, else 0.
    int GetFocusElement() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  public slots:
    // One loader step: 5 degrees further, 0 after 355.
    void OnLoaderImageRotation();
    void OnResetImageRotation();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void UpdateHover();
    // The three state images and the composite pair are owned apart: a
    // button that draws borrowed images may still own its composite pair.
    void DropOwnedImages();
    void DropOwnedComposite();

    TWImage *normal_ = nullptr;
    TWImage *disabled_ = nullptr;
    TWImage *active_ = nullptr;
    TWImage *tapped_ = nullptr;
    TWImage *compositeFirst_ = nullptr;
    TWImage *compositeSecond_ = nullptr;
    QRect hot_;
    double opacity_ = 1.0;
    bool ownsImages_ = false;
    bool ownsComposite_ = false;
    bool hovered_ = false;
    bool overHot_ = false;
    QString fontColour_ = "#ffffff";
    int loaderAngle_ = 0;
    int rotation_ = 0;
};

#endif
