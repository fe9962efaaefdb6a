// The client-certificate choice for a smart-card sign-in: the platform's
// authentication certificates by name, the selected one's serial number, and
// "Log in", which writes the choice into the pending sign-in and sends it on.
// The last choice is remembered ("general" / "LastCertificate") and selected
// again. The window holds the sign-in until it sends it; one never sent is
// deleted with the window.
#ifndef SOURCE_TWSELECTCERTIFICATE_H
#define SOURCE_TWSELECTCERTIFICATE_H

#include <QItemSelection>
#include <QStringList>

#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class QListWidget;
class QPushButton;
class TWRequestResponse;
class TWRequestResponseLogin;

class TWSelectCertificate : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWSelectCertificate(QWidget *parent, TWController *controller, TWRequestResponseLogin *login);
    ~TWSelectCertificate() override;

    // Entries as the certificate manager gives them: the name, a line feed,
    // the serial number (none without a second line). Replaces the list.
    void SetCertificates(const QStringList &entries);

    QListWidget *GetList() const { return list_; }
    QPushButton *GetContinueButton() const { return continueButton_; }
    QLabel *GetSerialLabel() const { return serialLabel_; }
    // The sign-in while the window still holds it.
    TWRequestResponseLogin *GetLogin() const { return login_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    void OnContinue();
    void handleSelectionChanged(const QItemSelection &selection);

  private:
    TWRequestResponseLogin *login_;
    QStringList serialNumbers_;
    QListWidget *list_;
    QPushButton *continueButton_;
    QLabel *serialLabel_;
};

#endif
