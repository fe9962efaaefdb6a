// The small window of status messages for the user: the client library's
// device and network errors and the loss of a selected device, one line
// each with an information or warning icon, newest first. Close (the button
// or the window's) empties the list, so a reopened window shows only what
// came after. The window takes and frees every message it is handed.
#ifndef SOURCE_TWSTATUSWINDOW_H
#define SOURCE_TWSTATUSWINDOW_H

#include <QSharedPointer>
#include <QStringList>

#include "source/Requests/TWRequestResponse.h"
#include "source/Widgets/TWControlledWindowWidget.h"
#include "source/Windows/TWStatusWindowForm.h"
#include "source/Windows/TWStatusWindowPrivate.h"

class QListWidget;
class TWController;

class TWStatusWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWStatusWindow(QWidget *parent, TWController *controller);
    ~TWStatusWindow() override;

    QStringList GetLines() const;
    QListWidget *GetList() const;
    const Ui_TWStatusWindow &Form() const { return *ui; }

  public slots:
    void OnAppendMessage(TWRequestResponse *message);
    void OnClickedClose();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void LocalizeUI() override;

  private:
    Ui_TWStatusWindow *ui;
    QSharedPointer<TWStatusWindowPrivate> d;
};

#endif
