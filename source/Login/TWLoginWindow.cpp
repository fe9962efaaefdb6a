/*
 * Runs the sign-in form: it fills the fields from the login history, asks about the typed portal
 * after a pause in typing, sends the sign-in and shows the outcome in the status line.
 * portalLoginType_ rules the fields and the login button: 0 is unknown, 4 hides user name and
 * password, other values show them. buttonState_ tells whether Login (0) or Cancel (1) is on show.
 * A press plays a short animation, and its end starts or cancels the request. requestInFlight_
 * ties answers to the latest request; cancel, timeout and final failure all go through
 * DitchLoginRequest.
 */
#include "source/Login/TWLoginWindow.h"

#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QReadLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Widgets/TWBusySpinner.h"
#include "source/Login/TWCapsLock.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Login/TWLoginInfoCache.h"
#include "source/Login/TWLoginScreenReturnKeyHandler.h"
#include "source/Login/TWLoginTiming.h"
#include "source/Login/TWLoginWindowForm.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePortalType.h"

namespace {

// Size of the form without the menu bar, whose height the constructor adds.
constexpr int kFormWidth = 545;
constexpr int kFormHeight = 371;
// An expansion whose values keep naming variables ends here.
constexpr int kMaxExpansions = 64;

void LogLine(const QString &text) { TW_LOG(TW_LOG_INFO, text); }

QString Translated(const char *key) { return QCoreApplication::translate("QTTW", key); }

// The message goes in as markup and is not escaped here, so text from outside has to be escaped by
// the caller, as StatusText does with the sign-out reason.
QString Span(const char *colour, const QString &message) {
    return QString("<span style=\"color:%1\">").arg(colour) + message + "</span>";
}

}  // namespace

TWLoginWindow::TWLoginWindow(TWWindowWidget *parent, TWLoginInfoCache *cache, TWController *controller)
    : TWControlledWindowWidget(parent, controller), controller_(controller), ui_(new Ui_TWLoginWindow), cache_(cache) {
    ui_->setupUi(this);
    // The application's menus ride above the form, which keeps its size.
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName("LoginWindowMenuBar");
    // Keeps the bar inside the window on macOS as well, where it would otherwise move to the top
    // of the screen.
    menuBar_->setNativeMenuBar(false);
    // The bar's height follows the font: a font 15 pixels high gives a bar of 25 and a window of
    // 545 by 396. Equal minimum and maximum sizes below keep the user from resizing it.
    const int barHeight = menuBar_->fontMetrics().height() + 10;
    menuBar_->setFixedHeight(barHeight);
    ui_->verticalLayout->setMenuBar(menuBar_);
    setMinimumSize(kFormWidth, kFormHeight + barHeight);
    setMaximumSize(kFormWidth, kFormHeight + barHeight);
    resize(kFormWidth, kFormHeight + barHeight);

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    // Both buttons share one slot, which tells them apart by buttonState_.
    connect(ui_->loginButton, &QPushButton::clicked, this, &TWLoginWindow::OnLoginOrCancelButton);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &TWLoginWindow::OnLoginOrCancelButton);
    connect(ui_->ServerCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TWLoginWindow::OnServerIndexChanged);
    connect(ui_->ServerCombo, &QComboBox::editTextChanged, this, &TWLoginWindow::OnServerTextEdited);

    ui_->loginForgotPassword->setTextFormat(Qt::RichText);
    ui_->loginForgotPassword->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                                     Qt::LinksAccessibleByKeyboard);
    // Qt opens a clicked link itself, so no slot for it is needed.
    ui_->loginForgotPassword->setOpenExternalLinks(true);
    ui_->loginForgotPassword->setEnabled(false);
    UpdateStaticText();

    ui_->UsernameEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui_->PasswordEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui_->ServerCombo->setAttribute(Qt::WA_MacShowFocusRect, false);
    // textEdited comes from typing and not from setText, so filling the fields from the history
    // does not run OnDataChanged.
    connect(ui_->UsernameEdit, &QLineEdit::textEdited, this, &TWLoginWindow::OnDataChanged);
    connect(ui_->PasswordEdit, &QLineEdit::textEdited, this, &TWLoginWindow::OnDataChanged);

    PopulateFieldsFromLoginCache();

    buttonState_ = 0;
    ui_->cancelButton->hide();
    // The place is remembered because the press animation shrinks the button to nothing;
    // ShowLoginButton and ShowCancelButton restore it from here.
    loginButtonGeometry_ = ui_->loginButton->geometry();
    ui_->cancelButton->setGeometry(loginButtonGeometry_);

    spinner_ = new TWBusySpinner(this);
    spinner_->setObjectName("LoginSpinner");
    // The spinner is a child of the window and not of the form, so its place has to allow for the
    // menu bar: with a bar of 25 it sits at row 325.
    spinner_->setGeometry(510, 300 + barHeight, 24, 24);
    spinner_->hide();  // shown while a sign-in runs
    loginTimeout_.setSingleShot(true);
    loginTimeout_.setInterval(TWLoginTimingGet().loginTimeoutMs);
    connect(&loginTimeout_, &QTimer::timeout, this, &TWLoginWindow::OnLoginTimeout);

    returnKeyHandler_ = new TWLoginScreenReturnKeyHandler(this);
    ui_->PasswordEdit->installEventFilter(returnKeyHandler_);
    ui_->UsernameEdit->installEventFilter(returnKeyHandler_);
    ui_->ServerCombo->installEventFilter(returnKeyHandler_);

    // Parks the logo out of sight: its lower edge is at -200 + 179 = -21, above the window, until
    // AnimateLogo moves it down.
    ui_->LogoImage->setGeometry(12, -200, 195, 179);
    ui_->upperCaseWarning->hide();
    ui_->upperCaseWarning->setToolTip(Translated("APP_STRINGS_UTW_LOGIN_CAPS_LOCK_WARNING"));
    ui_->upperCaseWarning->setStyleSheet("background-image: url(:/images/TWWindow/caps_lock_warning.png)");
    capsLockShown_ = false;
    capsLockTimer_.setInterval(TWLoginTimingGet().capsLockMs);
    connect(&capsLockTimer_, &QTimer::timeout, this, &TWLoginWindow::OnCapsLockTimerTick);

    LocalizeUI();
    ui_->LogoImage->setStyleSheet("background-image: url(:/images/TWWindow/login_logo.png)");

    // Filling the server box above may already have run the portal slots, so the login type goes
    // back to unknown here and the button is disabled below to match.
    portalLoginType_ = 0;
    ui_->loginForgotPassword->hide();
    ui_->forgotPasswordGuide->hide();
    ui_->loginButton->setEnabled(false);
    ui_->ServerLabel->setText(TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_UTW_LOGIN_CONFERENCING_SERVER"));
}

