/*
 * Draws a button from images and puts a clickable label over all but its margin. A click can
 * therefore come from two places, the label's signal or the widget's own mouse events, and both
 * test enabled_ before they emit clicked(). Size and label are set in SetupGeometryAndContent,
 * which the setters for text and minimum size call again with the present geometry.
 */
#include "source/Contacts/TWPopoverButton.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "source/Application/TWApplication.h"
#include "source/Widgets/TWClickableLabel.h"
#include "source/Widgets/TWImage.h"
#include "source/Widgets/TWImageResourceManager.h"

namespace {

constexpr int kMarginX = 10;
constexpr int kMarginY = 5;

QFont PopoverButtonFont(int pixelSize) {
    QFont font("Avenir LT Com");
    font.setPixelSize(pixelSize);
    font.setWeight(25);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

TWPopoverButton::TWPopoverButton(QWidget *parent, QPoint position, const QString &text, const QString &measureText)
    : TWWidget(parent) {
    CommonSetup();
    SetupAt(QRect(position, QSize()), text, measureText);
}

TWPopoverButton::TWPopoverButton(QWidget *parent, QRect rect, const QString &text, const QString &measureText)
    : TWWidget(parent) {
    CommonSetup();
    // Has to precede SetupAt, which applies the minimum; otherwise the default minimum of the
    // class would size the button.
    minimumWidth_ = rect.width();
    minimumHeight_ = rect.height();
    SetupAt(rect, text, measureText);
}

TWPopoverButton::TWPopoverButton(QWidget *parent) : TWWidget(parent) { CommonSetup(); }

void TWPopoverButton::CommonSetup() {
    setCursor(Qt::PointingHandCursor);
    label_ = new TWClickableLabel(this);
    connect(label_, &TWClickableLabel::Clicked, this, &TWPopoverButton::OnLabelClicked);
}

// The measured text may differ from the shown one, so a button can be sized for the longest text
// it will ever hold. An extent of 100 x 24 becomes 120 x 34 with the margins, and the default
// minimum then raises it to 340 x 40.
void TWPopoverButton::SetupAt(QRect rect, const QString &text, const QString &measureText) {
    text_ = text;
    const QSize extent = getTextExtent(measureText);
    SetupGeometryAndContent(QRect(rect.x(), rect.y(), extent.width() + 2 * kMarginX, extent.height() + 2 * kMarginY),
                            kMarginX, kMarginY);
}

QSize TWPopoverButton::getTextExtent(const QString &text) {
    // Measured at 19 pixels but drawn at 17, which leaves some slack around the text.
    const QFontMetrics metrics(PopoverButtonFont(19));
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void TWPopoverButton::SetupGeometryAndContent(QRect rect, int horizontalMargin, int verticalMargin) {
    if (rect.height() < minimumHeight_) {
        rect.setHeight(minimumHeight_);
    }
    if (rect.width() < minimumWidth_) {
        rect = QRect(rect.x(), rect.y(), minimumWidth_, minimumHeight_);
    }
    // Can call resizeEvent, which uses label_, so CommonSetup must have made the label before. At
    // 340 x 40 with margins 10 and 5 the label gets 320 x 30.
    setGeometry(rect);
    label_->setGeometry(horizontalMargin, verticalMargin, rect.width() - 2 * horizontalMargin,
                        rect.height() - 2 * verticalMargin);
    label_->setFont(PopoverButtonFont(17));
    label_->setStyleSheet("QLabel {color : #ffffff;}");
    label_->setText(text_);
    label_->setAlignment(Qt::AlignCenter);
    label_->show();
}

// Does not measure the new text: the button keeps its present size, raised to the minimum if it is
// smaller.
void TWPopoverButton::SetButtonText(const QString &text) {
    text_ = text;
    SetupGeometryAndContent(geometry(), kMarginX, kMarginY);
    update();
}

void TWPopoverButton::SetMinimumSize(QSize size) {
    minimumWidth_ = size.width();
    minimumHeight_ = size.height();
    SetupGeometryAndContent(geometry(), kMarginX, kMarginY);
    update();
}

// The widget stays enabled for Qt and keeps receiving mouse events; that is why the handlers test
// enabled_ themselves.
void TWPopoverButton::SetEnabled(bool enabled) {
    enabled_ = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    label_->setEnabled(enabled);
    update();
}

void TWPopoverButton::SetCustomImage(TWImage *image, QRect rect) {
    if (image == nullptr) {
        TW_LOG(TW_LOG_ERROR, "Null image");
        return;
    }
    customImage_ = image;
    customImageRect_ = rect;
    update();
}

void TWPopoverButton::paintEvent(QPaintEvent *) {
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QString path;
    if (!enabled_) {
        path = ":/images/FavoritesWindow-4-2014/btn_green_disabled.png";
    } else if (pressed_) {
        path = ":/images/FavoritesWindow-4-2014/btn_green_tap.png";
    } else {
        path = ":/images/FavoritesWindow-4-2014/btn_green.png";
    }
    // Disabled, the button draws at 40 per cent.
    TWImage(path).draw(painter, rect(), enabled_ ? 1.0 : 0.4);
    if (customImage_ != nullptr) {
        customImage_->draw(painter, customImageRect_, 1.0);
    }
}

void TWPopoverButton::mousePressEvent(QMouseEvent *event) {
    // Presses on the text stay with the label; this is the margin.
    if (enabled_) {
        pressed_ = true;
        update();
    }
    // Accepted even when disabled, so that the press does not go on to the parent widget.
    event->accept();
}

void TWPopoverButton::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (!enabled_) {
        return;
    }
    pressed_ = false;
    update();
    // A release outside the button cancels the click, as with ordinary buttons.
    if (rect().contains(event->pos())) {
        emit clicked();
    }
}

void TWPopoverButton::leaveEvent(QEvent *event) {
    pressed_ = false;
    update();
    TWWidget::leaveEvent(event);
}

void TWPopoverButton::resizeEvent(QResizeEvent *event) {
    TWWidget::resizeEvent(event);
    // Only the width follows a resize made by a layout or the owner; the label's height stays as
    // SetupGeometryAndContent set it.
    label_->resize(width() - 2 * kMarginX, label_->height());
}

void TWPopoverButton::OnLabelClicked() {
    if (enabled_) {
        emit clicked();
    }
}
