// The base of the UI's top-level windows: bounds remembered under the
// window's object name and restored on the first show (or the window
// centred), Ctrl+W closes and Ctrl+M minimises, a shake for wrong input,
// raise and stay-on-top helpers and a restartable single-shot timer whose
// expiry calls CbDelayedAndFiltered.
#ifndef SOURCE_TWWINDOWWIDGET_H
#define SOURCE_TWWINDOWWIDGET_H

#include <QPointer>
#include <QRect>
#include <QSharedPointer>

#include "source/Widgets/TWWidget.h"

class QPropertyAnimation;
class QPushButton;
class QShortcut;
class QTimer;

class TWWindowWidget : public TWWidget {
    Q_OBJECT

  public:
    explicit TWWindowWidget(QWidget *parent = nullptr);
    ~TWWindowWidget() override;

    // Restarts the single-shot timer: CbDelayedAndFiltered runs once, the
    // interval after the last start.
    void StartDelayedAndFilteredTimer(unsigned intervalMs);
    void StopDelayedAndFilteredTimer();
    void ActivateAndRaise();
    void enhancedRaise() { raise(); }
    void enhancedWin32OnlyRaise() {}
    // Centres the window on the primary screen's full geometry.
    void MoveToDesktopCenter();
    void RestoreWindowBounds();
    // The stored rectangle, or a null one.
    QRect GetPersistedBound() const;
    // One shake step; callers start with 0, the animation runs the rest.
    void Shake(int step);
    bool IsShaking() const { return !shakeAnimation_.isNull(); }
    static void EnableButton(QPushButton *button, bool enable);
    void SetAlwaysOnTop(bool onTop);
    void DisableScreenSaverWhileThisWindowLives(bool disable);

    // Whether bounds are saved and restored; derived windows may clear it.
    bool persistBounds = true;

  signals:
    void ToggleOSXFullScreen();

  public slots:
    void OnShakeAnimationFinished();
    void OnToggleOSXFullScreen();
    void OnCommandWClicked();
    void OnDelayedAndFiltered();

  protected:
    virtual void CbDelayedAndFiltered() {}
    virtual void ProcessCommandWClick();
    virtual void SaveWindowBounds();

    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    // Places a rectangle that no screen holds fully into the available
    // geometry of the nearest screen, 10 pixels inside its edges.
    void BringOntoAScreen();

    QPointer<QPropertyAnimation> shakeAnimation_;
    int shakeStep_ = 0;
    bool boundsRestored_ = false;
    QShortcut *closeShortcut_;
    QShortcut *minimiseShortcut_;
    QSharedPointer<QTimer> delayedAndFiltered_;
};

#endif
