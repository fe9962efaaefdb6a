// The controller's room windows: a room's settings (room details), how to
// join a room link, and the PIN a room link asks for.
#include <QApplication>

#include "source/Application/TWApplication.h"
#include "source/Contacts/TWContact.h"
#include "source/Controller/TWController.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Rooms/TWRoomDetailsWindow.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Rooms/TWRoomLinkPin.h"

// One window serves all contacts: UpdateContact switches it to the given contact before it is
// shown. HideContactWindow deletes the window, and the next call here builds and connects a new
// one.
void TWController::ShowRoomDetailsWindow(TWContact *contact) {
    if (roomDetailsWindow_ == nullptr) {
        roomDetailsWindow_ = new TWRoomDetailsWindow(nullptr, this);
        connect(roomDetailsWindow_, &TWRoomDetailsWindow::SendRequest, this, &TWController::OnRequest);
        connect(this, &TWController::SendRoomDetailsWindowResponse, roomDetailsWindow_,
                &TWRoomDetailsWindow::OnResponse);
        connect(this, &TWController::RefreshContact, roomDetailsWindow_, &TWRoomDetailsWindow::OnRefreshContact);
    }
    roomDetailsWindow_->UpdateContact(contact);
    QApplication::setActiveWindow(roomDetailsWindow_);
    roomDetailsWindow_->setVisible(true);
    roomDetailsWindow_->enhancedRaise();
}

void TWController::OnShowContactDetail(TWContact *contact) { ShowRoomDetailsWindow(contact); }

// Only announces the contact: an existing room details window follows through RefreshContact, and
// none is opened for it.
void TWController::OnInformContactSelectionChanged(TWContact *contact) { emit RefreshContact(contact); }

// Someone who isn't a guest and comes without a name joins under the logged username: isGuest
// false with "" gives GetLoggedUsername(), isGuest false with "Ann" gives "Ann". A null prompt
// does nothing.
void TWController::ShowRoomLinkPinWindow(TWRequestResponsePromptForRoomLink *prompt, const QString &name) {
    if (prompt == nullptr) {
        return;
    }
    if (roomLinkPinWindow_ == nullptr) {
        roomLinkPinWindow_ = new TWRoomLinkPin(nullptr, this);
        connect(roomLinkPinWindow_, &TWRoomLinkPin::SendRequest, this, &TWController::OnRequest);
    }
    // A guest joins under the name given, even an empty one.
    const QString joinName = prompt->isGuest || !name.isEmpty() ? name : GetLoggedUsername();
    // The guest-join window is passed as it stands, null if none has been opened.
    roomLinkPinWindow_->SetFields(prompt->portalAddress, prompt->roomKey, joinName, prompt->isGuest,
                                  roomLinkAsGuestWindow_);
    QApplication::setActiveWindow(roomLinkPinWindow_);
    roomLinkPinWindow_->setVisible(true);
    roomLinkPinWindow_->enhancedRaise();
}

// Fills the guest-join window from the prompt, clears the sign-in windows out of the way and
// brings it to the front. A null prompt changes nothing, so the login window then stays up.
void TWController::ShowRoomLinkAsGuestWindow(TWRequestResponsePromptForRoomLink *prompt, bool alreadyLoggedIn) {
    if (prompt == nullptr) {
        return;
    }
    if (roomLinkAsGuestWindow_ == nullptr) {
        roomLinkAsGuestWindow_ = new TWRoomLinkAsGuest(nullptr, this);
        connect(roomLinkAsGuestWindow_, &TWRoomLinkAsGuest::SendRequest, this, &TWController::OnRequest);
    }
    roomLinkAsGuestWindow_->SetFields(prompt->portalAddress, prompt->roomKey, GetLoggedDisplayName(),
                                      GetLoggedUsername(), prompt->credentialsMode);
    roomLinkAsGuestWindow_->SetAlreadyLoggedIn(alreadyLoggedIn);
    // Hides the login window and drops the sign-in page.
    HideLoginWindow();
    QApplication::setActiveWindow(roomLinkAsGuestWindow_);
    roomLinkAsGuestWindow_->setVisible(true);
    roomLinkAsGuestWindow_->enhancedRaise();
    // A new link: its first PIN prompt asks plainly.
    if (roomLinkPinWindow_ != nullptr) {
        // The PIN window outlives the link it was made for, so it has to be told that a new one
        // begins.
        roomLinkPinWindow_->SetFreshLinkAttempt(true);
    }
}

// The window and its connections stay for the next link, when SetFields fills it anew.
void TWController::HideRoomLinkAsGuestWindow() {
    if (roomLinkAsGuestWindow_ != nullptr) {
        roomLinkAsGuestWindow_->hide();
    }
}
