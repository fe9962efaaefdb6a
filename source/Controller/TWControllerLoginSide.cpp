// The controller's login side: the login and logging-in windows, created on
// first use without a parent and kept for the run, and the entry points the
// login logic calls whose windows are still to come.
#include <QApplication>

#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationMenus.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Controller/TWControllerWindows.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Contacts/TWFavoritesWindow.h"
#include "source/Login/TWLoggingInWindow.h"
#include "source/Windows/TWMessageBox.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Rooms/TWRoomDetailsWindow.h"
#include "source/Rooms/TWRoomLinkAsGuest.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"

TWLoginInfoCache *TWController::GetLoginInfoCache() const { return login_->GetLoginInfoCache(); }

// Three ways through: a showing the program started itself is dropped when the login window is
// disabled, SAML sign-in opens the SAML window instead, and otherwise the login window is created
// on demand and brought to the front. With the window disabled, ShowLoginWindow(nullptr, false)
// shows nothing, while OnShowLoginWindow passes true and gets past the check. Only the third way
// shows the request's error.
void TWController::ShowLoginWindow(TWRequestResponseLogin *request, bool stayOpen) {
    // stayOpen: the showing is the user's own (the window then stays open).
    if (!stayOpen && TWCustomizationManager::IsLoginWindowDisabled()) {
        TW_LOG(TW_LOG_INFO, "Login window is disabled and this is not a user driven login attempt.Need to reset "
                            "registry key inorder to show window.");
        return;
    }
    if (TWCustomizationManager::IsSAMLAuthenticationEnabled()) {
        ShowSamlWindow(TWCustomizationManagerDefs::SamlUrlLogin, stayOpen);
        return;
    }
    bool created = false;
    // The connections are made together with the window, so a later showing adds no second set; a
    // duplicate would deliver each request and answer twice.
    if (loginWindow_ == nullptr) {
        loginWindow_ = new TWLoginWindow(nullptr, login_->GetLoginInfoCache(), this);
        connect(loginWindow_, &TWLoginWindow::SendRequest, this, &TWController::OnRequest);
        connect(this, &TWController::SigSendResponseToLoginWindow, loginWindow_, &TWLoginWindow::OnResponse);
        connect(loginWindow_, &TWLoginWindow::StartTrayIconLoginAnimation, this,
                &TWController::OnStartTrayIconLoginAnimation);
        connect(loginWindow_, &TWLoginWindow::StopTrayIconLoginAnimation, this,
                &TWController::OnStopTrayIconLoginAnimation);
        connect(this, &TWController::LanguageChanged, loginWindow_, &TWLoginWindow::OnLanguageChanged);
        // The application's menu in the window's own bar.
        if (TWApplication::appInstance != nullptr && TWApplication::appInstance->GetMenus() != nullptr) {
            TWApplication::appInstance->GetMenus()->FillMenuBar(loginWindow_->GetMenuBar());
        }
        created = true;
    }
    TW_LOG(TW_LOG_INFO, "We are showing login window");
    loginWindow_->SetStayOpen(stayOpen);
    QApplication::setActiveWindow(loginWindow_);
    loginWindow_->setVisible(true);
    loginWindow_->ActivateAndRaise();
    // The logging-in window goes once the login window is visible, so the two change places
    // without a gap.
    HideLoggingInWindow();
    loginWindow_->AnimateLogo();
    // With a request the window is left to IndicateAnError and isn't reset; without one it is
    // cleaned up and told whether it is new.
    if (request != nullptr) {
        loginWindow_->IndicateAnError(request);
    } else {
        loginWindow_->CleanUpForNextUse(created);
    }
    // A call-ended message still up stays above the login window.
    if (d_->callEndedMessageBox && d_->callEndedMessageBox->isVisible()) {
        d_->callEndedMessageBox->raise();
    }
}

// The logging-in window's SigShowLoginWindow ends here; outside SAML sign-in, the showing this
// starts also hides that window.
void TWController::OnShowLoginWindow() {
    TW_LOG(TW_LOG_INFO, "Show Login Window");
    ShowLoginWindow(nullptr, true);
}

