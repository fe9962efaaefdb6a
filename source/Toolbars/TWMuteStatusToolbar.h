// The small bare toolbar that shows which of the user's devices are muted
// (microphone, camera, speaker) as a row of icons, placed near the call
// window's top right corner; a press on it brings the call window back. It
// cannot be dragged and draws nothing but its icons: the window is shaped
// to them, so without a compositing manager nothing around them shows.
#ifndef SOURCE_TWMUTESTATUSTOOLBAR_H
#define SOURCE_TWMUTESTATUSTOOLBAR_H

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <functional>

#include "source/Toolbars/TWFloatingToolbar.h"

class TWMuteStatusToolbar : public TWFloatingToolbar {
  public:
    // The icons' button and state ids.
    static constexpr uint kMicrophoneButton = 15, kMicrophoneState = 36;
    static constexpr uint kCameraButton = 16, kCameraState = 37;
    static constexpr uint kSpeakerButton = 14, kSpeakerState = 38;

    TWMuteStatusToolbar(QWidget *parent, bool windowMode, bool bare);

    // Adds an icon for each muted device, microphone first; the toolbar
    // then is as wide as its icons.
    void SetupMuteStatusToolbar(bool microphoneMuted, bool cameraMuted, bool speakerMuted);
    // Where the toolbar goes for a call window at origin of that size: 100
    // pixels left of its right edge and 20 below its top, kept 10 pixels
    // inside the available area of the screen that holds origin.
    QRect GetMuteStatusToolbarRect(const QPoint &origin, const QSize &size) const;
    static QRect MuteStatusToolbarRect(const QPoint &origin, const QSize &size, int toolbarWidth,
                                       const QRect &available);
    int GetToolbarWidth() const { return toolbarWidth; }
    void MoveToolbar(const QPoint &, const QSize &) {}

    // What a press does: bring the call window back (tests replace it).
    std::function<void()> pressed = &TWMuteStatusToolbar::ShowCallWindowIfInCall;
    static void ShowCallWindowIfInCall();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void UpdateShape();

    int toolbarWidth = 0;
    QStringList iconPaths;
};

#endif
