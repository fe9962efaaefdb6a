// The settings of one of the signed-in user's own rooms on the portal: its
// PIN, room link, webcast PIN, webcast link and moderator PIN. Every showing
// fetches the five values; the links are created, removed (after a question)
// and copied from here, the PINs set or cleared with Save. A PIN the portal
// has is shown as a run of "@" (the portal never gives PINs back) and is sent
// only when the user changed it. The window keeps its own copy of the room.
#ifndef SOURCE_TWROOMDETAILSWINDOW_H
#define SOURCE_TWROOMDETAILSWINDOW_H

#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "source/Contacts/TWContact.h"
#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class TWImageButton;
class TWIntValidator;
class TWRequestResponse;
class TWRequestResponseRoomSetting;

class TWRoomDetailsWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWRoomDetailsWindow(QWidget *parent, TWController *controller);
    ~TWRoomDetailsWindow() override;

    // The room to show next (copied); another room clears the controls first.
    void UpdateContact(TWContact *contact);
    // The room shown, or null once the window was closed.
    const TWContact *GetContact() const { return contact_.data(); }

    // The three PIN values of the last fetch have arrived.
    bool ArePinsFetched() const { return pinAnswersPending_ == 0; }
    // "RoomPin=..;ModeratorPin=..;WebcastPin=..;" of the PIN fields.
    QString GetConfigurationHashKey() const;
    bool IsSomethingUncommitted() const;
    // Each PIN field empty or at least 3 characters long.
    bool IsDataValid() const;
    // Empty, or not only the "@" placeholder of a PIN that is set.
    static bool DoesControlHaveRealValue(const QString &text);

    QLineEdit *GetRoomPinEdit() const { return roomPinEdit_; }
    QLineEdit *GetRoomLinkEdit() const { return roomLinkEdit_; }
    QLineEdit *GetWebcastPinEdit() const { return webcastPinEdit_; }
    QLineEdit *GetWebcastLinkEdit() const { return webcastLinkEdit_; }
    QLineEdit *GetModeratorPinEdit() const { return moderatorPinEdit_; }
    TWImageButton *GetCreateRoomLinkButton() const { return createRoomLink_; }
    TWImageButton *GetRemoveRoomLinkButton() const { return removeRoomLink_; }
    TWImageButton *GetCopyRoomLinkButton() const { return copyRoomLink_; }
    TWImageButton *GetCreateWebcastLinkButton() const { return createWebcastLink_; }
    TWImageButton *GetRemoveWebcastLinkButton() const { return removeWebcastLink_; }
    TWImageButton *GetCopyWebcastLinkButton() const { return copyWebcastLink_; }
    TWImageButton *GetCancelButton() const { return cancelButton_; }
    TWImageButton *GetSaveButton() const { return saveButton_; }
    // The question before a link is removed, or the "Invalid PIN" notice, while shown.
    QMessageBox *GetOpenMessageBox() const;

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    // Room settings answers (1044 to 1048); every answer is deleted here.
    void OnResponse(TWRequestResponse *response);
    // Another room (or none) selected: the window closes.
    void OnRefreshContact(TWContact *contact);
    void OnCreateRoomLink();
    void OnRemoveRoomLink();
    void OnCopyRoomLink();
    void OnCreateWebcastLink();
    void OnRemoveWebcastLink();
    void OnCopyWebcastLink();
    void OnClickedClose();
    void OnSaveClicked();
    void OnDataChanged();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void LocalizeUI() override;

  private:
    // Sets the title and asks for the five values of the room.
    void RepaintControls();
    void ClearControls();
    void SetTooltips();
    void SendUpdateRequest();
    void Close();
    void UpdateCurrentHashMap();
    // Save follows the rule of an edit: something uncommitted and valid.
    void UpdateSaveButton();
    // The room's name for the portal: "My Room" is the signed-in user's name.
    QString RoomDisplayName() const;
    // A request of the type for the room shown (command, value unset).
    TWRequestResponseRoomSetting *NewRequest(int type, int command) const;
    void SendLinkRequest(int type, int command);
    void ConfirmRemoval(int type);
    void ShowLink(QLineEdit *edit, TWImageButton *remove, TWImageButton *copy, const QString &value);
    void ShowPin(QLineEdit *edit, const QString &value);

    QSharedPointer<TWContact> contact_;
    QString configurationHashKey_;
    QString roomEntityId_ = QString("");
    // Values of PIN answers still to come: Save waits for them.
    int pinAnswersPending_ = 0;
    QSharedPointer<TWIntValidator> validator_;
    QLabel *roomPinLabel_;
    QLabel *roomLinkLabel_;
    QLabel *webcastPinLabel_;
    QLabel *webcastLinkLabel_;
    QLabel *moderatorPinLabel_;
    QLineEdit *roomPinEdit_;
    QLineEdit *roomLinkEdit_;
    QLineEdit *webcastPinEdit_;
    QLineEdit *webcastLinkEdit_;
    QLineEdit *moderatorPinEdit_;
    TWImageButton *createRoomLink_;
    TWImageButton *removeRoomLink_;
    TWImageButton *copyRoomLink_;
    TWImageButton *createWebcastLink_;
    TWImageButton *removeWebcastLink_;
    TWImageButton *copyWebcastLink_;
    TWImageButton *cancelButton_;
    TWImageButton *saveButton_;
    QPointer<QMessageBox> messageBox_;
};

#endif
