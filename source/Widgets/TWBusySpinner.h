// A small turning arc that shows work under way (the login window's
// spinner); it turns only while started.
#ifndef SOURCE_TWBUSYSPINNER_H
#define SOURCE_TWBUSYSPINNER_H

#include <QTimer>
#include <QWidget>

class TWBusySpinner : public QWidget {
    Q_OBJECT

  public:
    explicit TWBusySpinner(QWidget *parent = nullptr);
    void Start();
    void Stop();
    bool IsRunning() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
};

#endif
