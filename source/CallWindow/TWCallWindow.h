// The conference window. Until the video layout, the toolbars, the chat and
// the participant list exist it is a stand-in with the window's interface:
// a black video area the client library draws into (the controller
// registers it with the bridge), the conference's name in the title, a
// Leave button, full screen on request, and the end of a conference told to
// the user through the controller's call-ended box. The controller makes a
// new one after every conference. Answers routed to it are dropped, except
// a room-lock answer, which the controller keeps and deletes itself, and the
// screen-sharing answers and notices.
//
// Sharing (TWCallWindowShare.cpp): the Share button asks the bridge for the
// share list and offers it in the share drop-down; a window or screen picked
// there is shared, "Stop Sharing" ends it. A shared screen the window lies
// on is vacated: the window moves to the largest other screen, or, on a
// machine with one screen, shrinks to a small window that stays on top
// (single-screen share mode) until the share ends or a window is shared
// instead. The received shares are kept by name for the toggle-share
// drop-down, which chooses the one viewed.
#ifndef SOURCE_TWCALLWINDOW_H
#define SOURCE_TWCALLWINDOW_H

#include <QRect>
#include <QSize>
#include <QSharedPointer>
#include <QString>

#include <map>

#include "source/Widgets/TWControlledWindowWidget.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Sharing/TWScreenMonitor.h"
#include "source/Toolbars/TWToolBarButtonMessage.h"
#include "source/Sharing/TWTopScreenWindow.h"

class QLabel;
class QPushButton;
class QTimer;
class TWCallWindowChangeListener;
class TWCallWindowToolbarShareDropDown;
class TWCallWindowToolbarToggleShareDropDown;
class TWController;
class TWRequestResponse;
class TWScreenAppShareManager;
class TWToolBarButtonDropDown;

// How a conference ended for the call window: 0 quietly (the user left),
// 1 the conference ended, 2 the other party hung up.
enum TWCallWindowConclusionType_ : int {
    TW_CALL_WINDOW_CONCLUSION_QUIET = 0,
    TW_CALL_WINDOW_CONCLUSION_ENDED = 1,
    TW_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP = 2,
};

// How a share meets the call window's screen.
enum TwCallTypesOfShares : int {
    TW_CALL_SHARE_NOT_SCREEN = 0,     // a window, not a screen
    TW_CALL_SHARE_OTHER_SCREEN = 1,   // a screen the call window does not overlap
    TW_CALL_SHARE_ONLY_SCREEN = 2,    // the machine's only screen
    TW_CALL_SHARE_VACATE_SCREEN = 3,  // a screen the call window overlaps, with others to go to
};

class TWCallWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWCallWindow(QWidget *parent, TWController *controller);

    // The native view the client library renders into, and its rectangle
    // inside the window.
    QWidget *GetVideoWidget() const;
    QRect GetVideoRect() const;

    // Called each time the controller shows the window for a conference.
    void Initialize();
    // The controller has replaced this window; it goes away unseen.
    void CloseCallWindowComplete();
    // The conference became active (or not); instantShare: the join asked
    // to share the screen at once.
    void SetActiveConference(bool active, bool instantShare);
    bool IsConferenceActive() const { return conferenceActive_; }
    void SetCanControlMeeting(bool canControl) { canControlMeeting_ = canControl; }
    bool GetCanControlMeeting() const { return canControlMeeting_; }
    // "<product> - <conference>".
    void SetConferenceTitle(const QString &conference);
    // The conference ended without the user leaving it from this window.
    void OnConferenceEndedInvoluntarily(TWCallWindowConclusionType_ conclusionType);
    // Set when the user left the conference from this window.
    bool IsQuitting() const { return quitting_; }
    bool IsInSingleScreenShareMode() const { return singleScreenShareMode; }
    bool IsFullScreen() const { return fullScreen_; }
    QPushButton *GetLeaveButton() const { return leaveButton_; }

    // ---- Sharing (TWCallWindowShare.cpp) ----
    // screenIndex: the shared screen's index in the manager's list, or -1.
    TwCallTypesOfShares DetermineTypeOfScreenShare(uint id, TWScreenAppShareManager *manager, int &screenIndex);
    // The largest screen other than the excluded one (the first of equals); -1 when none.
    static int GetNewScreenNumber(int excludedScreen, TWScreenAppShareManager *manager);
    // Moves and resizes; the geometry from before the first move is kept for
    // RestoreToPrevScreen.
    void MoveCallWindow(int y, int x, int width, int height);
    void SendToSingleScreenShareMode(int screenIndex);
    void RecoverFromSingleScreenShareMode();
    void RestoreToPrevScreen();
    // Shares the window or screen (requestSent: the start was already asked for).
    void AddScreenAppShare(uint id, bool requestSent);
    void RemoveScreenAppShare(uint id);
    // A choice of the share drop-down: an identifier to share, or 0 to stop.
    void InvokeScreenAppShare(uint id, bool fromBackend, TWToolBarButtonMessage *message);
    // Views that received share (an empty name: none).
    void SelectShareToView(const QString &shareName);
    void ShareToggleButtonOn(bool on);
    // The received shares, by name; a name already present keeps its first URI.
    void AddToActiveShares(const QString &shareUri, const QString &shareName);
    void RemoveFromActiveShares(const QString &shareName);
    // The name of that row of the toggle-share drop-down; empty when none.
    QString GetSharingParticipantNameForRow(int row);
    // Share answers and notices (the object is deleted here).
    void ProcessIncomingshareRequest(TWRequestResponseScreenSharingAction *response);
    // Asks the bridge for the windows and screens that may be shared.
    void RequestShareListFromBackend(TWRequestResponseScreenSharingActionOrigin_ origin);

    // ---- Several applications shared one after the other (TWCallWindowMultiShare.cpp) ----
    // The applications the message lists become the chosen ones; the share
    // then follows the front window among them. start: share the first at once.
    void ScreenAppSharePlayAll(TWToolBarButtonMessage *message, bool start);
    // Ends following the front window; with a message, the current share
    // ends unless the message keeps it.
    void ScreenAppSharePlayAllStop(TWToolBarButtonMessage *message);
    void StartMultiShareMode();
    // A front window reported: shared when it is among the chosen applications.
    void OnWindowChanged(QSharedPointer<TWTopScreenWindow> &window);
    // Whether the last share list names that window as a presentation program's.
    bool IsThisSpecialShare(uint id);
    bool IsFollowingTheFrontWindow() const;

    bool IsStayingOnTop() const;
    const QString &GetSharedWindowId() const { return sharedWindowId; }
    const QString &GetViewedShare() const { return viewedShare; }
    std::map<QString, QString> GetActiveShares() const;
    QPushButton *GetShareButton() const { return shareButton_; }
    QPushButton *GetToggleShareButton() const { return toggleShareButton_; }
    TWCallWindowToolbarShareDropDown *GetShareDropDown() const { return shareDropDown_; }
    TWCallWindowToolbarToggleShareDropDown *GetToggleShareDropDown() const { return toggleShareDropDown_; }

  signals:
    void SendRequest(TWRequestResponse *request);
    void ConfigurationWindowRequested();
    void ConfigurationWindowRequestedInCall();
    void ShowMessageBox(QString text);
    void ConferenceFullScreenMode(bool isFullScreen);
    void DestroyedCallWindow();

  public slots:
    // Answers routed to the call window; the stand-in drops them.
    void OnResponse(TWRequestResponse *response);
    void OnFrameworkResize(uint width, uint height);
    // The configuration window was asked for during a call: the toolbars
    // hide and the window asks the controller to show it.
    void OnHideToolbarsWhenConfigurationShown();
    void OnHideMuteToolbarsWhenWindowDeactivate();
    void OnKeyPressedOnVideoRenderWindow();
    void OnToggleOSXFullScreenMode();
    // Shows the floating toolbar for a while (the stand-in has none).
    void ShowFloatingToolbar();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void LocalizeUI() override;

  private slots:
    void OnMonitorTopWindow();
    void OnShareButtonClicked();
    void OnToggleShareButtonClicked();
    void OnShareDropDownMessage(TWToolBarButtonMessage message);
    void OnToggleShareDropDownMessage(TWToolBarButtonMessage message);

  private:
    void Leave();
    // The call is over: full screen and the share end and the window hides.
    void EndConference();
    // Tells the library the video area's size in a call (request 1008).
    void SendVideoSize();
    // Fills the drop-down and shows it above its button, its pointer at the button.
    void ShowDropDown(TWToolBarButtonDropDown *dropDown, QPushButton *button);
    // The conference is over: the user's share ends and the window goes back.
    void EndSharing();
    void SetStaysOnTop(bool onTop);
    void UpdateShareButtons();

    // Sharing.
    TWScreenMonitor screenMonitor;
    TWCallWindowChangeListener *windowChangeListener = nullptr;
    QTimer *topWindowTimer = nullptr;
    QSharedPointer<TWTopScreenWindow> lastTopWindow;
    int pendingMultiShare = 0;
    QString sharedWindowId;
    QString viewedShare;
    std::map<QString, QString> activeShares;
    bool singleScreenShareMode = false;
    QSharedPointer<QRect> callWindowContext;  // the geometry before the first move
    QSharedPointer<TWRequestResponseScreenSharingAction> lastSharedApps;
    QPushButton *shareButton_ = nullptr;
    QPushButton *toggleShareButton_ = nullptr;
    TWCallWindowToolbarShareDropDown *shareDropDown_ = nullptr;
    TWCallWindowToolbarToggleShareDropDown *toggleShareDropDown_ = nullptr;

    QWidget *video_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QPushButton *leaveButton_ = nullptr;
    QString conference_;
    bool conferenceActive_ = false;
    bool canControlMeeting_ = false;
    bool quitting_ = false;
    bool fullScreen_ = false;
    bool closing_ = false;
    QSize sentVideoSize_;  // the video area's size last told; empty: none
};

#endif
