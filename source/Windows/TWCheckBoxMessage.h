// A modal notice with an OK button and a "Do not show next time" check box:
// OK with the box ticked writes 0 under the operation's setting ("general"),
// which silences the notice from then on. Closing it otherwise records nothing.
#ifndef SOURCE_TWCHECKBOXMESSAGE_H
#define SOURCE_TWCHECKBOXMESSAGE_H

#include <QDialog>
#include <QSharedPointer>
#include <QString>

#include "source/Windows/TWCheckBoxMessageDefs.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class TWImageWidget;

class TWCheckBoxMessage : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kAutoHideMs = 4000;

    TWCheckBoxMessage(TWCheckBoxMessageDefs::Operation_ operation, const QString &text, const QString &checkText);
    ~TWCheckBoxMessage() override;

    // The typed four characters "\r\n" become a line break.
    void SetText(const QString &text);
    // True: OK is pressed by itself every 4 s (with the box as it is).
    void SetAutoHide(bool autoHide);
    void SetAlwaysOnTop(bool onTop);

    TWCheckBoxMessageDefs::Operation_ GetOperation() const { return operation_; }
    QString GetText() const;
    QCheckBox *GetCheckBox() const { return checkDoNotPrompt_; }
    QPushButton *GetOkButton() const { return okButton_; }

  public slots:
    void OnClickOk();

  private:
    QPushButton *okButton_;
    QCheckBox *checkDoNotPrompt_;
    QLabel *labelText_;
    TWImageWidget *logo_;
    TWCheckBoxMessageDefs::Operation_ operation_;
    QSharedPointer<QTimer> autoHide_;
};

#endif
