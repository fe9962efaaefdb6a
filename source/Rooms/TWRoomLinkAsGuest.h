// Asks how to join the room of a room link that reached the client: as a
// guest under a display name, as a portal user with user name and password
// (signed in first), or, already signed in to the link's portal, at once.
// A link at the bottom switches between guest and user mode (or, with single
// sign-on configured, opens the portal's sign-on page in the browser). Three
// buttons keep the camera, microphone and speaker choices for the start of
// the conference (remembered in the settings), a box asks to share the screen
// on connecting. Connect (or Enter) sends one join and closes the window;
// after a failed sign-in it comes back in user mode, in red.
#ifndef SOURCE_TWROOMLINKASGUEST_H
#define SOURCE_TWROOMLINKASGUEST_H

#include <QString>

#include "source/Widgets/TWControlledWindowWidget.h"

class QCheckBox;
class QLabel;
class TWFancyGuestPlaceHolderLineEdit;
class TWGuestLoginButton;
class TWImageButton;
class TWImageWidget;
class TWRequestResponse;

class TWRoomLinkAsGuest : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    // The remembered choices (group "callPref").
    enum MuteButton_ { MuteCamera = 1, MuteMicrophone = 2, MuteSpeaker = 3 };

    TWRoomLinkAsGuest(QWidget *parent, TWController *controller);
    ~TWRoomLinkAsGuest() override;

    // A link to join: its portal and room key, the signed-in user's display
    // and user names (empty when nobody is signed in), and whether the last
    // sign-in with typed credentials failed (the window then keeps user mode).
    void SetFields(const QString &portal, const QString &roomKey, const QString &loggedDisplayName,
                   const QString &loggedUsername, bool authFailed);
    // The user is signed in to the link's portal: only Connect is offered.
    void SetAlreadyLoggedIn(bool loggedIn) { alreadyLoggedIn_ = loggedIn; }

    bool IsUserMode() const { return userMode_; }
    bool ShouldActionButtonsBeEnabled() const;
    // The host of the link's portal address.
    QString GetCleanPortalName() const;
    bool IsCameraMuted() const { return cameraMuted_; }
    bool IsMicMuted() const { return micMuted_; }
    bool IsSpeakerMuted() const { return speakerMuted_; }

    QLabel *GetWelcomeLabel() const { return welcomeLabel_; }
    QLabel *GetPromptLabel() const { return promptLabel_; }
    QLabel *GetLoginModesLabel() const { return loginModesLabel_; }
    TWFancyGuestPlaceHolderLineEdit *GetUsernameEdit() const { return usernameEdit_; }
    TWFancyGuestPlaceHolderLineEdit *GetPasswordEdit() const { return passwordEdit_; }
    TWGuestLoginButton *GetConnectButton() const { return connectButton_; }
    QCheckBox *GetShareCheckbox() const { return shareCheckbox_; }
    TWImageButton *GetCameraButton() const { return cameraButton_; }
    TWImageButton *GetMicButton() const { return micButton_; }
    TWImageButton *GetSpeakerButton() const { return speakerButton_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    void OnJoinClicked();
    void OnDataChanged();
    void OnTextEdited(const QString &text);
    void OnPressedEnter();
    void OnLoginModesChanged();
    void OnShareCheckboxClicked();
    void OnClickMuteCamera();
    void OnClickMuteMic();
    void OnClickMuteSpeaker();
    void OnJoin(bool withInstantShare);
    void OnJoinAsUser(bool withInstantShare, bool waitForLogin);

  protected:
    void showEvent(QShowEvent *event) override;
    void LocalizeUI() override;

  private:
    void ShowMuteButtons(bool keepChoices);
    void RetrieveMuteButtonsState();
    void PersistMuteButtonsState(int button);
    void SetloginModeLabel();
    void JoinAsSAMLUser();
    void SendUserJoin(bool withInstantShare, bool waitForLogin, bool samlLogin);
    void Join(bool withInstantShare);

    TWImageWidget *logo_;
    TWGuestLoginButton *connectButton_;
    QLabel *welcomeLabel_;
    QLabel *promptLabel_;
    QLabel *loginModesLabel_;
    TWFancyGuestPlaceHolderLineEdit *usernameEdit_;
    TWFancyGuestPlaceHolderLineEdit *passwordEdit_;
    QCheckBox *shareCheckbox_;
    TWImageButton *cameraButton_ = nullptr;
    TWImageButton *micButton_ = nullptr;
    TWImageButton *speakerButton_ = nullptr;
    bool errorShown_ = false;
    bool alreadyLoggedIn_ = false;
    bool cameraMuted_ = false;
    bool micMuted_ = false;
    bool speakerMuted_ = false;
    QString portal_;
    QString loggedDisplayName_;
    QString loggedUsername_;
    QString roomKey_;
    bool userMode_ = false;
    bool authFailed_ = false;
};

#endif
