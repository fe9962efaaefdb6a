// The small frameless panel on top of every window while a direct call the
// user placed rings at the other end: the calling text its opener sets, a
// ring every 1.5 s and a bar that fills over 30 s. Its one button, "Cancel
// Call", shows 3 s after the window was built. It ends aborted (the button:
// silent, AbortingCall emitted, the opener closes it), declined (the callee
// named, OK) or without response (the bar full, OK). It sends nothing
// itself. UI thread.
#ifndef SOURCE_TWOUTGOINGCALLWINDOW_H
#define SOURCE_TWOUTGOINGCALLWINDOW_H

#include <QSharedPointer>
#include <QString>

#include <functional>

#include "source/Widgets/TWWindowWidget.h"
#include "source/Windows/TWOutgoingCallWindowForm.h"

class QPropertyAnimation;
class QTimer;
class TWRequestResponse;

// The window's waits, with their defaults (tests shorten them before they build a window).
struct TWOutgoingCallTiming {
    int ringMs = 1500;
    int cancelRevealMs = 3000;
    int noResponseMs = 30000;
};
TWOutgoingCallTiming &TWOutgoingCallTimingGet();

class TWOutgoingCallWindow : public TWWindowWidget {
    Q_OBJECT

  public:
    explicit TWOutgoingCallWindow(QWidget *parent = nullptr);
    ~TWOutgoingCallWindow() override;

    // Shows the text and starts ringing (again, at once, when already ringing).
    void SetText(const QString &text);
    void StartCallSound();
    void StopCallSound();
    void SetDeclined();
    // The text whole when it has at most maximum characters, else cut to
    // maximum with "..." at its end (never inside a character).
    static QSharedPointer<QString> DisplayableString(const QString &text, unsigned maximum);

    bool IsRinging() const;
    const Ui_TWOutgoingCallWindow &Form() const { return form; }

    QString calleeName;
    // Plays the ring (tests count it).
    std::function<void()> playRing;

  signals:
    void AbortingCall();
    void SendRequest(TWRequestResponse *request);

  public slots:
    void OnAbortClicked();
    void OnTimeout();
    void OnOk();
    void OnSoundTimerTimeout();
    void OnTimerToEnableCancel();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void EndWith(const QString &text);

    Ui_TWOutgoingCallWindow form;
    QPropertyAnimation *progress = nullptr;
    QTimer *ringTimer = nullptr;
    QSharedPointer<QTimer> cancelTimer;
};

#endif