TWLoginWindow::~TWLoginWindow() { delete ui_; }

// ---- Showing and hiding ----

void TWLoginWindow::showEvent(QShowEvent *event) {
    TWWindowWidget::showEvent(event);
    // Caps Lock is polled just while the window is shown; hideEvent stops the timer.
    capsLockTimer_.start();
    // The history is loaded again on each show, as it may have been refreshed since the last one.
    PopulateFieldsFromLoginCache();
    UpdateStaticText();
    UpdatePortalState(false);
}

void TWLoginWindow::hideEvent(QHideEvent *event) {
    TWWindowWidget::hideEvent(event);
    // Clears the password and forgets a sign-in still waiting. No logout is sent, unlike in
    // CancelLogin, so hiding the window does not itself ask for a sign-out.
    CleanUpForNextUse(true);
    capsLockTimer_.stop();
    // Drops a portal question still waiting for the typing pause, so a hidden window does not send
    // it.
    StopDelayedAndFilteredTimer();
}

void TWLoginWindow::AnimateLogo() { ui_->LogoImage->setGeometry(12, 70, 195, 179); }

void TWLoginWindow::OnCloseButton() { close(); }

// ---- History ----

void TWLoginWindow::PopulateFieldsFromLoginCache() {
    ui_->ServerCombo->clear();
    if (controller_ != nullptr) {
        // The controller's cache takes precedence over the one given to the constructor, which
        // serves when there is no controller.
        cache_ = controller_->GetLoginInfoCache();
    }
    if (cache_ == nullptr || cache_->Count() == 0) {
        return;
    }
    {
        // Held over the whole loop so that the count and the entries belong to the same list.
        // addItem can run OnServerIndexChanged, which takes the read lock again on this thread;
        // the lock has to be recursive for that.
        QReadLocker lock(&cache_->Lock());
        for (int i = 0; i < cache_->Count(); ++i) {
            if (const LoginInfo *info = cache_->GetLoginInfo(i)) {
                // Rows are added in cache order, so a row number is also a cache index;
                // UpdateFieldsForLoginCacheRow and IndicateAnError count on this.
                ui_->ServerCombo->addItem(info->portal);
            }
        }
    }
    UpdateFieldsForLoginCacheRow(0);
}

