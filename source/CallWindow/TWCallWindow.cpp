/*
 * Builds the conference window and keeps the state of its call: active, being left, full screen. A
 * leave by the user takes two steps: Leave sets quitting_ and emits a request, and the answer
 * reaches OnResponse, which calls EndConference to hide the window. An end from outside comes in
 * through OnConferenceEndedInvoluntarily and, after any message, uses the same EndConference.
 * conferenceActive_ gates leaving, the buttons, entering full screen and the video size requests,
 * so it has to be set before any of these can work. Requests leave as heap objects through
 * SendRequest.
 */
#include "source/CallWindow/TWCallWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindowToolbarShareDropDown.h"
#include "source/CallWindow/TWCallWindowToolbarToggleShareDropDown.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponse.h"
#include "source/Requests/TWRequestResponseLeaveConference.h"
#include "source/Requests/TWRequestResponseResizeVideo.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"

namespace {

// A key without a translation comes back unchanged, so the user would see the key itself.
QString CallText(const char *key) { return QCoreApplication::translate("QTTW", key); }

}  // namespace

// The share buttons are made before the drop-downs that take them, and LocalizeUI comes last
// because it writes to the label and to all three buttons.
TWCallWindow::TWCallWindow(QWidget *parent, TWController *controller) : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWCallWindow");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The library draws into this widget's own X window.
    video_ = new QWidget(this);
    video_->setObjectName("VideoContent");
    video_->setAttribute(Qt::WA_NativeWindow, true);
    video_->setAutoFillBackground(true);
    QPalette black = video_->palette();
    black.setColor(QPalette::Window, Qt::black);
    video_->setPalette(black);
    // Small enough for single-screen share mode's 430 by 160 window.
    video_->setMinimumSize(160, 90);
    layout->addWidget(video_, 1);

    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(12, 8, 12, 8);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("CallStatus");
    // The conference name is text from outside; as plain text, markup characters in it are shown
    // literally instead of being rendered.
    statusLabel_->setTextFormat(Qt::PlainText);
    leaveButton_ = new QPushButton(this);
    leaveButton_->setObjectName("CallLeave");
    connect(leaveButton_, &QPushButton::clicked, this, &TWCallWindow::Leave);
    shareButton_ = new QPushButton(this);
    shareButton_->setObjectName("CallShare");
    shareButton_->setCheckable(true);
    connect(shareButton_, &QPushButton::clicked, this, &TWCallWindow::OnShareButtonClicked);
    toggleShareButton_ = new QPushButton(this);
    toggleShareButton_->setObjectName("CallToggleShare");
    toggleShareButton_->setCheckable(true);
    connect(toggleShareButton_, &QPushButton::clicked, this, &TWCallWindow::OnToggleShareButtonClicked);
    shareDropDown_ = new TWCallWindowToolbarShareDropDown(shareButton_, sharedWindowId, this, false);
    shareDropDown_->SetController(controller);
    shareDropDown_->hide();
    connect(shareDropDown_, &TWToolBarButtonDropDown::SendMessage, this, &TWCallWindow::OnShareDropDownMessage);
    toggleShareDropDown_ = new TWCallWindowToolbarToggleShareDropDown(toggleShareButton_, activeShares, viewedShare);
    toggleShareDropDown_->SetController(controller);
    toggleShareDropDown_->hide();
    connect(toggleShareDropDown_, &TWToolBarButtonDropDown::SendMessage, this,
            &TWCallWindow::OnToggleShareDropDownMessage);
    bar->addWidget(statusLabel_, 1);
    bar->addWidget(toggleShareButton_);
    bar->addWidget(shareButton_);
    bar->addWidget(leaveButton_);
    layout->addLayout(bar);
    resize(800, 500);
    // The video area has its size before the window first shows: the
    // bridge registers it with the library as soon as the window is made.
    layout->activate();
    video_->installEventFilter(this);
    LocalizeUI();
}