// Clears both forms of sign-in, since ShowLoginWindow may have put up either. The login window is
// only hidden, so it keeps its connections for the next showing.
void TWController::HideLoginWindow() {
    TW_LOG(TW_LOG_INFO, "Hide login window");
    windows_->HideSamlWindow();
    if (loginWindow_ != nullptr) {
        loginWindow_->hide();
    }
}

void TWController::ShowLoggingInWindow() {
    if (loggingInWindow_ == nullptr) {
        loggingInWindow_ = new TWLoggingInWindow(nullptr, this);
        connect(loggingInWindow_, &TWLoggingInWindow::SendRequest, this, &TWController::OnRequest);
        connect(loggingInWindow_, &TWLoggingInWindow::SigShowLoginWindow, this, &TWController::OnShowLoginWindow);
        connect(this, &TWController::LanguageChanged, loggingInWindow_, &TWLoggingInWindow::OnLanguageChanged);
    }
    TW_LOG(TW_LOG_INFO, "Showing logging in");
    loggingInWindow_->show();
}

void TWController::HideLoggingInWindow() {
    TW_LOG(TW_LOG_INFO, "Hiding logging in");
    if (loggingInWindow_ != nullptr) {
        loggingInWindow_->hide();
    }
}

// Once titleUpdated_ is set, later names are stored without refreshing the title. After an empty
// name, then "Ann", then "Bob", the title is refreshed at "Ann" alone. ShowFavoritesWindow clears
// the flag when it finds no display name.
void TWController::SetAndUpdateLoggedDisplayName(const QString &name) {
    login_->SetLoggedDisplayName(name);
    if (!titleUpdated_ && !name.isEmpty()) {
        titleUpdated_ = true;
        if (favoritesWindow_ != nullptr) {
            favoritesWindow_->SetWindowTitle();
        }
    }
}

// Leaves the contacts window's title and titleUpdated_ alone, unlike
// SetAndUpdateLoggedDisplayName.
void TWController::SetLoggedDisplayName(const QString &name) { login_->SetLoggedDisplayName(name); }

void TWController::SetLoggedTenant(const QString &tenant) { login_->SetLoggedTenant(tenant); }

void TWController::SetLoggedUsername(const QString &name) { login_->SetLoggedUsername(name); }

void TWController::OnSignOutRequested() {
    if (roomLinkAsGuestWindow_ != nullptr && roomLinkAsGuestWindow_->isVisible()) {
        roomLinkAsGuestWindow_->close();
    }
    if (TWCustomizationManager::IsSAMLAuthenticationEnabled()) {
        // The SAML logout page comes in addition to the sign-out below, which runs in both modes.
        ShowSamlWindow(TWCustomizationManagerDefs::SamlUrlLogout, true);
    }
    TW_LOG(TW_LOG_DEBUG, "sign-out requested");
    login_->OnSignOutRequested();
}

void TWController::CheckVersionAtLogin() { TW_LOG(TW_LOG_INFO, "The version check at sign-in is not handled yet"); }



namespace {

// Message boxes the controller shows stay above the contacts window.
void RaiseVisibleMessageBoxes(TWControllerPrivate *d) {
    if (d->callEndedMessageBox && d->callEndedMessageBox->isVisible()) {
        d->callEndedMessageBox->raise();
    }
}

}  // namespace

