// The program's one window until the application shell exists: it shows the
// client library's run state and, in its title, which client library the
// program runs on.
#ifndef SOURCE_TWRUNSTATEWINDOW_H
#define SOURCE_TWRUNSTATEWINDOW_H

#include <QLabel>
#include <QWidget>

class TWRunStateWindow : public QWidget {
    Q_OBJECT

  public:
    // library: the client library's name as the title shows it ("fake").
    explicit TWRunStateWindow(const QString &library, QWidget *parent = nullptr);

    // The library's run state (0 not initialised, 1 initialised, 3 running,
    // 4 stopping) and one line of what happened last.
    void SetRunState(int state, const QString &detail);
    static QString RunStateName(int state);

  private:
    QLabel *state_;
    QLabel *detail_;
};

#endif
