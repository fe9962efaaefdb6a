// The panel shown while a conference is forming: a message ("Joining…"), a
// turning loader and a Cancel button. The window only reports the click; the
// controller cancels the join and deletes the window.
#ifndef SOURCE_TWWORKINGINDICATIONANDCANCELWINDOW_H
#define SOURCE_TWWORKINGINDICATIONANDCANCELWINDOW_H

#include <QString>

#include "source/Widgets/TWWindowWidget.h"

class QLabel;
class QPushButton;
class TWBusySpinner;

class TWWorkingIndicationAndCancelWindow : public TWWindowWidget {
    Q_OBJECT

  public:
    explicit TWWorkingIndicationAndCancelWindow(QWidget *parent = nullptr);
    ~TWWorkingIndicationAndCancelWindow() override;

    void SetMessageText(const QString &text);
    void SetButtonText(const QString &text);
    QString GetMessageText() const;
    QPushButton *GetButton() const { return button_; }
    bool IsTurning() const;

  signals:
    // Cancel was pressed (every press: the button stays enabled).
    void ButtonClicked();

  public slots:
    void on_AbortOKActionButton_clicked();

  private:
    QLabel *message_;
    TWBusySpinner *loader_;
    QPushButton *button_;
};

#endif
