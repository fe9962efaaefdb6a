/*
 * Picks and draws the button's images from flags that the events keep up to date. UpdateHover
 * compares the cursor position with the button and the hot rectangle, and asks for a repaint only
 * when one of its two flags changes; paintEvent then layers a state image, the composite image and
 * the text. Images are either made here from paths or borrowed from the caller, and an ownership
 * flag for the state images and another for the composite pair decide what is deleted on
 * replacement and destruction.
 */
#include "source/Widgets/TWImageButton.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPropertyAnimation>

#include "source/Widgets/TWImage.h"
#include "source/Widgets/TWImageResourceManager.h"
#include "source/linux/TWMacCocoaServices.h"

TWImageButton::TWImageButton(QWidget *parent) : QAbstractButton(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves arrive only while a mouse button is held, and crossing the edge of
    // the hot rectangle would go unnoticed.
    setMouseTracking(true);
}

TWImageButton::~TWImageButton() {
    DropOwnedImages();
    DropOwnedComposite();
    // Made only by AddTappedImage, so it needs no ownership flag.
    delete tapped_;
}

void TWImageButton::DropOwnedImages() {
    if (ownsImages_) {
        delete normal_;
        delete disabled_;
        delete active_;
    }
    normal_ = disabled_ = active_ = nullptr;
}

void TWImageButton::DropOwnedComposite() {
    if (ownsComposite_) {
        delete compositeFirst_;
        delete compositeSecond_;
    }
    compositeFirst_ = compositeSecond_ = nullptr;
}

void TWImageButton::Setup(const QString &normal, const QString &active) { Setup(normal, active, QString()); }

void TWImageButton::Setup(const QString &normal, const QString &active, const QString &disabled) {
    // A second set-up replaces the images; those the button made go with it.
    DropOwnedImages();
    normal_ = new TWImage(normal);
    active_ = new TWImage(active);
    disabled_ = disabled.isEmpty() ? nullptr : new TWImage(disabled);
    ownsImages_ = true;
}

// Borrowed images must outlive their use by the button. The old ones are dropped first, so an
// image the button made itself must not be passed back in.
void TWImageButton::Setup(TWImage *normal, TWImage *active, TWImage *disabled) {
    DropOwnedImages();
    normal_ = normal;
    active_ = active;
    disabled_ = disabled;
    ownsImages_ = false;
}

void TWImageButton::AddTappedImage(const QString &path) {
    delete tapped_;
    tapped_ = new TWImage(path);
}

void TWImageButton::setupCompositeImage(const QString &first, const QString &second, const QRect &hot) {
    DropOwnedComposite();
    compositeFirst_ = new TWImage(first);
    compositeSecond_ = new TWImage(second);
    hot_ = hot;
    ownsComposite_ = true;
}

void TWImageButton::setupCompositeImage(TWImage *first, TWImage *second, const QRect &hot) {
    DropOwnedComposite();
    compositeFirst_ = first;
    compositeSecond_ = second;
    hot_ = hot;
    ownsComposite_ = false;
}

QPropertyAnimation *TWImageButton::GetFadeAnimation(bool fadeIn, int durationMs) {
    auto *animation = new QPropertyAnimation(this, "opacity");
    // The constructor made the button its parent; clearing that leaves the animation to the
    // caller, or in Fade to DeleteWhenStopped.
    animation->setParent(nullptr);
    animation->setStartValue(fadeIn ? 0.0 : 1.0);
    animation->setEndValue(fadeIn ? 1.0 : 0.0);
    animation->setDuration(durationMs);
    return animation;
}

void TWImageButton::Fade(bool fadeIn, int durationMs) {
    GetFadeAnimation(fadeIn, durationMs)->start(QAbstractAnimation::DeleteWhenStopped);
}

void TWImageButton::setOpacity(double opacity) {
    opacity_ = opacity;
    repaint();
}

void TWImageButton::SetImageRotation(int degrees) {
    rotation_ = degrees;
    repaint();
}

bool TWImageButton::IsOnHighDPIDisplay() { return TWMacCocoaServices::isHiDPI(this); }

