/*
 * Adds one button per muted device, sizes the toolbar to the row and cuts the window to the opaque
 * pixels of the images. SetupMuteStatusToolbar collects the image paths, from which UpdateShape
 * builds the mask, and the width, from which GetMuteStatusToolbarRect works out the place. It has
 * to run before a place is asked for, because the width starts at 0. The buttons let the mouse
 * through, so a press lands on the toolbar and runs the replaceable callback.
 */
#include "source/Toolbars/TWMuteStatusToolbar.h"

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Widgets/TWImageResourceManager.h"

namespace {

// One entry of the row. Its single image serves as both the normal and the pressed one, so a press
// changes nothing in the picture.
struct MuteIcon {
    uint buttonId;
    uint stateId;
    const char *image;
};

constexpr MuteIcon kMicrophoneIcon{TWMuteStatusToolbar::kMicrophoneButton, TWMuteStatusToolbar::kMicrophoneState,
                                   ":images/CallWindow/microphoneMute.png"};
constexpr MuteIcon kCameraIcon{TWMuteStatusToolbar::kCameraButton, TWMuteStatusToolbar::kCameraState,
                               ":images/CallWindow/cameraMute.png"};
constexpr MuteIcon kSpeakerIcon{TWMuteStatusToolbar::kSpeakerButton, TWMuteStatusToolbar::kSpeakerState,
                                ":images/CallWindow/speakerMute.png"};

// The available area of the screen that holds the point, else the primary screen's.
QRect AvailableAt(const QPoint &point) {
    QScreen *screen = QGuiApplication::screenAt(point);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // With no screen at all the result is an empty rectangle, so callers need no null check.
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

}  // namespace

TWMuteStatusToolbar::TWMuteStatusToolbar(QWidget *parent, bool windowMode, bool bare)
    : TWFloatingToolbar(parent, 32, 32, windowMode, bare) {}

void TWMuteStatusToolbar::SetupMuteStatusToolbar(bool microphoneMuted, bool cameraMuted, bool speakerMuted) {
    int width = 0;
    // Each call appends to the layout and to iconPaths together. Both must keep the same order, as
    // UpdateShape lays out the mask from the paths alone. Meant to run once per toolbar: width
    // starts from 0 each time, while the row and the paths keep their entries.
    auto add = [this, &width](const MuteIcon &icon) {
        TWToolBarButton *button = AddButton(icon.buttonId, icon.stateId, icon.image, icon.image, QString());
        button->setAttribute(Qt::WA_NoSystemBackground, true);
        button->setAttribute(Qt::WA_ShowWithoutActivating, true);
        button->setAttribute(Qt::WA_TransparentForMouseEvents, true);  // presses reach the toolbar
        width += button->sizeHint().width();
        iconPaths.append(icon.image);
    };
    if (microphoneMuted) {
        add(kMicrophoneIcon);
        TW_LOG(TW_LOG_DEBUG, QString("Creating mute status toolbar with Microphone muted= %1, Camera muted= %2, "
                                     "Speaker muted=%3")
                                 .arg(1)
                                 .arg(cameraMuted ? 1 : 0)
                                 .arg(speakerMuted ? 1 : 0));
    }
    if (cameraMuted) {
        add(kCameraIcon);
    }
    if (speakerMuted) {
        add(kSpeakerIcon);
    }
    if (width > 0) {
        // Placed by its own width, so a row of icons stays on the screen.
        toolbarWidth = width;
        SetPreferredSize(QSize(width, 32));
        resize(width, 32);
    }
    // resize() sends no resizeEvent for an unchanged size and delays it for a hidden window, so
    // the mask is also built here.
    UpdateShape();
}

QRect TWMuteStatusToolbar::MuteStatusToolbarRect(const QPoint &origin, const QSize &size, int toolbarWidth,
                                                 const QRect &available) {
    // For a call window at x 1000 and 800 wide, left is 1700. The height is 0: the result gives a
    // position and a width.
    QRect rect(origin.x() + size.width() - 100, origin.y() + 20, toolbarWidth, 0);
    if (rect.left() < available.left()) {
        rect.moveLeft(available.left() + 10);
    }
    // Checked last, so the right edge wins if both sides are crossed. A toolbar 64 wide at 1700
    // ends at 1763; if the screen ends at 1750, it moves to end at 1740.
    if (rect.right() > available.right()) {
        rect.moveRight(available.right() - 10);
    }
    return rect;
}

QRect TWMuteStatusToolbar::GetMuteStatusToolbarRect(const QPoint &origin, const QSize &size) const {
    TW_LOG(TW_LOG_DEBUG, QString("Width of MuteStatusToolbar is %1").arg(toolbarWidth));
    return MuteStatusToolbarRect(origin, size, toolbarWidth, AvailableAt(origin));
}

void TWMuteStatusToolbar::UpdateShape() {
    // The icons' opaque pixels, each at its place in the row.
    QRegion shape;
    int x = 0;
    for (const QString &path : iconPaths) {
        const QImage icon(path);
        shape += QRegion(QBitmap::fromImage(icon.createAlphaMask())).translated(x, 0);
        // The next icon's offset is the image width, so it must agree with the width the layout
        // gives that button. Two images 32 pixels wide lie at 0 and 32.
        x += icon.width();
    }
    setMask(shape);
}

void TWMuteStatusToolbar::resizeEvent(QResizeEvent *event) {
    TWFloatingToolbar::resizeEvent(event);
    UpdateShape();
}

// The base class is not called, so its white rectangle is not drawn; the buttons paint themselves
// as child widgets.
void TWMuteStatusToolbar::paintEvent(QPaintEvent *) {
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
}

// The callback must not be empty, since calling an empty std::function throws.
void TWMuteStatusToolbar::mousePressEvent(QMouseEvent *) { pressed(); }

void TWMuteStatusToolbar::ShowCallWindowIfInCall() {
    auto *application = qobject_cast<TWApplication *>(qApp);
    // Under a plain QApplication, or before there is a controller, a press does nothing.
    if (application != nullptr && application->GetController() != nullptr) {
        application->GetController()->ShowCallWindowIfInCall();
    }
}

void TWMuteStatusToolbar::mouseMoveEvent(QMouseEvent *) {}
