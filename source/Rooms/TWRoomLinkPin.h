// Asks for the room PIN when a join by room link (as a guest or as the
// signed-in user) comes back asking for one. Done (or Enter) sends a new join
// of the same kind with the PIN and the share and mute choices of the join
// that asked; Cancel gives up a guest link. Asked again for the same link it
// says, in red, that the PIN was wrong; a new link asks plainly again.
#ifndef SOURCE_TWROOMLINKPIN_H
#define SOURCE_TWROOMLINKPIN_H

#include <QString>

#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class TWFancyGuestPlaceHolderLineEdit;
class TWImageButton;
class TWRequestResponse;

class TWRoomLinkPin : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWRoomLinkPin(QWidget *parent, TWController *controller);
    ~TWRoomLinkPin() override;

    // A prompt for the link: joinName is the guest's display name for a
    // guest link, the user's name otherwise. linkWindow (the room-link window
    // to go back to) is not used.
    void SetFields(const QString &portal, const QString &roomKey, const QString &joinName, bool isGuest,
                   TWWindowWidget *linkWindow);
    // True: the next prompt is the first for a new link.
    void SetFreshLinkAttempt(bool fresh) { freshAttempt_ = fresh; }
    bool IsFreshLinkAttempt() const { return freshAttempt_; }

    QLabel *GetPinLabel() const { return pinLabel_; }
    TWFancyGuestPlaceHolderLineEdit *GetPinEdit() const { return pinEdit_; }
    TWImageButton *GetDoneButton() const { return doneButton_; }
    TWImageButton *GetCancelButton() const { return cancelButton_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    void OnJoin();
    void OnClose();
    void OnTextEdited(const QString &text);
    void OnPressedEnter();

  protected:
    void showEvent(QShowEvent *event) override;
    void LocalizeUI() override;

  private:
    // The field takes its focused look again (through the Cancel button).
    void RefocusPinEdit();

    QLabel *pinLabel_;
    TWFancyGuestPlaceHolderLineEdit *pinEdit_;
    TWImageButton *cancelButton_;
    TWImageButton *doneButton_;
    bool errorShown_ = false;
    QString portal_;
    QString joinName_;
    QString roomKey_;
    bool isGuest_ = false;
    bool freshAttempt_ = true;
};

#endif
