// The call window's toolbar window: frameless and translucent over the
// video, a row of toolbar buttons with dividers, fading in when shown and
// out when hidden, and hiding itself after some seconds without the mouse
// over it (never while one of its drop-downs is open). In window mode it is
// an ordinary titled window the user can close (the close is reported, the
// window stays) that never hides by itself; a bare toolbar draws no
// background and has no activity timer. Clicks and drop-down messages of
// its buttons go on to the owner. UI thread.
#ifndef SOURCE_TWFLOATINGTOOLBAR_H
#define SOURCE_TWFLOATINGTOOLBAR_H

#include <QColor>
#include <QDateTime>
#include <QRect>
#include <QSize>

#include "source/Widgets/TWImage.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolBarButtonDropDown.h"
#include "source/Toolbars/TWToolBarButtonMessage.h"
#include "source/Widgets/TWWidget.h"

class QHBoxLayout;
class QTimer;

class TWFloatingToolbar : public TWWidget {
    Q_OBJECT
    Q_PROPERTY(QRect highlightRect READ highlightRect WRITE sethighlightRect)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)

  public:
    TWFloatingToolbar(QWidget *parent, int width, int height, bool windowMode, bool bare);
    ~TWFloatingToolbar() override;

    QSize sizeHint() const override { return preferredSize; }
    QSize minimumSizeHint() const override { return preferredSize; }

    // Appends a button (hidden until a faded show) wired to the toolbar.
    TWToolBarButton *AddButton(uint buttonId, uint stateId, const QString &normalImage, const QString &pressedImage,
                               const QString &toolTip);
    void InsertDivider(uint id, int width, const QColor &color, bool opaque);
    void AddSpacer();
    // The first button with that id; null when none.
    TWToolBarButton *GetButton(uint buttonId) const;
    // Takes the button with that id out of the row (neither hidden nor deleted).
    void Removebutton(TWToolBarButton *button);
    void RetractAllDropDowns();

    // Shows the toolbar (faded when animate) and lets it stay for seconds
    // after the last mouse activity (0: the timer is not started).
    void ShowToolbar(bool animate, int seconds);
    void HideToolbar(bool animate);
    // The toolbar or one of its buttons is the active window, or a drop-down is open.
    bool IsToolbarActivated() const;
    bool IsShown() const { return shown; }
    bool IsHiding() const { return hiding; }
    bool IsActivityTimerActive() const;
    int GetActivitySeconds() const { return activitySeconds; }
    QDateTime GetActivityDeadline() const { return activityDeadline; }
    bool IsDropDownActive() const { return dropDownActive; }

    // One look of the activity watch at that moment: hides the toolbar once
    // the deadline has passed, unless the pointer rests over it or a
    // drop-down is open (then the deadline moves on).
    void CheckActivity(const QDateTime &now, const QPoint &pointer);

    double opacity() const { return opacity_; }
    void setOpacity(double value);
    QRect highlightRect() const { return highlightRect_; }
    void sethighlightRect(const QRect &rect);

    QDateTime conferenceStartTime;

  signals:
    void ButtonClicked(uint buttonId, uint stateId);
    void SendDropDownMessage(TWToolBarButtonMessage message);
    void FloatingToolbarHidden();
    void FrameCloseButtonClicked();
    void FloatingToolbarShown();

  public slots:
    void OnDoneDestroyFadeout();
    void OnButtonClicked(uint buttonId, uint stateId);
    void OnSendDropDownMessage(TWToolBarButtonMessage message);
    void OnShowToolbarbackgroundDone();
    void OnHideToolbarbackgroundDone();
    void OnMouseIn(TWToolBarButton *button);
    void OnMouseOut(TWToolBarButton *button);
    void OnDropDownActive(TWToolBarButtonDropDown *dropDown);
    void OnDropDownInActive(TWToolBarButtonDropDown *dropDown);
    void OnActivityTimeOut();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    QList<TWToolBarButton *> Buttons() const;

    QRect highlightRect_;
    double opacity_ = 1.0;
    QHBoxLayout *buttonsLayout = nullptr;
    bool hiding = false;
    bool shown = false;
    bool dropDownActive = false;
    TWImage backgroundImage;
    QDateTime activityDeadline;
    QTimer *activityTimer = nullptr;
    int activitySeconds = 5;
    QSize preferredSize;
    bool windowMode;
    bool bare;
};

#endif