// Prepares the contacts window and shows it unless the feature is off or the user's own closing is
// to be respected. The window is created and connected even when it stays hidden, so answers sent
// through SendfavoritesWindowResponse have a receiver and the other overload has a window to show.
// The result is true in both cases and doesn't tell whether the window is visible.
bool TWController::ShowFavoritesWindow(TWRequestResponseLogin *login, bool respectUserClose) {
    if (GetLoggedDisplayName().isEmpty()) {
        titleUpdated_ = false;
    }
    if (favoritesWindow_ == nullptr) {
        favoritesWindow_ = new TWFavoritesWindow(nullptr, this);
        connect(favoritesWindow_, &TWFavoritesWindow::SendRequest, this, &TWController::OnRequest);
        connect(this, &TWController::SendfavoritesWindowResponse, favoritesWindow_, &TWFavoritesWindow::OnResponse);
        connect(favoritesWindow_, &TWFavoritesWindow::ShowConfiguration, this, &TWController::OnShowConfigurationWindow);
        connect(favoritesWindow_, &TWFavoritesWindow::ShowPreferences, this, &TWController::OnShowPreferencesWindow);
        connect(favoritesWindow_, &TWFavoritesWindow::StartConference, this, &TWController::OnStartConference);
        connect(this, &TWController::LanguageChanged, favoritesWindow_, &TWFavoritesWindow::OnLanguageChanged);
        // OnCheckForUpdate is overloaded; without qOverload the compiler couldn't pick the version
        // that takes a bool.
        connect(favoritesWindow_, &TWFavoritesWindow::CheckForUpdates, this,
                qOverload<bool>(&TWController::OnCheckForUpdate));
        // The application's menu in the window's own bar.
        if (TWApplication::appInstance != nullptr && TWApplication::appInstance->GetMenus() != nullptr) {
            TWApplication::appInstance->GetMenus()->FillMenuBar(favoritesWindow_->GetMenuBar());
        }
    }
    favoritesWindow_->CleanUpForNextUse();
    // With respectUserClose true, a window the user closed stays hidden; with false it is shown
    // and its closed mark is cleared below. InitWithServer is reached only when the window is to
    // be shown.
    if (!TWCustomizationManager::IsFeatureEnabled(4) || (respectUserClose && favoritesWindow_->GetUserClosed())) {
        TW_LOG(TW_LOG_INFO, "User closed fav show dont show");
        return true;
    }
    favoritesWindow_->SetUserClosed(false);
    favoritesWindow_->InitWithServer(login);
    favoritesWindow_->show();
    RaiseVisibleMessageBoxes(d_.data());
    return true;
}

// Brings back an existing window and never builds one: before the other overload has created it,
// or after HideContactWindow, the call does nothing. Asking for the window overrides an earlier
// closing by the user, hence the cleared mark.
void TWController::ShowFavoritesWindow(bool forceForeground) {
    if (!TWCustomizationManager::IsFeatureEnabled(4) || favoritesWindow_ == nullptr) {
        return;
    }
    favoritesWindow_->SetUserClosed(false);
    favoritesWindow_->show();
    if (forceForeground) {
        // The call window's toolbars give way to the contacts window.
        if (AmIInCall()) {
            emit hideToolBarsOnContacts();
        }
        QApplication::setActiveWindow(favoritesWindow_);
        // raise and activateWindow leave a minimised window minimised, so showNormal restores it
        // first; it also takes a maximised one back to normal size.
        favoritesWindow_->showNormal();
        favoritesWindow_->raise();
        favoritesWindow_->activateWindow();
        favoritesWindow_->enhancedWin32OnlyRaise();
    }
    // Comes last, because raising the contacts window would otherwise put it over a message that
    // is still open.
    RaiseVisibleMessageBoxes(d_.data());
}

// Deletes both windows at once, so a pointer to either must not be kept across this call. The
// members go back to null because the showing methods test them to decide whether to build a new
// window. Qt drops a deleted object's connections, so connecting the new window leaves no
// duplicates.
void TWController::HideContactWindow() {
    if (favoritesWindow_ != nullptr) {
        // Hidden first: deleting a shown window closes it, and closing the
        // last one ends a program without a tray icon.
        favoritesWindow_->hide();
        delete favoritesWindow_;
        favoritesWindow_ = nullptr;
    }
    if (roomDetailsWindow_ != nullptr) {
        roomDetailsWindow_->hide();
        delete roomDetailsWindow_;
        roomDetailsWindow_ = nullptr;
    }
}


void TWController::SetUpdateWindow(QWidget *) {}