void TWLoginWindow::OnServerIndexChanged(int currentIndex) { UpdateFieldsForLoginCacheRow(currentIndex); }

// Copies one history entry into the form and empties the password. An index outside the list, such
// as the -1 that a cleared combo box reports, leaves the fields as they are.
void TWLoginWindow::UpdateFieldsForLoginCacheRow(int row) {
    if (cache_ == nullptr) {
        return;
    }
    const LoginInfo *info = cache_->GetLoginInfo(row);
    QReadLocker lock(&cache_->Lock());
    if (info == nullptr) {
        return;
    }
    // Setting the row that is already current emits no signal, so a call that came from
    // OnServerIndexChanged does not go round again.
    ui_->ServerCombo->setCurrentIndex(row);
    const QString user = expand_environment_variables(info->userName);
    // The stored name decides on the lock, not its expanded form; an entry without a user name
    // leaves the field open.
    if (TWCustomizationManager::IsUsernameEditLockEnabled() && !info->userName.isEmpty()) {
        ui_->UsernameEdit->setEnabled(false);
    }
    ui_->UsernameEdit->setText(user);
    ui_->PasswordEdit->clear();
}

// Replaces $NAME by the environment's value and scans again from the start, so a value may itself
// name variables: with USER set to "ann", "corp-$USER" gives "corp-ann". The first unset or empty
// variable ends the work and leaves the rest as written: with just B set, "$A-$B" comes back
// unchanged.
QString TWLoginWindow::expand_environment_variables(const QString &text) {
    static const QRegularExpression pattern("\\$([A-Za-z0-9_]+)");
    QString result = text;
    for (int i = 0; i < kMaxExpansions; ++i) {
        const QRegularExpressionMatch match = pattern.match(result);
        if (!match.hasMatch()) {
            break;
        }
        const char *value = getenv(match.captured(1).toLocal8Bit().constData());
        if (value == nullptr || *value == '\0') {
            break;
        }
        result.replace(match.capturedStart(0), match.capturedLength(0), QString::fromLatin1(value));
    }
    return result;
}

// ---- The typed portal ----

void TWLoginWindow::SetForgotPasswordGrey() {
    // The text has no anchor, so there is nothing to click until OnReceivedUrl puts the portal's
    // link in its place.
    ui_->loginForgotPassword->setText(QString("<font color = gray >%1").arg(Translated("APP_STRINGS_CASWNT_FORGOT_PASSWORD")));
    ui_->loginForgotPassword->setEnabled(false);
}

// Each change of the portal text starts over: the old link goes, the login type is guessed at
// once, and the portal itself is asked after a pause.
void TWLoginWindow::OnServerTextEdited(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        StopDelayedAndFilteredTimer();
        SetForgotPasswordGrey();
        return;
    }
    SetForgotPasswordGrey();
    // A first guess until the portal answers: 4 when the portal is among the remembered ones, else
    // 1, which shows the user name and password fields.
    portalLoginType_ = certificatePortals_.contains(trimmed) ? 4 : 1;
    // Passing true asks for the password to be cleared, so that one typed for the previous portal
    // text is not carried over to the new one.
    UpdatePortalState(true);
    // Waits for the typing to stop, 2000 ms by default, so that half-typed addresses are not asked
    // about.
    StartDelayedAndFilteredTimer(static_cast<unsigned>(TWLoginTimingGet().portalQuietMs));
}

// A typed scheme is recognised in any letter case and kept as it is; a bare host name gets the
// https prefix.
QString TWLoginWindow::ForgotPasswordAddress(const QString &typed) {
    // A page reached over plain HTTP only when the user typed http://.
    const bool hasScheme = typed.startsWith("http://", Qt::CaseInsensitive) ||
                           typed.startsWith("https://", Qt::CaseInsensitive);
    return hasScheme ? typed : "https://" + typed;
}

// Runs when the typing has paused, and reads the field as it is now. It sends two separate
// questions, one for the password page and one for the login type; OnResponse takes the answers in
// either order.
void TWLoginWindow::CbDelayedAndFiltered() {
    const QString server = GetServer().trimmed();
    if (server.isEmpty()) {
        SetForgotPasswordGrey();
        return;
    }
    auto *page = new TWRequestResponseGetChangePasswordHtmlUrl();
    page->command = 1;
    page->portalAddress = ForgotPasswordAddress(server);
    emit SendRequest(page);
    auto *type = new TWRequestResponsePortalType();
    // Sent as typed, without an added scheme; OnServerTextEdited looks portals up in
    // certificatePortals_ in that same form.
    type->portalAddress = server;
    emit SendRequest(type);
}

