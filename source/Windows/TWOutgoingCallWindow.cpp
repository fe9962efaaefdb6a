/*
 * Runs one outgoing call's panel with three clocks: an animation that fills the bar and ends the
 * wait, a repeating ring timer, and a one-shot timer that reveals the button. The animation and
 * the reveal start in the constructor; ringing starts with SetText or StartCallSound. A decline
 * and a timeout both go through EndWith, which silences the ring and turns the abort button into
 * OK. An abort only stops the clocks and emits AbortingCall, leaving the window open.
 */
#include "source/Windows/TWOutgoingCallWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include "source/Application/TWApplication.h"
#include "source/Widgets/TWImageWidget.h"
#include "source/linux/TWMacSound.h"

namespace {

QFont OutgoingCallFont(int pixelSize) {
    QFont font("Avenir LT Com");
    font.setPixelSize(pixelSize);
    font.setWeight(25);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QString Tr(const char *key) { return QCoreApplication::translate("QTTW", key); }

}  // namespace

// One shared, changeable set of waits. The constructor copies them into its timers, so a change
// affects only windows built after it.
TWOutgoingCallTiming &TWOutgoingCallTimingGet() {
    static TWOutgoingCallTiming timing;
    return timing;
}

TWOutgoingCallWindow::TWOutgoingCallWindow(QWidget *parent) : TWWindowWidget(parent) {
    playRing = [] { TWMacSound::playSound(TWApplication::GetResourcesPath() + "/directCall.wav"); };
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    form.setupUi(this);
    form.OutgoingCallText->setFont(OutgoingCallFont(20));
    form.AbortOKActionButton->setFont(OutgoingCallFont(15));
    form.AbortOKActionButton->setCursor(Qt::PointingHandCursor);
    form.AbortOKActionButton->setText(Tr("APP_STRINGS_ZOV_ABORT_CALL"));
    connect(form.AbortOKActionButton, &QPushButton::clicked, this, &TWOutgoingCallWindow::OnAbortClicked);

    const TWOutgoingCallTiming &timing = TWOutgoingCallTimingGet();
    // The animation doubles as the no-response timer. With the default 30000 ms the value goes
    // from 0 to 30, one step a second, and reaching the end emits finished, which calls OnTimeout.
    // Stopping it earlier emits no finished, so an abort or a decline cannot turn into a timeout
    // later.
    progress = new QPropertyAnimation(form.ProgressBar, "value", this);
    progress->setDuration(timing.noResponseMs);
    progress->setStartValue(0);
    progress->setEndValue(30);
    progress->setEasingCurve(QEasingCurve::Linear);
    connect(progress, &QPropertyAnimation::finished, this, &TWOutgoingCallWindow::OnTimeout);
    progress->start();

    // Created without a parent, hence the delete in the destructor; the animation is a child of
    // the window and goes with it.
    ringTimer = new QTimer();
    ringTimer->setInterval(timing.ringMs);
    connect(ringTimer, &QTimer::timeout, this, &TWOutgoingCallWindow::OnSoundTimerTimeout);

    form.TalvoLogo->Setup(":/images/FavoritesWindow/popup_talvo.png");
    persistBounds = false;  // placed by its opener, never restored or saved

    cancelTimer = QSharedPointer<QTimer>::create();
    cancelTimer->setSingleShot(true);
    cancelTimer->setInterval(timing.cancelRevealMs);
    connect(cancelTimer.data(), &QTimer::timeout, this, &TWOutgoingCallWindow::OnTimerToEnableCancel);
    cancelTimer->start();
    form.AbortOKActionButton->hide();
}

TWOutgoingCallWindow::~TWOutgoingCallWindow() {
    cancelTimer->stop();
    delete ringTimer;
}

void TWOutgoingCallWindow::SetText(const QString &text) {
    form.OutgoingCallText->setText(text);
    StartCallSound();
}

void TWOutgoingCallWindow::StartCallSound() {
    // A timer's first tick comes only after a full interval, so the first ring is played by hand:
    // with the defaults the rings fall at 0, 1500 and 3000 ms. Calling start() on a running timer
    // begins its interval anew.
    OnSoundTimerTimeout();
    ringTimer->start();
}

void TWOutgoingCallWindow::StopCallSound() { ringTimer->stop(); }

bool TWOutgoingCallWindow::IsRinging() const { return ringTimer->isActive(); }

QSharedPointer<QString> TWOutgoingCallWindow::DisplayableString(const QString &text, unsigned maximum) {
    if (unsigned(text.size()) <= maximum) {
        return QSharedPointer<QString>::create(text);
    }
    // Lengths count UTF-16 units. With maximum 16, a name of 20 units keeps 13 and gains three
    // dots, 16 in all; if unit 13 is the first half of a surrogate pair, 12 are kept and the
    // result has 15.
    int keep = maximum >= 3 ? int(maximum) - 3 : 0;
    // Never half a character: a cut between the halves of a pair keeps neither.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return QSharedPointer<QString>::create(text.left(keep) + "...");
}

void TWOutgoingCallWindow::OnAbortClicked() {
    StopCallSound();
    progress->stop();
    emit AbortingCall();
}

// The shared ending for a decline and a timeout. The callers set no button state themselves, and a
// decline must stop the animation first, or its finish would replace the text.
void TWOutgoingCallWindow::EndWith(const QString &text) {
    form.OutgoingCallText->setText(text);
    form.AbortOKActionButton->setText(Tr("APP_STRINGS_CDB_OK"));
    form.ProgressBar->hide();
    // With the bar hidden, the label moves from y 72 to 96, towards the space the bar left.
    form.OutgoingCallText->move(30, 96);
    // Without this disconnect, a click on OK would also emit AbortingCall for a call that is
    // already over. The unique connection keeps a second ending from attaching OnOk twice.
    disconnect(form.AbortOKActionButton, &QPushButton::clicked, this, &TWOutgoingCallWindow::OnAbortClicked);
    connect(form.AbortOKActionButton, &QPushButton::clicked, this, &TWOutgoingCallWindow::OnOk,
            Qt::UniqueConnection);
    StopCallSound();
}

void TWOutgoingCallWindow::OnTimeout() {
    // Both arguments are filled in a single pass, so a callee name containing "%1" or "%2" is
    // shown as it is.
    EndWith(QString("%1 - %2")
                .arg(Tr("APP_STRINGS_ZOV_CONTACTS_MSG_CALL_NO_RESPONSE"), *DisplayableString(calleeName, 16)));
}

void TWOutgoingCallWindow::SetDeclined() {
    QString text = Tr("APP_STRINGS_CALLEE_DECLINED");
    // The translated text marks the name with a C-style %s, which QString::arg does not know, so
    // it becomes %1 before the name is put in.
    text.replace("%s", "%1");
    progress->stop();
    EndWith(text.arg(*DisplayableString(calleeName, 16)));
}

void TWOutgoingCallWindow::OnOk() {
    StopCallSound();
    close();
}

void TWOutgoingCallWindow::OnSoundTimerTimeout() {
    if (playRing) {
        playRing();
    }
}

// EndWith does not show the button, so this timer has to keep running after an early decline: a
// call declined after 1 s gets its OK button when the 3 s are up.
void TWOutgoingCallWindow::OnTimerToEnableCancel() { form.AbortOKActionButton->show(); }

void TWOutgoingCallWindow::closeEvent(QCloseEvent *event) {
    StopCallSound();
    TWWindowWidget::closeEvent(event);
}
