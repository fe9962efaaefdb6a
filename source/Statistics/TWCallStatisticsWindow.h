// The "Conference Status" window: the current conference's send and receive
// bandwidth, the local video encoding, the CPU load, the echo coupling, the
// media server, and one row per remote participant with what is received
// from them. While shown it has statistics collected and reads them once a
// second; hidden, it switches collection off. Answers come back to
// OnResponse, which owns (and deletes) them.
#ifndef SOURCE_TWCALLSTATISTICSWINDOW_H
#define SOURCE_TWCALLSTATISTICSWINDOW_H

#include <QMap>
#include <QString>

#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class QTableWidget;
class QTimer;
class TWRequestResponse;
class TWRequestResponseGetCallStatistics;

class TWCallStatisticsWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    static constexpr int kRefreshMs = 1000;

    TWCallStatisticsWindow(QWidget *parent, TWController *controller);
    ~TWCallStatisticsWindow() override;

    // The value label of a field ("bandwidthSendVideoActual", "videoResolution",
    // "cpuPercent", "audioEchoCoupling", "serverAddress", ...), null if none.
    QLabel *GetValueLabel(const QString &field) const { return values_.value(field); }
    QTableWidget *GetParticipantsTable() const { return participants_; }
    QTimer *GetRefreshTimer() const { return refreshTimer_; }

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    void OnResponse(TWRequestResponse *response);
    // Asks for a fresh reading (the refresh timer's tick).
    void Refresh();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void Send(int operation);
    void Fill(const TWRequestResponseGetCallStatistics *statistics);
    void SetValue(const char *field, const QString &text);

    QMap<QString, QLabel *> values_;
    QTableWidget *participants_;
    QTimer *refreshTimer_;
};

#endif