// Watches the video area rather than the window, since the area's size is what the library needs.
// The event is not consumed, so the widget still handles its own resize.
bool TWCallWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == video_ && event->type() == QEvent::Resize) {
        SendVideoSize();
    }
    return TWControlledWindowWidget::eventFilter(watched, event);
}

// With 800 by 440 already told, another resize event of that size sends nothing; 801 by 440 sends
// a new request. Without a receiver on SendRequest nothing would take over the request object, and
// the size would be noted as told although nobody heard it.
void TWCallWindow::SendVideoSize() {
    // The library places its video in the area only while a call runs; each
    // new size is told once.
    if (!conferenceActive_ || video_->size() == sentVideoSize_ ||
        !isSignalConnected(QMetaMethod::fromSignal(&TWCallWindow::SendRequest))) {
        return;
    }
    sentVideoSize_ = video_->size();
    emit SendRequest(new TWRequestResponseResizeVideo(sentVideoSize_.width(), sentVideoSize_.height()));
}

QWidget *TWCallWindow::GetVideoWidget() const { return video_; }

QRect TWCallWindow::GetVideoRect() const { return video_->geometry(); }

// Clearing quitting_ makes the window usable again after a leave: while it is set, Leave returns
// at once and the buttons stay disabled.
void TWCallWindow::Initialize() {
    quitting_ = false;
    LocalizeUI();
}

// closing_ is set before the window goes, so that a close event arriving from now on does not
// start a leave.
void TWCallWindow::CloseCallWindowComplete() {
    closing_ = true;
    hide();
}

void TWCallWindow::SetActiveConference(bool active, bool instantShare) {
    if (!active) {
        EndSharing();
    }
    conferenceActive_ = active;
    // A new call learns the area's size afresh.
    sentVideoSize_ = QSize();
    // Needs both lines before it: the flag lets the request through, and the emptied size differs
    // from the area's, so the size is sent even if the window was not resized since the last call.
    SendVideoSize();
    if (instantShare) {
        TW_LOG(TW_LOG_INFO, "Screen sharing is not handled yet");
    }
    LocalizeUI();
}

void TWCallWindow::SetConferenceTitle(const QString &conference) {
    conference_ = conference;
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm() + " - " + conference);
    LocalizeUI();
}

void TWCallWindow::OnConferenceEndedInvoluntarily(TWCallWindowConclusionType_ conclusionType) {
    TW_LOG(TW_LOG_INFO, QString("Conference termination: conclusionType = %1").arg(int(conclusionType)));
    // Full screen ends before the share does, because EndSharing may move and resize the window
    // back to its earlier geometry.
    if (fullScreen_) {
        OnToggleOSXFullScreenMode();
    }
    EndSharing();
    // A conference the user left from here ends without a message.
    if (conferenceActive_ && !quitting_) {
        if (conclusionType == TW_CALL_WINDOW_CONCLUSION_ENDED) {
            emit ShowMessageBox(CallText("APP_STRINGS_UTW_CALL_MSG_CALL_ENDED"));
        } else if (conclusionType == TW_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP) {
            emit ShowMessageBox(CallText("APP_STRINGS_OTHER_PARTY_HANGUP"));
        } else {
            return;
        }
    }
    EndConference();
}

// Reached from the answer to the user's leave and from an end from outside. A second run finds
// full screen and sharing already over and changes nothing more.
void TWCallWindow::EndConference() {
    if (fullScreen_) {
        OnToggleOSXFullScreenMode();
    }
    // Must come before hide(): RestoreToPrevScreen puts the old geometry back only while the
    // window is visible.
    EndSharing();
    conferenceActive_ = false;
    hide();
}

