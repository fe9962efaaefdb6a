// The controller's small dialogs: the preferences, statistics, log filter and
// developer settings windows, the web proxy's credentials, the client-certificate choice, and what the configuration
// window's logging keys ask for.
#include <QApplication>

#include "source/Application/TWApplication.h"
#include "source/Statistics/TWCallStatisticsWindow.h"
#include "source/Configuration/TWConfigureLogStringWindow.h"
#include "source/Controller/TWController.h"
#include "source/Configuration/TWDevSettings.h"
#include "source/Configuration/TWPreferencesWindow.h"
#include "source/Requests/TWRequestResponseLogControl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Windows/TWSelectCertificate.h"
#include "source/Configuration/TWWebProxyWindow.h"

void TWController::OnShowPreferencesWindow() { ShowPreferencesWindow(); }

// The window is built on the first call and kept, so later calls bring the same one forward.
// showNormal also restores it when it was minimized, which raise alone would not do.
void TWController::ShowPreferencesWindow() {
    if (preferencesWindow_ == nullptr) {
        preferencesWindow_ = new TWPreferencesWindow(nullptr, this);
    }
    QApplication::setActiveWindow(preferencesWindow_);
    preferencesWindow_->activateWindow();
    preferencesWindow_->showNormal();
    preferencesWindow_->raise();
}

void TWController::OnShowStatisticsWindow() { ShowStatisticsWindow(); }

void TWController::ShowStatisticsWindow() {
    if (statisticsWindow_ == nullptr) {
        statisticsWindow_ = new TWCallStatisticsWindow(nullptr, this);
        // Connected in the branch that creates the window: connecting on each show would deliver
        // one request of the window twice or more.
        connect(statisticsWindow_, &TWCallStatisticsWindow::SendRequest, this, &TWController::OnRequest);
        connect(this, &TWController::SendStatisticsWindowResponse, statisticsWindow_,
                &TWCallStatisticsWindow::OnResponse);
    }
    QApplication::setActiveWindow(statisticsWindow_);
    statisticsWindow_->setVisible(true);
    statisticsWindow_->enhancedRaise();
}

// Takes over the request in each branch: a new window receives it in its constructor, an open one
// through AdoptRequest, and a refused one is deleted here. With a null request an existing window
// is just brought forward. The login code passes a failed login this way when its subcode is 4 and
// does not touch it afterwards.
void TWController::ShowWebProxyWindow(TWRequestResponse *request) {
    if (webProxyWindow_ == nullptr) {
        webProxyWindow_ = new TWWebProxyWindow(nullptr, this, request);
        connect(webProxyWindow_, &TWWebProxyWindow::SendRequest, this, &TWController::OnRequest);
        connect(webProxyWindow_, &TWWebProxyWindow::WebProxyWindowDone, this, &TWController::OnWebProxyWindowDone);
        connect(this, &TWController::SendWebProxyMessage, webProxyWindow_, &TWWebProxyWindow::OnResult);
    } else if (request != nullptr && !webProxyWindow_->AdoptRequest(request)) {
        // Only while the user still answers for another one: nobody would
        // hand this one back.
        TW_LOG(TW_LOG_WARNING, "The web proxy window is busy with another request; this one is dropped");
        delete request;
    }
    QApplication::setActiveWindow(webProxyWindow_);
    webProxyWindow_->setVisible(true);
    webProxyWindow_->enhancedRaise();
}

// The window's request comes back here. With subcode 5 it goes to OnPlugInResponse as if the
// bridge had answered, so a login reaches HandleResponseLogin; with another subcode it is sent
// again through OnRequest. For a null request there is nothing to pass on.
void TWController::OnWebProxyWindowDone(TWRequestResponse *request) {
    if (request == nullptr) {
        return;
    }
    if (request->GetErrorSubcode() == 5) {
        OnPlugInResponse(request);
    } else {
        OnRequest(request);
    }
}

void TWController::ShowSelectCertificate(TWRequestResponseLogin *login) {
    TW_LOG(TW_LOG_INFO, "Showing ShowSelectCertificate");
    // Hidden before it goes: a shown window deleted closes, and closing the
    // last one may end the program.
    if (selectCertificate_ != nullptr) {
        selectCertificate_->hide();
    }
    // Each call builds a new window for its own login, while the other dialogs are kept and
    // reused. reset deletes the previous window together with its connection, so the old one can
    // send nothing more.
    selectCertificate_.reset(new TWSelectCertificate(nullptr, this, login));
    connect(selectCertificate_.data(), &TWSelectCertificate::SendRequest, this, &TWController::OnRequest);
    QApplication::setActiveWindow(selectCertificate_.data());
    selectCertificate_->show();
    selectCertificate_->enhancedRaise();
}

void TWController::ShowLogFilter() {
    if (logFilterWindow_ == nullptr) {
        logFilterWindow_ = new TWConfigureLogStringWindow(nullptr, this);
        connect(logFilterWindow_, &TWConfigureLogStringWindow::SendRequest, this, &TWController::OnRequest);
    }
    QApplication::setActiveWindow(logFilterWindow_);
    logFilterWindow_->setVisible(true);
    logFilterWindow_->enhancedRaise();
}

void TWController::ShowDevSettings() {
    if (devSettings_ == nullptr) {
        devSettings_ = new TWDevSettings(nullptr, this);
    }
    QApplication::setActiveWindow(devSettings_);
    devSettings_->setVisible(true);
    devSettings_->enhancedRaise();
}

// The log settings entry opens no window here: it sends a request with operation 1 through
// OnRequest and does not touch the object afterwards. An operation outside the four cases does
// nothing.
void TWController::OnLoggingEvent(TWLoggingOperation operation) {
    switch (operation) {
        case TW_LOGGING_OPERATION_LOG_FILTER:
            ShowLogFilter();
            break;
        case TW_LOGGING_OPERATION_LOG_SETTINGS: {
            auto *request = new TWRequestResponseLogControl();
            request->operation = 1;
            OnRequest(request);
            break;
        }
        case TW_LOGGING_OPERATION_DEVELOPER_SETTINGS:
            ShowDevSettings();
            break;
        case TW_LOGGING_OPERATION_MISSED_CALLS:
            ShowMissedCalls();
            break;
    }
}
