/*
 * One call runs through the states in mode_: SetMode picks the text and buttons and starts or
 * stops the ring, and Answer moves on to accepted or declined and emits the request. The fields
 * caller and directCall have to be set before SetMode, which reads them to build the text. Closing
 * belongs to the same path, since closeEvent turns a close while ringing into a decline; code that
 * ends a call therefore changes mode_ before it calls close().
 */
#include "source/Windows/TWIncomingCallWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponseAcceptOrDeclineCall.h"
#include "source/linux/TWMacSound.h"
#include "source/linux/TWScreenSaverManagement.h"

namespace {

constexpr int kRingIntervalMs = 1500;
const char *const kMissedCallsGroup = "TWMissedCalls";
const char *const kMissedCallsKey = "missedcalls";

// One clock for all windows of the process: a replacement stays in force until
// SetClockForTesting(nullptr) brings the system time back.
QDateTime (*g_clock)() = nullptr;

QDateTime Now() { return g_clock != nullptr ? g_clock() : QDateTime::currentDateTime(); }

}  // namespace

TWIncomingCallWindow::TWIncomingCallWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWIncomingCallWindow");
    persistBounds = false;
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm());
    setAccessibleName("TWStartMyConferenceWindow");
    resize(558, 131);

    text_ = new QLabel(this);
    text_->setObjectName("IncomingCallWindowTextLabel");
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    // Rich text is needed for the bold caller name, and it is why CallerArguments has to escape
    // that name.
    text_->setTextFormat(Qt::RichText);
    text_->setMinimumSize(415, 55);

    auto makeButton = [this](const char *name, const char *key) {
        auto *button = new QPushButton(QCoreApplication::translate("QTTW", key), this);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumSize(129, 33);
        // Both button sets share one row and start hidden; ShowButtons reveals the set that fits
        // the mode.
        button->hide();
        return button;
    };
    acceptButton_ = makeButton("acceptButton", "APP_STRINGS_ICDB_ANSWER");
    declineButton_ = makeButton("declineButton", "APP_STRINGS_ICDB_DECLINE");
    okButton_ = makeButton("okButton", "APP_STRINGS_ZOV_DETAILS");
    acceptButton_->setDefault(true);
    connect(acceptButton_, &QPushButton::clicked, this, &TWIncomingCallWindow::OnAccept);
    connect(declineButton_, &QPushButton::clicked, this, &TWIncomingCallWindow::OnDecline);
    connect(okButton_, &QPushButton::clicked, this, &TWIncomingCallWindow::onDetails);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(acceptButton_);
    buttons->addWidget(declineButton_);
    buttons->addWidget(okButton_);
    buttons->addStretch();
    auto *logo = new QLabel(this);
    logo->setObjectName("Logo80x80");
    logo->setFixedSize(80, 80);
    logo->setPixmap(QPixmap(":/images/TWWindow/logo80x80.png").scaled(logo->size(), Qt::KeepAspectRatio,
                                                                       Qt::SmoothTransformation));
    auto *right = new QVBoxLayout();
    right->addWidget(text_);
    right->addLayout(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 8);
    layout->setSpacing(16);
    layout->addWidget(logo, 0, Qt::AlignTop);
    layout->addLayout(right);

    // Parentless as the window's other parts own nothing of it: deleted here.
    ringTimer_ = new QTimer();
    ringTimer_->setInterval(kRingIntervalMs);
    connect(ringTimer_, &QTimer::timeout, this, &TWIncomingCallWindow::OnSoundTimerTimeout);
    MoveToDesktopCenter();
}

TWIncomingCallWindow::~TWIncomingCallWindow() { delete ringTimer_; }

void TWIncomingCallWindow::SetClockForTesting(QDateTime (*clock)()) { g_clock = clock; }

// For 15:05, a locale format such as "h:mm:ss AP" gives "3:05 pm" and "HH:mm:ss" gives "15:05".
// The "ap" in the output format is also what makes Qt count "h" in twelve hours.
QString TWIncomingCallWindow::FormatShortTime(const QDateTime &when, const QString &localeLongTimeFormat) {
    const bool twelveHour = localeLongTimeFormat.contains("ap") || localeLongTimeFormat.contains("AP");
    return when.toString(twelveHour ? "h:mm ap" : "hh:mm");
}

// With English month names, 5 March 2024 at 15:05 becomes "05 Mar 2024  3:05PM".
QString TWIncomingCallWindow::FormatDateStamp(const QDateTime &when) { return when.toString("dd MMM yyyy  h:mmAP"); }

QString TWIncomingCallWindow::CallerArguments(const char *key) const {
    // The caller's name is the only outside text here: escaped, it stays a
    // name in bold whatever it holds.
    return QCoreApplication::translate("QTTW", key).arg("<strong>", caller.toHtmlEscaped(), "</strong>");
}

void TWIncomingCallWindow::ShowButtons(bool answering) {
    acceptButton_->setVisible(answering);
    declineButton_->setVisible(answering);
    okButton_->setVisible(!answering);
}