void TWLoginWindow::OnReceivedUrl(TWRequestResponse *answer) {
    // The cast relies on the request type that OnResponse has tested before the call.
    ui_->loginForgotPassword->setText(static_cast<TWRequestResponseGetChangePasswordHtmlUrl *>(answer)->link);
    ui_->loginForgotPassword->setEnabled(true);
}

void TWLoginWindow::OnReceivedPortalType(TWRequestResponse *answer) {
    auto *type = static_cast<TWRequestResponsePortalType *>(answer);
    // The portal's answer replaces the guess made in OnServerTextEdited.
    portalLoginType_ = type->portalType;
    InsertCachedInfo(type->portalAddress, type->portalType);
    // Passing false keeps a password that the user typed while the question was under way.
    UpdatePortalState(false);
}

// Remembers portals of type 4 so that the next visit can hide the fields at once. The settings are
// written just when the set grows, not on each answer.
void TWLoginWindow::InsertCachedInfo(const QString &portal, int type) {
    if (type == 4 && !certificatePortals_.contains(portal)) {
        certificatePortals_.insert(portal);
        SaveToPersistent();
    }
}

void TWLoginWindow::SaveToPersistent() {
    QStringList portals;
    for (const QString &portal : certificatePortals_) {
        if (!portal.isEmpty()) {
            portals << portal;
        }
    }
    // Two portals "a" and "b" are stored as one string joined by ";". ReadFromPersistent splits at
    // the same character, so the two must change together.
    TWApplication::SetConfig("external", "CacPortals", portals.join(";"));
}

void TWLoginWindow::ReadFromPersistent() {
    // The stored list replaces the set; portals not yet saved would be lost here.
    certificatePortals_.clear();
    const QStringList portals =
        TWApplication::GetConfig("external", "CacPortals").toString().split(";", Qt::SkipEmptyParts);
    for (const QString &portal : portals) {
        certificatePortals_.insert(portal);
    }
}

// Fits the form to portalLoginType_ and must run after each change of it. For type 4 the fields
// are hidden and filled by the program; clearPassword has an effect for the other types alone.
void TWLoginWindow::UpdatePortalState(bool clearPassword) {
    if (portalLoginType_ == 4) {
        DisplayCredentials(false);
        ui_->loginButton->setEnabled(ShouldButtonBeEnabled());
        // USERNAME is the usual variable on Windows and USER on Unix systems; the second serves
        // when the first is unset or empty.
        ui_->UsernameEdit->setText(QString::fromLocal8Bit(qgetenv("USERNAME").isEmpty() ? qgetenv("USER")
                                                                                          : qgetenv("USERNAME")));
        ui_->PasswordEdit->setText("pliv3");
        return;
    }
    DisplayCredentials(true);
    ui_->loginButton->setEnabled(ShouldButtonBeEnabled());
    if (clearPassword) {
        ui_->PasswordEdit->clear();
    }
}

