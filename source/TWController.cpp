/*
 * Joins the windows' side of the program to the client-library bridge by signals and slots.
 * Requests leave through SendRequest; answers and the bridge's own requests meet in
 * OnPlugInResponse, which ends the program on a quit answer and otherwise offers the object to
 * listeners before deleting it. The bridge belongs to the controller from construction on, and is
 * shut down before it is destroyed.
 */
#include "source/TWController.h"

#include <QCoreApplication>

#include "source/TWApplication.h"
#include "source/TWRequestResponseQuit.h"
#include "source/TWTalvoClientPlugIn.h"

// A bridge passed in becomes the controller's property just like one built here: the destructor
// deletes it, so the caller must not.
TWController::TWController(TWKCPBase *bridge, QObject *parent)
    : QObject(parent), bridge_(bridge != nullptr ? bridge : new TWTalvoClientPlugIn()) {
    connect(this, &TWController::SendRequest, bridge_, &TWKCPBase::OnIncomingRequest);
    connect(bridge_, &TWKCPBase::SendPlugInResponse, this, &TWController::OnPlugInResponse);
    connect(bridge_, &TWKCPBase::SendPlugInRequest, this, &TWController::OnRequest);
    connect(bridge_, &TWKCPBase::RetainLoggedEntityID, this, &TWController::OnRetainLastLoggedEntityID);
    connect(bridge_, &TWKCPBase::SignedOut, this, &TWController::OnSignedOut);
    connect(bridge_, &TWKCPBase::ServerSignOut, this, &TWController::OnServerSignOut);
    connect(bridge_, &TWKCPBase::ConferenceProgressing, this, &TWController::OnConferenceProgressing);
    connect(bridge_, &TWKCPBase::ConferenceActive, this, &TWController::OnConferenceActive);
    connect(bridge_, &TWKCPBase::ConferenceEnded, this, &TWController::OnConferenceEnded);
    // The bridge waits until the controller has handled these two.
    const Qt::ConnectionType blocking =
        bridge_->thread() == thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    // A blocking queued connection deadlocks when the signal is emitted in the receiver's own
    // thread, so a bridge sharing the controller's thread is connected directly. The choice is
    // made once, from the bridge's thread at this moment.
    connect(bridge_, &TWKCPBase::ConferenceForming, this, &TWController::OnConferenceForming, blocking);
    connect(bridge_, &TWKCPBase::OnPreDirectCallingJoiningOrInvitingComplete, this,
            &TWController::OnPreDirectCallingJoiningOrInvitingComplete, blocking);
    // These three signals are connected through the concrete class, so for any other bridge, such
    // as a test fake, the cast gives null and they are skipped.
    if (auto *plugIn = qobject_cast<TWTalvoClientPlugIn *>(bridge_)) {
        connect(plugIn, &TWTalvoClientPlugIn::KeyPressedOnVideoRenderWindow, this,
                &TWController::OnKeyPressedOnVideoRenderWindow);
        connect(plugIn, &TWTalvoClientPlugIn::IdleCallState, this, &TWController::OnCallStateIdle);
        connect(plugIn, &TWTalvoClientPlugIn::CloseApp, qApp, &QCoreApplication::quit);
    }
}

TWController::~TWController() {
    // The quit must finish before the delete, while the bridge still exists to carry it out.
    bridge_->SynchronousQuit(new TWRequestResponseQuit(TWRequestResponseQuitDefs::IDontWantAnyEvents));
    delete bridge_;
}

void TWController::StartUp() {}

void TWController::OnPlugInResponse(TWRequestResponse *response) {
    if (response == nullptr) {
        return;
    }
    // A quit answer never reaches ResponseUnclaimed; it is freed here before the event loop is
    // told to stop.
    if (response->GetRequestType() == TW_REQUEST_TYPE_QUIT) {
        TW_LOG(TW_LOG_INFO, "type quit");
        delete response;
        OnReadyToQuit();
        return;
    }
    // No window takes answers yet: whoever listens gets it, then it is deleted.
    emit ResponseUnclaimed(response);
    // Deletion waits for the event loop, so directly connected listeners can read the object, but
    // none may delete it or keep the pointer.
    response->deleteLater();
}

void TWController::OnRequest(TWRequestResponse *request) { OnPlugInResponse(request); }

void TWController::OnKeyPressedOnVideoRenderWindow() {}

void TWController::OnRetainLastLoggedEntityID(QString entityID) { lastLoggedEntityId_ = entityID; }

void TWController::OnSignedOut() {}

void TWController::OnServerSignOut() {}

void TWController::OnCallStateIdle() {}

void TWController::OnConferenceForming(int) {}

void TWController::OnConferenceProgressing() {}

void TWController::OnConferenceActive(QString, bool) {}

void TWController::OnConferenceEnded(bool) {}

void TWController::OnPreDirectCallingJoiningOrInvitingComplete() {}

void TWController::OnReadyToQuit() { QCoreApplication::quit(); }