void TWIncomingCallWindow::SetMode(TWIncomingCallWindowMode mode) {
    // Stored before anything else, because the cases below may call close(): closeEvent then sees
    // the new mode, and a call that was cancelled while ringing is not declined as well.
    mode_ = mode;
    // The clock is read once, so the time in the text and the stamp stored with the call come from
    // the same moment.
    const QDateTime now = Now();
    const QString shortTime = FormatShortTime(now, QLocale::system().timeFormat(QLocale::LongFormat));
    const QString stamp = FormatDateStamp(now);
    switch (mode) {
        case TW_INCOMING_CALL_WINDOW_MODE_RINGING:
        case TW_INCOMING_CALL_WINDOW_MODE_AUTO_ANSWER:
            ShowButtons(true);
            text_->setText(CallerArguments(directCall ? "APP_STRINGS_ZOV_INCOMING_CALL_FROM"
                                                      : "APP_STRINGS_ZOV_INCOMING_INVITATION_FROM"));
            if (mode == TW_INCOMING_CALL_WINDOW_MODE_RINGING) {
                StartCallSound();
            } else {
                // Answer replaces the mode with accepted, so GetMode() no longer reports
                // auto-answer when SetMode returns. The ring is never started on this path.
                OnAccept();
            }
            break;
        case TW_INCOMING_CALL_WINDOW_MODE_CANCELLED:
        case TW_INCOMING_CALL_WINDOW_MODE_MISSED: {
            ShowButtons(false);
            if (mode == TW_INCOMING_CALL_WINDOW_MODE_CANCELLED) {
                text_->setText(CallerArguments(directCall ? "APP_STRINGS_ZOV_INCOMING_CALL_CANCELLED"
                                                          : "APP_STRINGS_ZOV_INCOMING_INVITATION_CANCELLED"));
            } else {
                text_->setText(CallerArguments(directCall ? "APP_STRINGS_ZOV_INCOMING_CALL_MISSED"
                                                          : "APP_STRINGS_ZOV_INCOMING_INVITATION_MISSED") +
                               " (" + shortTime + ")");
            }
            // Written before ShowMissedCalls is called below, so the stored list already holds
            // this call by then.
            SaveMissedCallDetails(QString(), caller, stamp);
            StopCallSound();
            close();
            if (GetController() != nullptr) {
                GetController()->ShowMissedCalls();
            }
            break;
        }
        // Closes like a missed call but records nothing; the missed calls shown are those stored
        // earlier.
        case TW_INCOMING_CALL_WINDOW_MODE_ENDED:
            ShowButtons(false);
            StopCallSound();
            close();
            if (GetController() != nullptr) {
                GetController()->ShowMissedCalls();
            }
            break;
        default:
            break;
    }
}

void TWIncomingCallWindow::StartCallSound() {
    // A QTimer first fires after a full interval, so the first ring is played directly: the sound
    // starts at 0, 1500, 3000 ms and so on.
    OnSoundTimerTimeout();
    ringTimer_->start();
}

void TWIncomingCallWindow::StopCallSound() { ringTimer_->stop(); }

bool TWIncomingCallWindow::IsRinging() const { return ringTimer_->isActive(); }

QString TWIncomingCallWindow::GetText() const { return text_->text(); }

void TWIncomingCallWindow::OnSoundTimerTimeout() {
    TWMacSound::playSound(TWApplication::GetResourcesPath() + "/incomingCall.wav");
    TWScreenSaverManagement screenSaver;
    screenSaver.RemoveScreenSaver();
}

void TWIncomingCallWindow::Answer(bool decline) {
    StopCallSound();
    TW_LOG(TW_LOG_INFO, QString(decline ? "Declining Incoming Call from %1" : "Accepting Incoming Call from %1").arg(caller));
    // The request is neither kept nor deleted here; the raw pointer goes out with SendRequest.
    auto *request = new TWRequestResponseAcceptOrDeclineCall();
    request->decline = decline ? 1 : 0;
    // The mode is set before the request goes: closing the window then
    // answers nothing more.
    mode_ = decline ? TW_INCOMING_CALL_WINDOW_MODE_DECLINED : TW_INCOMING_CALL_WINDOW_MODE_ACCEPTED;
    emit SendRequest(request);
    close();
}

void TWIncomingCallWindow::OnAccept() { Answer(false); }

void TWIncomingCallWindow::OnDecline() { Answer(true); }

void TWIncomingCallWindow::onDetails() {
    // The details button is shown only in modes other than ringing, so this close sends no
    // decline.
    close();
    if (GetController() != nullptr) {
        GetController()->ShowMissedCalls();
    }
}

void TWIncomingCallWindow::closeEvent(QCloseEvent *event) {
    // Closed while ringing: the call is declined.
    if (mode_ == TW_INCOMING_CALL_WINDOW_MODE_RINGING) {
        // Answer sets the mode to declined before it calls close() itself, so the nested close
        // cannot decline a second time.
        OnDecline();
    }
    TWControlledWindowWidget::closeEvent(event);
    // Comes after the base class has handled the event, so the window closes whatever the base
    // decided.
    event->accept();
}

void TWIncomingCallWindow::SaveMissedCallDetails(const QString &text, const QString &caller, const QString &stamp) {
    Q_UNUSED(text);
    // Calls are stored one after another, separated by ';': a ';' in the
    // caller's name would split the call into rows of its own.
    const QString entry = QString("%1      %2").arg(stamp, QString(caller).replace(';', ','));
    const QVariant old = TWApplication::GetConfig(kMissedCallsGroup, kMissedCallsKey);
    const QString oldText = old.isValid() ? old.toString() : QString();
    // With "A" stored, a call from "Li; Co" stamped "05 Mar 2024  3:05PM" gives "05 Mar 2024
    // 3:05PM      Li, Co;A". The first call is stored without a separator, which leaves no empty
    // row at the end.
    TWApplication::SetConfig(kMissedCallsGroup, kMissedCallsKey, oldText.isEmpty() ? entry : entry + ";" + oldText);
}