// Called from the constructor and on each show, so customized texts that changed in between are
// picked up.
void TWLoginWindow::UpdateStaticText() {
    const QString guide = TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_CASWNT_FORGOT_PASSWORD_GUIDE");
    ui_->loginForgotPassword->setToolTip(guide);
    ui_->forgotPasswordGuide->setToolTip(guide);
    ui_->ServerLabel->setText(TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_UTW_LOGIN_CONFERENCING_SERVER"));
}

// ---- Fields and buttons ----

QString TWLoginWindow::GetServer() const { return ui_->ServerCombo->currentText(); }

void TWLoginWindow::DisplayCredentials(bool show) {
    ui_->UsernameLabel->setVisible(show);
    ui_->UsernameEdit->setVisible(show);
    ui_->PasswordLabel->setVisible(show);
    ui_->PasswordEdit->setVisible(show);
}

// Leaves out the user name field, which has its own switch in EnableUserControl: enabling it here
// would undo a lock set by UpdateFieldsForLoginCacheRow.
void TWLoginWindow::EnableUserEditControls(bool enable) {
    ui_->PasswordEdit->setEnabled(enable);
    ui_->ServerCombo->setEnabled(enable);
    ui_->ServerLabel->setEnabled(enable);
    ui_->UsernameLabel->setEnabled(enable);
    ui_->PasswordLabel->setEnabled(enable);
}

void TWLoginWindow::EnableUserControl(bool enable) { ui_->UsernameEdit->setEnabled(enable); }

// Armed once per sign-in: a repeat over HTTPS in HandleLoginAnswer does not arm it again, so both
// requests share the same wait, 60000 ms by default.
void TWLoginWindow::ArmTimeoutTimer() { loginTimeout_.start(TWLoginTimingGet().loginTimeoutMs); }

void TWLoginWindow::DisarmTimeoutTimer() { loginTimeout_.stop(); }

bool TWLoginWindow::ValidateEntries() const {
    if (portalLoginType_ == 4) {
        return true;
    }
    return !ui_->UsernameEdit->text().isEmpty() && !ui_->PasswordEdit->text().isEmpty() && !GetServer().isEmpty();
}

bool TWLoginWindow::ShouldButtonBeEnabled() const {
    // While the login type is unknown the button stays off, however complete the fields are.
    if (portalLoginType_ == 0) {
        return false;
    }
    return ValidateEntries();
}

void TWLoginWindow::OnDataChanged() { ui_->loginButton->setEnabled(ShouldButtonBeEnabled()); }

// Goes through portal, user name and password in that order and skips a locked user name, which
// could not take the focus. When nothing is empty the focus stays where it is.
void TWLoginWindow::setFocusOnNextEmptyField() {
    if (GetServer().trimmed().isEmpty()) {
        ui_->ServerCombo->setFocus(Qt::OtherFocusReason);
    } else if (ui_->UsernameEdit->text().trimmed().isEmpty() && ui_->UsernameEdit->isEnabled()) {
        ui_->UsernameEdit->setFocus(Qt::OtherFocusReason);
    } else if (ui_->PasswordEdit->text().trimmed().isEmpty()) {
        ui_->PasswordEdit->setFocus(Qt::OtherFocusReason);
    }
}

void TWLoginWindow::ShowLoginButton() {
    ui_->cancelButton->hide();
    // The press animation ended with a button of no size, so the saved place has to be put back
    // before it is shown.
    ui_->loginButton->setGeometry(loginButtonGeometry_);
    ui_->loginButton->setEnabled(ShouldButtonBeEnabled());
    ui_->loginButton->show();
    buttonState_ = 0;
}

void TWLoginWindow::ShowCancelButton() {
    ui_->loginButton->hide();
    ui_->cancelButton->setGeometry(loginButtonGeometry_);
    ui_->cancelButton->show();
    buttonState_ = 1;
}

// The press itself just starts an animation of 100 ms on the visible button; OnAnimationFinished
// does the work. Login needs complete entries first, while Cancel is accepted without a check.
void TWLoginWindow::OnLoginOrCancelButton() {
    QPushButton *button = ui_->cancelButton;
    if (buttonState_ == 0) {
        if (!ValidateEntries()) {
            // A missing portal gets the portal message; a missing user name or password gets the
            // one for wrong credentials.
            UpdateStatusBarText(GetServer().isEmpty() ? TW_LOGIN_STATUS_PORTAL_ERROR : TW_LOGIN_STATUS_WRONG_CREDENTIALS);
            Shake(0);
            return;
        }
        button = ui_->loginButton;
    }
    if (buttonAnimation_ != nullptr) {
        return;  // one press at a time
    }
    auto *animation = new QPropertyAnimation(button, "geometry");
    animation->setDuration(100);
    // The end point lies close to the middle of the start rectangle, 24 + 79 / 2 = 63.5 and 343 +
    // 27 / 2 = 356.5, so the button seems to shrink into itself.
    animation->setStartValue(QRect(24, 343, 79, 27));
    animation->setEndValue(QRect(64, 358, 0, 0));
    connect(animation, &QPropertyAnimation::finished, this, &TWLoginWindow::OnAnimationFinished);
    buttonAnimation_ = animation;
    // The animation deletes itself when it stops. The check above relies on buttonAnimation_ being
    // null again after that, or later presses would be ignored.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TWLoginWindow::OnAnimationFinished() {
    if (buttonState_ == 0) {
        // Sets buttonState_ to 1 before the request goes out, because OnResponse passes login
        // answers on just in that state.
        ShowCancelButton();
        StartAnimation();
        Login();
    } else {
        ShowLoginButton();
        StopAnimation();
        EnableUserControl(true);
        CancelLogin();
    }
}

void TWLoginWindow::StartAnimation() {
    LogLine("Starting Animation");
    // The password field must keep its content during the sign-in: HandleLoginAnswer reads it
    // again when it repeats the request over HTTPS.
    EnableUserEditControls(false);
    spinner_->show();
    spinner_->Start();
    emit StartTrayIconLoginAnimation();
}

void TWLoginWindow::StopAnimation() {
    LogLine("Stopping Animation");
    EnableUserEditControls(true);
    spinner_->Stop();
    spinner_->hide();
    // DitchLoginRequest also gets here when nothing was running, for example on each hide, so a
    // receiver must accept this signal without a start before it.
    emit StopTrayIconLoginAnimation();
}

// Return acts as a press of the button on show, so it cancels while a sign-in runs. With
// incomplete entries it does nothing, whereas a click gives a message and shakes the window.
void TWLoginWindow::OnReturnKeyPressed() {
    if (ValidateEntries()) {
        OnLoginOrCancelButton();
    }
}

// ---- Signing in ----

void TWLoginWindow::Login() {
    LogLine("Login Clicked");
    if (!ValidateEntries()) {
        return;
    }
    UpdateStatusBarText(TW_LOGIN_STATUS_CONNECTING);
    auto *request = new TWRequestResponseLogin(ui_->UsernameEdit->text(), ui_->PasswordEdit->text(), GetServer(), false);
    request->m_bRefreshHistory = true;
    if (portalLoginType_ == 4) {
        // The user name and password fields are hidden for this type and hold values set by
        // UpdatePortalState, so the request is marked to be treated differently.
        request->m_bSmartCard = true;
    }
    ArmTimeoutTimer();
    // The number is noted before the request is sent, so even an answer that arrives during the
    // emit is matched.
    requestInFlight_ = request->GetRequestID();
    emit SendRequest(request);
}

// Tells the rest of the program with a logout request and then resets the form. DitchLoginRequest
// sets no status text, so the message given before it stays on show.
void TWLoginWindow::CancelLogin() {
    LogLine("User Cancelled Login Request");
    emit SendRequest(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
    UpdateStatusBarText(TW_LOGIN_STATUS_CANCELLED);
    DitchLoginRequest();
}

void TWLoginWindow::OnLoginTimeout() {
    DisarmTimeoutTimer();
    LoginTimedout();
}

void TWLoginWindow::LoginTimedout() {
    LogLine("Sign-in request timed out");
    UpdateStatusBarText(TW_LOGIN_STATUS_TIMEOUT);
    DitchLoginRequest();
}

// Returns the form to idle and forgets the request. A late answer is then dropped, since
// OnResponse passes none on while buttonState_ is 0. It sends nothing and sets no status, so
// callers do both themselves, and it may be called with no request running.
void TWLoginWindow::DitchLoginRequest() {
    LogLine("Ditching login request");
    StopAnimation();
    ShowLoginButton();
    requestInFlight_ = 0;
    DisarmTimeoutTimer();
}

void TWLoginWindow::CleanUpForNextUse(bool showWelcome) {
    LogLine("Clearing login window for next use");
    // Cleared before ShowLoginButton, which works out from the fields whether the button is
    // enabled; an empty password keeps it off unless the login type is 4.
    ui_->PasswordEdit->clear();
    ShowLoginButton();
    if (showWelcome) {
        UpdateStatusBarText(TW_LOGIN_STATUS_WELCOME);
    }
    setFocusOnNextEmptyField();
    DitchLoginRequest();
}

// ---- Answers ----

void TWLoginWindow::OnResponse(TWRequestResponse *response) {
    if (response == nullptr) {
        return;
    }
    // Ownership differs by case: the two portal answers end here and are deleted, the contacts are
    // handed on by pointer with InitialBuddies, and login and other answers are not freed here.
    switch (response->GetRequestType()) {
        case TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL:
            OnReceivedUrl(response);
            delete response;
            return;
        case TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE:
            OnReceivedPortalType(response);
            delete response;
            return;
        case TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS:
            if (buttonState_ != 1) {
                emit InitialBuddies(static_cast<TWRequestResponseBuddyList *>(response));
            }
            return;
        case TW_REQUEST_TYPE_LOGIN:
            // The login logic owns login answers: the window only reads them.
            if (buttonState_ == 1) {
                HandleLoginAnswer(static_cast<TWRequestResponseLogin *>(response));
            }
            return;
        default:
            return;
    }
}

// Sorts the outcome of a sign-in into three paths: success stops the timeout, subcode 3 repeats
// the request over HTTPS and goes on waiting, and the other errors show a message, reset the form
// and shake it.
void TWLoginWindow::HandleLoginAnswer(TWRequestResponseLogin *answer) {
    LogLine(QString("... Login... : %1)").arg(">>> Response = TW_LOGIN_REQUEST"));
    // Guards against an answer to an earlier attempt. If request 7 is cancelled and request 8 is
    // under way, a late answer to 7 arrives while Cancel is on show, and without this test it
    // would end the second attempt.
    if (answer->GetRequestID() != requestInFlight_) {
        LogLine(">>>> Received response for non-latest login request, ignoring.");
        return;
    }
    LogLine(">>> Login Response matches lastest Login Req ID");
    if (answer->GetResponse() == TW_RESPONSE_TYPE_SUCCESS) {
        LogLine(">>> Response OK");
        UpdateStatusBarText(TW_LOGIN_STATUS_CONNECTED);
        // Signed in: what follows (the contacts) is not the sign-in's to time out.
        DisarmTimeoutTimer();
        if (controller_ != nullptr) {
            controller_->SetLoggedDisplayName(answer->m_strDisplayName);
            controller_->SetLoggedTenant(answer->m_strTenant);
            controller_->SetLoggedUsername(answer->m_strUsername.trimmed());
        }
        // The form keeps its Cancel button and locked fields after success; hideEvent resets them.
        return;
    }
    LogLine(">>> Response ERROR");
    const int subcode = answer->GetErrorSubcode();
    switch (subcode) {
        case 1:
            LogLine(">>>>>>> Wrong Credentials");
            UpdateStatusBarText(TW_LOGIN_STATUS_WRONG_CREDENTIALS);
            break;
        case 2:
            LogLine(">>>>>>> Internal error");
            UpdateStatusBarText(TW_LOGIN_STATUS_INTERNAL_ERROR);
            break;
        case 3:
            LogLine(">>>>>>> HTTPS deteted, re-submitting request securely");
            UpdateStatusBarText(TW_LOGIN_STATUS_SECURE_SERVER);
            break;
        case 17:
            LogLine(">>>>>>> Untrusted root");
            UpdateStatusBarText(TW_LOGIN_STATUS_UNTRUSTED_ROOT);
            break;
        case kTWLoginSignedOutSubcode:
            LogLine(">>>>>>> Signed out: " + answer->m_strErrorDetail);
            // Stored before the status update, which reads it to build the text.
            signedOutReason_ = answer->m_strErrorDetail;
            UpdateStatusBarText(TW_LOGIN_STATUS_SIGNED_OUT);
            break;
        default:
            LogLine(">>>>>>> Server Unreachable");
            UpdateStatusBarText(TW_LOGIN_STATUS_SERVER_UNREACHABLE);
            break;
    }
    if (subcode == 3) {
        QString portal = answer->m_strPortal.trimmed().toLower();
        if (portal.contains("http://")) {
            portal.replace("http://", "https://");
        } else if (!portal.contains("https://")) {
            portal = "https://" + portal;
        }
        // A fresh request: the answer no longer carries the password.
        auto *again = new TWRequestResponseLogin(*answer);
        // The copy is made from a failed answer, so the result and its subcode are reset before it
        // goes out as a new question.
        again->SetResponse(TW_RESPONSE_TYPE_NONE);
        again->SetErrorSubcode(0);
        again->m_strPortal = portal;
        again->m_strPassword = ui_->PasswordEdit->text();
        // From here on just the answer to the repeated request counts. The method returns without
        // a reset, so Cancel and the timeout stay in force.
        requestInFlight_ = again->GetRequestID();
        emit SendRequest(again);
        return;
    }
    DitchLoginRequest();
    Shake(0);
}

// Shows the failure of a request passed in from outside. The fields are filled just when the
// history holds its portal, user name and password. Unlike HandleLoginAnswer, it leaves the
// buttons, the timeout and requestInFlight_ alone.
void TWLoginWindow::IndicateAnError(TWRequestResponseLogin *request) {
    if (cache_ != nullptr) {
        const int found =
            cache_->Find(request->m_strPortal.trimmed(), request->m_strUsername.trimmed(), request->m_strPassword.trimmed());
        if (found >= 0) {
            ui_->UsernameEdit->setText(expand_environment_variables(request->m_strUsername.trimmed()));
            ui_->PasswordEdit->setText(request->m_strPassword.trimmed());
            ui_->ServerCombo->setCurrentIndex(found);
        }
    }
    const int subcode = request->GetErrorSubcode();
    // No error recorded: the fields may have been filled, but the status line keeps its text.
    if (subcode == 0) {
        return;
    }
    LogLine(QString(">>>>>>> Login failed %1").arg(subcode));
    switch (subcode) {
        case 1:
            UpdateStatusBarText(TW_LOGIN_STATUS_WRONG_CREDENTIALS);
            break;
        case 2:
            UpdateStatusBarText(TW_LOGIN_STATUS_INTERNAL_ERROR);
            break;
        case 15:
            UpdateStatusBarText(TW_LOGIN_STATUS_WELCOME);
            break;
        case kTWLoginSignedOutSubcode:
            signedOutReason_ = request->m_strErrorDetail;
            UpdateStatusBarText(TW_LOGIN_STATUS_SIGNED_OUT);
            break;
        default:
            UpdateStatusBarText(TW_LOGIN_STATUS_FAILED);
            break;
    }
}

// ---- Texts ----

QString TWLoginWindow::StatusText(int mode, const QString &reason) {
    // Texts fetched through this helper pass the customization manager, while Translated uses the
    // translation alone.
    auto customised = [](const char *key) { return TWCustomizationManager::GetCustomizedTranslated(key); };
    switch (mode) {
        case TW_LOGIN_STATUS_WELCOME:
            return Span("green", customised("APP_STRINGS_UTW_LOGIN_WELCOME"));
        case TW_LOGIN_STATUS_WRONG_CREDENTIALS:
            return Span("red", Translated("APP_STRINGS_AUTH_FAIL_ACCOUNT_DISABLED"));
        case TW_LOGIN_STATUS_CONNECTING:
            return Span("blue", customised("APP_STRINGS_UTW_LOGIN_CONNECTING_TO_SERVER"));
        case TW_LOGIN_STATUS_CANCELLED:
            return Span("red", Translated("APP_STRINGS_UTW_LOGIN_CANCELLED"));
        case TW_LOGIN_STATUS_TIMEOUT:
            return Span("red", Translated("APP_STRINGS_UTW_LOGIN_TIMEOUT"));
        case TW_LOGIN_STATUS_CONNECTED:
            return Span("green", Translated("APP_STRINGS_UTW_LOGIN_CONNECTED"));
        case TW_LOGIN_STATUS_SECURE_SERVER:
            return "<span style=\"color:green\">Secured Server, logging in using HTTPS</span>";
        case TW_LOGIN_STATUS_INTERNAL_ERROR:
            return "<span style=\"color:red\">Error: Internal server error. Contact your administrator.</span>";
        case TW_LOGIN_STATUS_SERVER_UNREACHABLE:
            return "<span style=\"color:red\">Error: Server is unreachable.</span>";
        case TW_LOGIN_STATUS_PORTAL_ERROR:
            return Span("red", customised("APP_STRINGS_ERROR_CONTACTING_TALVO_PORTAL"));
        case TW_LOGIN_STATUS_UNTRUSTED_ROOT:
            return "<span style=\"color:red\">Error: Soft certificate error- untrusted root</span>";
        case TW_LOGIN_STATUS_SIGNED_OUT:
            // The reason comes from the answer and the result is built as markup, so it is
            // escaped; a "<" in it then shows as a character.
            return Span("red", Translated("APP_STRINGS_UTW_CONTROLLER_MSG_SIGNED_OUT").toHtmlEscaped() + ". " +
                                   reason.toHtmlEscaped());
        default:
            return Span("red", Translated("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
    }
}

void TWLoginWindow::UpdateStatusBarText(int mode) {
    // The mode is kept so that LocalizeUI can build the same message again in a new language.
    statusMode_ = mode;
    ui_->StatusLabel->setText(StatusText(mode, signedOutReason_));
}

// The form's own texts are set first, so that the window title and the current status override
// whatever they put there.
void TWLoginWindow::LocalizeUI() {
    ui_->retranslateUi(this);
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm() + " - " + Translated("APP_STRINGS_TIM_LOGIN"));
    UpdateStatusBarText(statusMode_);
}


// ---- Caps Lock ----

void TWLoginWindow::OnCapsLockTimerTick() {
    // Compares the key's state with what is on show and touches the warning just when that
    // changes, as this runs every 50 ms by default. The warning needs both Caps Lock and the focus
    // in the user name or password field; moving to the portal field hides it.
    const bool on = TWCapsLockIsOn();
    const bool fieldFocused = ui_->PasswordEdit->hasFocus() || ui_->UsernameEdit->hasFocus();
    if (on && fieldFocused && !capsLockShown_) {
        capsLockShown_ = true;
        ui_->upperCaseWarning->show();
    } else if ((!on || !fieldFocused) && capsLockShown_) {
        capsLockShown_ = false;
        ui_->upperCaseWarning->hide();
    }
}
