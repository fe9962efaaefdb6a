// Asks for the PIN of a protected room before the client joins it, and again
// after a wrong PIN. It works on the join request itself: the request goes
// back with the typed PIN (mode 4, join with PIN) or as cancelled (mode 5).
#ifndef SOURCE_TWCONTACTPINENTRYWINDOW_H
#define SOURCE_TWCONTACTPINENTRYWINDOW_H

#include <QString>

#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TWLoginScreenReturnKeyHandler;
class TWRequestResponse;
class TWRequestResponseCallJoinInvite;

class TWContactPinEntryWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    // The join request's modes this window sets.
    static constexpr int kJoinWithPin = 4;
    static constexpr int kCancelPin = 5;

    TWContactPinEntryWindow(QWidget *parent, TWController *controller);
    ~TWContactPinEntryWindow() override;

    // A new prompt for the request, held until it is sent back (or the
    // window goes; an earlier unanswered one is dropped): the field emptied, OK
    // enabled, the reason for asking (a wrong PIN, a locked room) in red.
    void Init(TWRequestResponseCallJoinInvite *request);
    QLineEdit *GetPinField() const { return lineEdit_; }
    QPushButton *GetOkButton() const { return okButton_; }
    QPushButton *GetCancelButton() const { return cancelButton_; }
    QString GetMessageText() const;
    QString GetPinLabelText() const;

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    void OnReturnKeyPressed();
    void OnOk();
    void OnCancel();
    // The next prompt starts as a first one (no wrong-PIN text).
    void ClearErrors();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    TWRequestResponseCallJoinInvite *request_ = nullptr;
    TWLoginScreenReturnKeyHandler *returnKeyHandler_;
    // 0 none yet, 1 OK pressed, 2 Cancel pressed.
    int closingReason_ = 0;
    // The room whose PIN was already asked for.
    QString askedRoom_;
    QLabel *pinMessageLabel_;
    QLabel *roomPinLabel_;
    QLineEdit *lineEdit_;
    QPushButton *okButton_;
    QPushButton *cancelButton_;
};

#endif