int TWImageButton::GetFocusElement() const { return hovered_ ? 1 : (overHot_ ? 2 : 0); }

QSize TWImageButton::sizeHint() const { return normal_ != nullptr ? normal_->sizeStandardDPI() : QSize(120, 20); }

QSize TWImageButton::minimumSizeHint() const { return sizeHint(); }

void TWImageButton::OnLoaderImageRotation() {
    loaderAngle_ += 5;
    if (loaderAngle_ > 359) {
        loaderAngle_ = 0;
    }
    SetImageRotation(loaderAngle_);
}

void TWImageButton::OnResetImageRotation() { rotation_ = 0; }

void TWImageButton::mousePressEvent(QMouseEvent *event) {
    QAbstractButton::mousePressEvent(event);
    repaint();
}

void TWImageButton::mouseReleaseEvent(QMouseEvent *event) {
    QAbstractButton::mouseReleaseEvent(event);
    repaint();
}

void TWImageButton::mouseMoveEvent(QMouseEvent *event) {
    QAbstractButton::mouseMoveEvent(event);
    UpdateHover();
}

void TWImageButton::enterEvent(QEvent *event) {
    QAbstractButton::enterEvent(event);
    UpdateHover();
}

void TWImageButton::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    UpdateHover();
}

void TWImageButton::UpdateHover() {
    const bool wasHovered = hovered_;
    const bool wasOverHot = overHot_;
    const QPoint pointer = QCursor::pos();
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    if (global.contains(pointer)) {
        const QRect hotGlobal(mapToGlobal(hot_.topLeft()), hot_.size());
        // An unset hot_ is null and leaves the whole button hovered. With hot_ at (80, 0) sized 20
        // by 20 in a 100 by 20 button, a pointer at (85, 5) inside the button sets overHot_ and
        // one at (10, 5) sets hovered_; the two are never both set.
        overHot_ = !hot_.isNull() && hotGlobal.contains(pointer);
        hovered_ = !overHot_;
    } else {
        hovered_ = overHot_ = false;
    }
    if (hovered_ != wasHovered || overHot_ != wasOverHot) {
        update();
    }
}

void TWImageButton::paintEvent(QPaintEvent *) {
    // The flag is shared by the whole process and may still describe another widget's screen, so
    // it is set before any image is drawn.
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Serves the text alone: TWImage::draw replaces the opacity with its own argument inside save
    // and restore, so the two do not multiply.
    painter.setOpacity(opacity_);
    const QSize imageSize = normal_ != nullptr ? normal_->sizeStandardDPI() : QSize(0, 0);
    const int iw = imageSize.width();
    const int ih = imageSize.height();
    // Rotates about the middle of an image-sized area at the top left. For a 40 by 40 image in a
    // 40 by 40 button that is (20, 20), the centre of target too.
    painter.translate(iw * 0.5, ih * 0.5);
    painter.rotate(rotation_);
    painter.translate(-iw * 0.5, -ih * 0.5);
    const QRect target(width() / 2 - iw / 2, height() / 2 - ih / 2, iw, ih);
    // A disabled button with no disabled image falls through to the other states. Over the hot
    // rectangle hovered_ is false, so the normal image stays until the button is held down.
    if (!isEnabled() && disabled_ != nullptr) {
        disabled_->draw(painter, target, 0.4);
    } else if (isDown() || hovered_) {
        if (active_ != nullptr) {
            active_->draw(painter, target, opacity_);
        }
        if (isDown() && tapped_ != nullptr) {
            tapped_->draw(painter, target, opacity_);
        }
    } else if (normal_ != nullptr) {
        normal_->draw(painter, target, opacity_);
    }
    if (compositeFirst_ != nullptr && compositeSecond_ != nullptr) {
        (overHot_ ? compositeSecond_ : compositeFirst_)->draw(painter, target, opacity_);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(QColor(fontColour_));
        const QFontMetrics metrics(font());
        const int tw = metrics.horizontalAdvance(text());
        const int th = metrics.height();
        painter.drawText(QRect(iw / 2 - tw / 2, height() / 2 - th / 2, tw, th), Qt::TextSingleLine, text());
    }
}
