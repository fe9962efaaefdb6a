// The preferences window: an empty main window the contacts window can open.
// Every setting is edited in the configuration window; this one holds a
// header strip and a body, ready for preferences of their own.
#ifndef SOURCE_TWPREFERENCESWINDOW_H
#define SOURCE_TWPREFERENCESWINDOW_H

#include <QMainWindow>

class TWController;

class TWPreferencesWindow : public QMainWindow {
    Q_OBJECT

  public:
    // The controller is not kept: the window asks nothing of it.
    TWPreferencesWindow(QWidget *parent, TWController *controller);
    ~TWPreferencesWindow() override;

    QWidget *GetHeader() const { return header_; }
    QWidget *GetBody() const { return body_; }

  private:
    QWidget *header_;
    QWidget *body_;
};

#endif