// Takes ownership of what it is given, apart from a room-lock answer. Each path deletes the object
// once, the sharing path inside ProcessIncomingshareRequest, so a new branch has to delete its
// answer too.
void TWCallWindow::OnResponse(TWRequestResponse *response) {
    if (response == nullptr) {
        return;
    }
    // The controller reads and deletes a room-lock answer after every window saw it.
    if (response->GetRequestType() == TW_REQUEST_TYPE_ROOM_LOCK) {
        return;
    }
    if (response->GetRequestType() == TW_REQUEST_TYPE_LEAVE_CONFERENCE) {
        // The user's own leave is over: nothing of the call stays on screen.
        delete response;
        EndConference();
        return;
    }
    if (response->GetRequestType() == TW_REQUEST_TYPE_RESIZE_VIDEO) {
        if (response->GetResponse() != TW_RESPONSE_TYPE_SUCCESS) {
            TW_LOG(TW_LOG_WARNING, "The library did not take the video area's size");
            // Forgetting the size allows another try, which comes with the next resize of the area
            // or the next SetActiveConference, not at once.
            sentVideoSize_ = QSize();
        }
        delete response;
        return;
    }
    if (response->GetRequestType() == TW_REQUEST_TYPE_SCREEN_SHARING_ACTION) {
        ProcessIncomingshareRequest(static_cast<TWRequestResponseScreenSharingAction *>(response));
        return;
    }
    TW_LOG(TW_LOG_INFO,
           QString("The call window does not take answers of type %1 yet").arg(int(response->GetRequestType())));
    delete response;
}

void TWCallWindow::OnFrameworkResize(uint width, uint height) {
    TW_LOG(TW_LOG_DEBUG, QString("Call window framework size %1x%2").arg(width).arg(height));
}

void TWCallWindow::OnHideToolbarsWhenConfigurationShown() { emit ConfigurationWindowRequestedInCall(); }

void TWCallWindow::OnHideMuteToolbarsWhenWindowDeactivate() {}

void TWCallWindow::OnKeyPressedOnVideoRenderWindow() {
    // Escape in the video leaves full screen.
    if (fullScreen_) {
        OnToggleOSXFullScreenMode();
    }
}

// The check stops only the way in. Leaving full screen works without an active call too, which the
// methods that end a conference rely on.
void TWCallWindow::OnToggleOSXFullScreenMode() {
    // Only a window with a call in it goes full screen: an empty one would
    // be a grey screen with no control to leave it.
    if (!fullScreen_ && !conferenceActive_) {
        return;
    }
    fullScreen_ = !fullScreen_;
    if (fullScreen_) {
        showFullScreen();
    } else {
        showNormal();
    }
    emit ConferenceFullScreenMode(fullScreen_);
}

void TWCallWindow::ShowFloatingToolbar() {}

void TWCallWindow::keyPressEvent(QKeyEvent *event) {
    // Escape leaves full screen wherever the focus is in the window.
    if (event->key() == Qt::Key_Escape && fullScreen_) {
        OnToggleOSXFullScreenMode();
        event->accept();
        return;
    }
    TWControlledWindowWidget::keyPressEvent(event);
}

// Only a close that comes from the window system counts as the user's; a close() made by the
// program does not leave the conference.
void TWCallWindow::closeEvent(QCloseEvent *event) {
    // Closing the window during a conference leaves it, as the Leave button does.
    if (event->spontaneous() && !closing_ && conferenceActive_) {
        Leave();
    }
    TWControlledWindowWidget::closeEvent(event);
}

// Sets the enabled states along with the texts, so it is also called when the call's state
// changes, not just for a new language.
void TWCallWindow::LocalizeUI() {
    leaveButton_->setText(CallText("APP_STRINGS_UTW_CALL_LEAVE"));
    leaveButton_->setEnabled(conferenceActive_ && !quitting_);
    statusLabel_->setText(conference_);
    UpdateShareButtons();
}

// Only starts the leave; conferenceActive_ stays true until the answer arrives. The guard keeps a
// second click, or a close after a click, from sending another request.
void TWCallWindow::Leave() {
    if (quitting_ || !conferenceActive_) {
        return;
    }
    TW_LOG(TW_LOG_INFO, "The user leaves the conference from the call window");
    quitting_ = true;
    leaveButton_->setEnabled(false);
    // Runs with quitting_ already set, so the UpdateShareButtons call at its end disables both
    // share buttons while the answer is awaited.
    EndSharing();
    emit SendRequest(new TWRequestResponseLeaveConference());
}
