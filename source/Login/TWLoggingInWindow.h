// The small stay-on-top window shown while the application signs in by
// itself: a logo, the starting-up prompt and Cancel, which abandons the
// sign-in and brings the login window. It shows without taking the focus.
#ifndef SOURCE_TWLOGGINGINWINDOW_H
#define SOURCE_TWLOGGINGINWINDOW_H

#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class TWController;
class TWRequestResponse;

class Ui_TWLoggingInWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QWidget *ClientArea = nullptr;
    QVBoxLayout *verticalLayout_14 = nullptr;
    QWidget *Content = nullptr;
    QVBoxLayout *verticalLayout_15 = nullptr;
    QWidget *LoggingInWindowClient = nullptr;
    QVBoxLayout *verticalLayout_16 = nullptr;
    QWidget *BottomWidget_LoggingInWindow = nullptr;
    QVBoxLayout *verticalLayout_17 = nullptr;
    QWidget *LoggingInWindowWidget = nullptr;
    QPushButton *LoggingInWindowCancelButton = nullptr;
    QWidget *Logo80x80 = nullptr;
    QLabel *PromptLoggingInWindowTextLabel = nullptr;
};

class TWLoggingInWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWLoggingInWindow(QWidget *parent, TWController *controller);
    ~TWLoggingInWindow() override;

    void LocalizeUI() override;
    Ui_TWLoggingInWindow *GetForm() const { return ui_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);
    void SigShowLoginWindow();

  public slots:
    void OnCancel();

  private:
    Ui_TWLoggingInWindow *ui_;
};

#endif
