// Tells the user that somebody is calling (a direct call) or inviting them
// into a room, rings until the user answers, declines or the call goes away,
// and answers with an accept-or-decline request. A call the caller cancelled
// or that timed out is added to the missed calls, which then show. The
// controller owns one window, reused for every call.
#ifndef SOURCE_TWINCOMINGCALLWINDOW_H
#define SOURCE_TWINCOMINGCALLWINDOW_H

#include <QDateTime>
#include <QString>

#include "source/Widgets/TWControlledWindowWidget.h"

class QLabel;
class QPushButton;
class QTimer;
class TWRequestResponse;

enum TWIncomingCallWindowMode_ {
    TW_INCOMING_CALL_WINDOW_MODE_NONE = 0,
    TW_INCOMING_CALL_WINDOW_MODE_RINGING = 1,
    TW_INCOMING_CALL_WINDOW_MODE_AUTO_ANSWER = 2,
    TW_INCOMING_CALL_WINDOW_MODE_CANCELLED = 3,
    TW_INCOMING_CALL_WINDOW_MODE_MISSED = 4,
    TW_INCOMING_CALL_WINDOW_MODE_ENDED = 5,
    TW_INCOMING_CALL_WINDOW_MODE_ACCEPTED = 6,
    TW_INCOMING_CALL_WINDOW_MODE_DECLINED = 7,
};
typedef TWIncomingCallWindowMode_ TWIncomingCallWindowMode;

class TWIncomingCallWindow : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWIncomingCallWindow(QWidget *parent, TWController *controller);
    ~TWIncomingCallWindow() override;

    void SetMode(TWIncomingCallWindowMode mode);
    TWIncomingCallWindowMode GetMode() const { return mode_; }
    void StartCallSound();
    void StopCallSound();
    bool IsRinging() const;
    QString GetText() const;
    QPushButton *GetAcceptButton() const { return acceptButton_; }
    QPushButton *GetDeclineButton() const { return declineButton_; }
    QPushButton *GetDetailsButton() const { return okButton_; }

    // Adds "<stamp>      <caller>" in front of the stored missed calls
    // (newest first, separated by ";"). The text argument is not used.
    static void SaveMissedCallDetails(const QString &text, const QString &caller, const QString &stamp);
    // The short time of a missed-call text: "h:mm ap" when the locale's long
    // time format is a 12-hour one ("ap" or "AP" in it), else "hh:mm".
    static QString FormatShortTime(const QDateTime &when, const QString &localeLongTimeFormat);
    // The date stamp stored with a missed call.
    static QString FormatDateStamp(const QDateTime &when);
    // The clock the window reads (tests fix it); null: the system's.
    static void SetClockForTesting(QDateTime (*clock)());

    // Set by the controller when a call is offered.
    QString caller;
    bool directCall = true;

  signals:
    void SendRequest(TWRequestResponse *requestResponse);

  public slots:
    void OnAccept();
    void OnDecline();
    void onDetails();
    void OnSoundTimerTimeout();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void Answer(bool decline);
    void ShowButtons(bool answering);
    QString CallerArguments(const char *key) const;

    TWIncomingCallWindowMode mode_ = TW_INCOMING_CALL_WINDOW_MODE_NONE;
    QTimer *ringTimer_;
    QLabel *text_;
    QPushButton *acceptButton_;
    QPushButton *declineButton_;
    QPushButton *okButton_;
};

#endif
