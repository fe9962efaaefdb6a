// The panel shown while a conference is forming: a message ("Joining…"), a
// loader turning 15 degrees every 50 ms and a Cancel button. The window only
// reports the click; the controller cancels the join and deletes the window.
#ifndef SOURCE_TWWORKINGINDICATIONANDCANCELWINDOW_H
#define SOURCE_TWWORKINGINDICATIONANDCANCELWINDOW_H

#include <QString>

#include "source/Widgets/TWWindowWidget.h"
#include "source/Windows/TWWorkingIndicationAndCancelWindowForm.h"

class QPushButton;
class QTimer;

class TWWorkingIndicationAndCancelWindow : public TWWindowWidget {
    Q_OBJECT

  public:
    explicit TWWorkingIndicationAndCancelWindow(QWidget *parent = nullptr);
    ~TWWorkingIndicationAndCancelWindow() override;

    void SetMessageText(const QString &text);
    void SetButtonText(const QString &text);
    QString GetMessageText() const;
    QPushButton *GetButton() const { return form.AbortOKActionButton; }
    bool IsTurning() const;
    int GetRotationAngle() const { return rotationAngle; }
    const Ui_TWWorkingIndicationAndCancelWindow &Form() const { return form; }

  signals:
    // Cancel was pressed (every press: the button stays enabled).
    void ButtonClicked();

  public slots:
    void on_AbortOKActionButton_clicked();
    void OnLoaderImageRotation();

  private:
    Ui_TWWorkingIndicationAndCancelWindow form;
    int rotationAngle = 0;
    QTimer *rotationTimer = nullptr;
};

#endif
