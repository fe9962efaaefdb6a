// The "Log Filter" window for support: a filter expression for the client
// library's logging, applied at run time (a log-control request, operation
// 0). The typed text stays for the next opening.
#ifndef SOURCE_TWCONFIGURELOGSTRINGWINDOW_H
#define SOURCE_TWCONFIGURELOGSTRINGWINDOW_H

#include "source/Widgets/TWControlledWindowWidget.h"

class QLineEdit;
class QPushButton;
class TWRequestResponse;

class TWConfigureLogStringWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWConfigureLogStringWindow(QWidget *parent, TWController *controller);
    ~TWConfigureLogStringWindow() override;

    QLineEdit *GetEdit() const { return edit_; }
    QPushButton *GetApplyButton() const { return applyButton_; }
    QPushButton *GetCancelButton() const { return cancelButton_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    // Sends the text as typed (also when empty) and hides the window.
    void SetLogString();

  private:
    QLineEdit *edit_;
    QPushButton *applyButton_;
    QPushButton *cancelButton_;
};

#endif
