// The button of the call window's toolbars: an image button with an id that
// says which button it is and a list of states, each with its own normal and
// pressed image (a muted and an unmuted microphone, say). A left click
// (press and release over the button) emits ButtonClicked(buttonId, stateId);
// a button that cycles first moves to its next enabled state. It may carry
// a drop-down panel that it places above itself, opened from a small arrow
// drawn into the button; the panel's messages leave with the button's id
// stamped in. It may show a red numeric badge and a text across it. UI thread.
#ifndef SOURCE_TWTOOLBARBUTTON_H
#define SOURCE_TWTOOLBARBUTTON_H

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

#include "source/Widgets/TWImageButton.h"
#include "source/Toolbars/TWToolBarButtonFlashState.h"
#include "source/Toolbars/TWToolBarButtonMessage.h"
#include "source/Toolbars/TWToolBarButtonState.h"

class TWToolBarButtonDropDown;

class TWToolBarButton : public TWImageButton {
    Q_OBJECT

  public:
    // Empty image paths are allowed (dividers and the time widget draw themselves).
    TWToolBarButton(uint buttonId, uint stateId, const QString &normalImage, const QString &pressedImage);
    ~TWToolBarButton() override;

    // ---- States ----
    void AddStateToButton(uint stateId, const QString &normalImage, const QString &pressedImage);
    // The first state with that id becomes current; false when none has it.
    bool SetState(uint stateId);
    bool SetStateIndex(uint index);
    void EnableState(bool enable, uint stateId);
    // The index of the first enabled state after that one; 0 when none.
    uint GetNextActiveState(uint index) const;
    void IncrementState();
    uint GetButtonId() const { return buttonId; }
    uint GetStateId() const { return stateId; }
    uint GetStateIndex() const { return stateIndex; }
    int GetStateCount() const { return int(states.size()); }
    void SetCycleStatesOnClick(bool cycle) { cycleStatesOnClick = cycle; }
    void SetControlEnabled(bool enabled) { controlEnabled = enabled; }
    bool GetControlEnabled() const { return controlEnabled; }

    // ---- Drop-down ----
    // The panel hangs from the button (not owned); showArrow draws the
    // arrow that opens it.
    void AddDropDown(TWToolBarButtonDropDown *panel, bool showArrow);
    TWToolBarButtonDropDown *GetDropDown() const { return dropDown; }
    void ShowDropDown();
    // Hides a shown panel; else shows it unless retractOnly. False when nothing was done.
    bool ShowOrRetractDropDown(bool retractOnly);
    void RetractDropDown();
    bool IsDropdownVisible() const { return dropDown != nullptr && dropDownShown; }

    // Where a panel of that size goes above a button whose top centre lies
    // at anchor, kept in the available area; arrowOffset keeps the panel's
    // pointer at the button.
    struct DropDownPlacement {
        QRect geometry;
        int arrowOffset = 0;
    };
    static DropDownPlacement PlaceDropDown(const QPoint &anchor, const QSize &panel, const QRect &available,
                                           bool keepOnScreen);
    // The arrow's area in button coordinates.
    static QRect ArrowArea() { return QRect(18, 8, 20, 12); }

    // ---- Badge ----
    void ShowBadge(bool show);
    // A value above 0 shows the badge, else hides it.
    void SetBadgeValue(int value);
    int GetBadgeValue() const { return badgeValue; }
    bool IsBadgeVisible() const { return badgeVisible; }
    void SetBadgeOriginXY(const QPoint &origin) { badgeOrigin = origin; }
    QPoint GetBadgeOriginXY() const { return badgeOrigin; }
    // The badge's text and its shift to the left: "9+" past 9.
    static QString BadgeText(int value, int *shift);

    // ---- Flash ----
    void setFlashOn(const char *firstImage, const char *secondImage, int interval);
    // context: another button's flash state (getFlashContext), or null.
    void setFlashOn(void *context);
    void setFlashOff();
    bool getFlashOn() const { return flashState->flashing; }
    void *getFlashContext() { return flashState.data(); }

    // ---- Text ----
    void SetButtonText(const QString &text);
    QString GetButtonText() const { return buttonText; }
    QSize getTextExtent(const QString &text) const;
    bool IsPointInside(int x, int y) const { return x >= 0 && x <= width() && y >= 0 && y <= height(); }

  signals:
    void ButtonClicked(uint buttonId, uint stateId);
    void SendDropDownMessage(TWToolBarButtonMessage message);
    void MouseIn(TWToolBarButton *button);
    void MouseOut(TWToolBarButton *button);
    void DropDownActive(TWToolBarButtonDropDown *dropDown);
    void DropDownInActive(TWToolBarButtonDropDown *dropDown);

  public slots:
    void OnDropDownMessage(TWToolBarButtonMessage message);
    void OnFlash();

  protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    // Subclasses that show text make it; only its position is used.
    QLabel *textLabel = nullptr;

  private:
    void AdvanceState();

    TWToolBarButtonDropDown *dropDown = nullptr;
    bool cycleStatesOnClick = false;
    std::vector<std::unique_ptr<TWToolBarButtonState>> states;
    uint buttonId;
    uint stateId;
    uint stateIndex = 0;
    bool hovered = false;
    QSharedPointer<TWToolBarButtonFlashState> flashState;
    bool badgeVisible = false;
    int badgeValue = 0;
    QPoint badgeOrigin = QPoint(5, 5);
    bool dropDownShown = false;
    bool controlEnabled = true;
    QString buttonText;
};

#endif
