// The conference window. Until the video layout, the toolbars, the chat and
// the participant list exist it is a stand-in with the window's interface:
// a black video area the client library draws into (the controller
// registers it with the bridge), the conference's name in the title, a
// Leave button, full screen on request, and the end of a conference told to
// the user through the controller's call-ended box. The controller makes a
// new one after every conference. Answers routed to it are dropped, except
// a room-lock answer, which the controller keeps and deletes itself.
#ifndef SOURCE_TWCALLWINDOW_H
#define SOURCE_TWCALLWINDOW_H

#include <QRect>
#include <QString>

#include "source/TWControlledWindowWidget.h"

class QLabel;
class QPushButton;
class TWController;
class TWRequestResponse;

// How a conference ended for the call window: 0 quietly (the user left),
// 1 the conference ended, 2 the other party hung up.
enum TWCallWindowConclusionType_ : int {
    TW_CALL_WINDOW_CONCLUSION_QUIET = 0,
    TW_CALL_WINDOW_CONCLUSION_ENDED = 1,
    TW_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP = 2,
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
    // The stand-in has no screen sharing: never in single-screen share mode.
    bool IsInSingleScreenShareMode() const { return false; }
    bool IsFullScreen() const { return fullScreen_; }
    QPushButton *GetLeaveButton() const { return leaveButton_; }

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
    void LocalizeUI() override;

  private:
    void Leave();

    QWidget *video_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QPushButton *leaveButton_ = nullptr;
    QString conference_;
    bool conferenceActive_ = false;
    bool canControlMeeting_ = false;
    bool quitting_ = false;
    bool fullScreen_ = false;
    bool closing_ = false;
};

#endif
