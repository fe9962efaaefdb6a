// The login window and the logging-in window: the form's objects against
// their table, the login button's rule, Return in each field, certificate
// portals, the time-out, cancel, the status texts, the forgot-password
// request for typed addresses, the answers, and goldens of each window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Widgets/TWBusySpinner.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Login/TWLoggingInWindow.h"
#include "source/Login/TWLoginTiming.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Login/TWLoginWindowForm.h"
#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponsePortalType.h"

namespace {

// Drives the login window and the logging-in window through simulated keys, clicks and direct slot
// calls, and checks the requests they emit and the state they show. No server takes part: each
// emitted request is kept in a vector owned by the test, and the answers are built by hand and
// passed to OnResponse. A sign-in needs a portal type first, so the fixture's tests call
// TypePortal, then Fill, then PressLogin. The login timings are shared by the whole process, which
// is why the fixture resets them on both sides of a test. The later tests build their own windows
// and do without the fixture.
constexpr int kWaitMs = 20000;

// One login window per test, with everything it asks for collected in sent. The raw pointers that
// the helpers return are borrowed from sent, so they dangle once a test clears it.
class LoginWindow : public ::testing::Test {
  protected:
    // The timings and the language come before the window is built: the first test reads the
    // English labels with no further loading step in between.
    void SetUp() override {
        TWLoginTimingReset();
        TWApplication::LoadLanguage("en");
        window = std::make_unique<TWLoginWindow>(nullptr, nullptr, nullptr);
        // SendRequest passes a raw pointer, and this slot takes ownership by wrapping it in a
        // unique_ptr. Nothing forwards the request, so a login stays unanswered until the test
        // answers it, cancels it or lets it time out.
        QObject::connect(window.get(), &TWLoginWindow::SendRequest,
                         [this](TWRequestResponse *request) { sent.emplace_back(request); });
        ui = window->GetForm();
    }
    // The window goes first, while sent still exists, because the connected lambda writes into
    // sent. The timings are reset last so that a 1 ms quiet spell or a 20 ms time-out does not
    // carry over into the next test.
    void TearDown() override {
        window.reset();
        TWLoginTimingReset();
    }
    // Picks out the login requests in the order they were sent, so a login that is sent again is
    // element 1. The static_cast relies on the request type matching the class.
    std::vector<TWRequestResponseLogin *> Logins() const {
        std::vector<TWRequestResponseLogin *> logins;
        for (const auto &request : sent) {
            if (request->GetRequestType() == TW_REQUEST_TYPE_LOGIN) {
                logins.push_back(static_cast<TWRequestResponseLogin *>(request.get()));
            }
        }
        return logins;
    }
    // Gives the whole sequence of types, so that one comparison catches an extra or misplaced
    // request as well as a missing one.
    std::vector<int> SentTypes() const {
        std::vector<int> types;
        for (const auto &request : sent) {
            types.push_back(request->GetRequestType());
        }
        return types;
    }
    // Types an address, waits out the quiet spell and answers its portal type.
    void TypePortal(const QString &address, int portalType = 1) {
        TWLoginTimingGet().portalQuietMs = 1;
        ui->ServerCombo->setFocus();
        ui->ServerCombo->lineEdit()->clear();
        QTest::keyClicks(ui->ServerCombo->lineEdit(), address);
        // Counted after the typing, so requests left from earlier steps do not end the wait: with
        // 2 already kept, it waits until there are 4. The two awaited are the forgot-password page
        // request and the portal type request.
        const size_t before = sent.size();
        // A failed ASSERT returns from this helper only. The calling test carries on, with the
        // failure recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() >= before + 2; }, kWaitMs));
        auto *answer = new TWRequestResponsePortalType();
        answer->portalAddress = address;
        answer->portalType = portalType;
        // The answer is on the heap and is not freed here, because the window takes it over. Login
        // answers are different: the window only reads those, so they can live on the stack.
        window->OnResponse(answer);
    }
    // Calls OnDataChanged itself, so the login button's rule is applied to both new texts before
    // the caller looks at the button.
    void Fill(const char *user, const char *password) {
        ui->UsernameEdit->setText(user);
        ui->PasswordEdit->setText(password);
        window->OnDataChanged();
    }
    // Clicks whichever of the two buttons is in use: state 0 means login, any other state means
    // cancel. The same call therefore starts a sign-in and, made again, cancels it.
    void PressLogin() {
        QTest::mouseClick(window->GetButtonState() == 0 ? ui->loginButton : ui->cancelButton, Qt::LeftButton);
        // Read after the click, so the wait relies on the state changing later, from the event
        // loop. From state 0, the click returns with 0 still in place and the wait ends at 1. If
        // the click changed the state directly, this would already read 1 and the wait would run
        // out.
        const int state = window->GetButtonState();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetButtonState() != state; }, kWaitMs));
    }

    std::unique_ptr<TWLoginWindow> window;
    // Borrowed from the window, so it is valid only until TearDown resets the window.
    Ui_TWLoginWindow *ui = nullptr;
    std::vector<std::unique_ptr<TWRequestResponse>> sent;
};

// Looks each object up by name and compares it with one table row. The zero and null entries skip
// a check, so only widgets with a fixed font or text are held to one.
TEST_F(LoginWindow, TheFormsObjectsGeometriesFontsAndTexts) {
    struct Case {
        const char *name;
        const char *className;
        QRect geometry;
        const char *family;  // null: not checked
        int points;          // 0: not checked
        const char *text;    // null: not checked
    };
    // The cancel and login buttons share one rectangle, so only one of them may be visible at a
    // time; the end of the test finds cancel hidden. The logo starts out of sight: its top is at
    // -200 and it is 179 high, so it ends at -21, above its parent's top edge.
    const Case cases[] = {
        {"ServerLabel", "QLabel", {256, 66, 249, 16}, "Arial", 12, "TalvoPortal:"},
        {"ServerCombo", "QComboBox", {256, 84, 241, 22}, nullptr, 0, nullptr},
        {"UsernameLabel", "QLabel", {256, 120, 271, 16}, "Arial", 12, "Username:"},
        {"UsernameEdit", "QLineEdit", {256, 138, 181, 22}, nullptr, 11, nullptr},
        {"PasswordLabel", "QLabel", {256, 174, 271, 16}, "Arial", 12, "Password:"},
        {"PasswordEdit", "QLineEdit", {256, 192, 181, 22}, nullptr, 11, nullptr},
        {"upperCaseWarning", "QWidget", {440, 194, 16, 16}, nullptr, 0, nullptr},
        {"cancelButton", "QPushButton", {256, 236, 130, 29}, nullptr, 11, "Cancel"},
        {"loginButton", "QPushButton", {256, 236, 130, 29}, nullptr, 11, "Log in"},
        {"line", "QFrame", {215, 22, 7, 261}, nullptr, 0, nullptr},
        {"LogoImage", "QWidget", {12, -200, 195, 179}, nullptr, 0, nullptr},
        {"loginForgotPassword", "QLabel", {256, 281, 0, 0}, "Arial", 10, nullptr},
        {"forgotPasswordGuide", "QWidget", {230, 281, 0, 0}, nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *widget = window->findChild<QWidget *>(c.name);
        ASSERT_NE(widget, nullptr);
        // This is the exact class name, so replacing a widget with a subclass that has its own
        // meta-object fails here.
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        EXPECT_EQ(widget->parentWidget()->objectName(), "LoginWidget");
        EXPECT_EQ(widget->geometry(), c.geometry);
        if (c.family != nullptr) {
            // QFont::family() gives the family that was asked for, not the one the font system
            // found, so this holds on a machine without Arial.
            EXPECT_EQ(widget->font().family(), c.family);
        }
        if (c.points != 0) {
            EXPECT_EQ(widget->font().pointSize(), c.points);
        }
        if (c.text != nullptr) {
            // Handles labels and push buttons only. A row that gives a text for another kind of
            // widget would dereference the null result of the second cast.
            const QString text = qobject_cast<QLabel *>(widget) != nullptr ? qobject_cast<QLabel *>(widget)->text()
                                                                            : qobject_cast<QPushButton *>(widget)->text();
            EXPECT_EQ(text, c.text);
        }
    }
    EXPECT_EQ(ui->loginButton->accessibleName(), "loginBtn");
    EXPECT_EQ(ui->cancelButton->accessibleName(), "cancelBtn");
    EXPECT_TRUE(ui->ServerCombo->isEditable());
    EXPECT_EQ(ui->PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui->StatusLineWidget->height(), 25);
    // Fixed size: the form's 545 by 371 under the menu bar.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->minimumWidth(), 545);
    EXPECT_EQ(window->minimumHeight(), 371 + window->GetMenuBar()->height());
    EXPECT_EQ(window->windowTitle(), *TWCustomizationManager::GetProductNameWithTm() + " - Log in");
    EXPECT_FALSE(ui->loginButton->isEnabled());
    EXPECT_TRUE(ui->cancelButton->isHidden());
    EXPECT_TRUE(ui->upperCaseWarning->isHidden());
}

// Covers when the button is enabled, what Return does in each field, and what happens when an
// entry is missing. The steps build on each other: the portal typed near the start serves all
// later sign-ins.
TEST_F(LoginWindow, TheLoginButtonsRuleAndReturnInEachField) {
    window->show();
    // Login type 0 (no address typed yet): disabled.
    EXPECT_EQ(window->GetPortalLoginType(), 0);
    // Both credentials are present and the button still stays disabled, which shows that login
    // type 0 alone blocks it.
    Fill("zoe", "pw");
    EXPECT_FALSE(ui->loginButton->isEnabled());
    TypePortal("portal.test");
    sent.clear();
    struct Case {
        const char *user;
        const char *password;
        bool enabled;
    };
    // The last row shows that the texts are not trimmed: a single space counts as an entry.
    for (const Case &c : {Case{"zoe", "pw", true}, Case{"", "pw", false}, Case{"zoe", "", false}, Case{" ", " ", true}}) {
        Fill(c.user, c.password);
        EXPECT_EQ(ui->loginButton->isEnabled(), c.enabled) << c.user << "/" << c.password;
    }
    // Return in each field signs in; Return while signing in cancels.
    for (QWidget *field : std::vector<QWidget *>{ui->UsernameEdit, ui->PasswordEdit, ui->ServerCombo}) {
        SCOPED_TRACE(field->objectName().toStdString());
        Fill("zoe", "pw");
        // Each round ends with a login and a logout in sent, so it is emptied for the exact
        // comparison below and for sent[0] to be this round's login.
        sent.clear();
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetButtonState() == 1; }, kWaitMs));
        ASSERT_EQ(SentTypes(), std::vector<int>{TW_REQUEST_TYPE_LOGIN});
        auto *request = static_cast<TWRequestResponseLogin *>(sent[0].get());
        EXPECT_EQ(request->m_strUsername, "zoe");
        EXPECT_EQ(request->m_strPassword, "pw");
        EXPECT_EQ(request->m_strPortal, "portal.test");
        EXPECT_TRUE(request->m_bRefreshHistory);
        EXPECT_FALSE(request->m_bAutoLogin);
        EXPECT_EQ(window->GetRequestInFlight(), request->GetRequestID());
        EXPECT_FALSE(ui->PasswordEdit->isEnabled());
        // The user name field stays enabled while signing in, and the Return that cancels is sent
        // to it a few lines below.
        EXPECT_TRUE(ui->UsernameEdit->isEnabled());
        EXPECT_TRUE(window->GetSpinner()->IsRunning());
        EXPECT_EQ(window->GetStatusMode(), TW_LOGIN_STATUS_CONNECTING);
        QTest::keyClick(ui->UsernameEdit, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetButtonState() == 0; }, kWaitMs));
        // Cancelling does more than drop the answer: it sends a logout after the login, and the
        // in-flight ID goes back to 0.
        EXPECT_EQ(SentTypes(), (std::vector<int>{TW_REQUEST_TYPE_LOGIN, TW_REQUEST_TYPE_LOGOUT}));
        EXPECT_EQ(window->GetStatusMode(), TW_LOGIN_STATUS_CANCELLED);
        EXPECT_EQ(window->GetRequestInFlight(), 0u);
        EXPECT_FALSE(window->GetSpinner()->IsRunning());
    }
    // Missing entries: no request, a status by what is missing.
    Fill("", "pw");
    sent.clear();
    // Called directly because the button is disabled while the user name is empty, and a disabled
    // button ignores clicks.
    window->OnLoginOrCancelButton();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(window->GetStatusMode(), TW_LOGIN_STATUS_WRONG_CREDENTIALS);
    ui->ServerCombo->lineEdit()->clear();
    window->OnLoginOrCancelButton();
    // The user name is still empty here, yet the status is the portal error, so a missing address
    // takes precedence over missing credentials.
    EXPECT_EQ(window->GetStatusMode(), TW_LOGIN_STATUS_PORTAL_ERROR);
}

TEST_F(LoginWindow, ACertificatePortalNeedsNoCredentials) {
    // SetUp has already built the window, so the user name expected below must be read from the
    // environment after construction.
    qputenv("USERNAME", "cardholder");
    window->show();
    TypePortal("cac.test", 4);
    EXPECT_TRUE(ui->UsernameEdit->isHidden());
    EXPECT_TRUE(ui->PasswordEdit->isHidden());
    EXPECT_EQ(ui->UsernameEdit->text(), "cardholder");
    EXPECT_EQ(ui->PasswordEdit->text(), "pliv3");
    EXPECT_TRUE(ui->loginButton->isEnabled());
    // The address is stored in the configuration once it is known to be a certificate portal,
    // which ties in with the check at the end that recognises it without a new answer.
    EXPECT_EQ(TWApplication::GetConfig("external", "CacPortals").toString(), "cac.test");
    sent.clear();
    PressLogin();
    ASSERT_EQ(SentTypes(), std::vector<int>{TW_REQUEST_TYPE_LOGIN});
    EXPECT_TRUE(static_cast<TWRequestResponseLogin *>(sent[0].get())->m_bSmartCard);
    // Editing back to the address gives type 4 at once.
    window->OnServerTextEdited("other.test");
    // An address without a stored entry falls back to type 1, so the 4 from the earlier answer
    // does not stick to whatever is typed next.
    EXPECT_EQ(window->GetPortalLoginType(), 1);
    window->OnServerTextEdited("cac.test");
    EXPECT_EQ(window->GetPortalLoginType(), 4);
    // The environment belongs to the process, so the variable is removed before other tests run.
    qunsetenv("USERNAME");
}

TEST_F(LoginWindow, TheSpinnerShowsOnlyWhileSigningIn) {
    window->show();
    auto *spinner = window->findChild<QWidget *>("LoginSpinner");
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisible());
    TypePortal("portal.test");
    Fill("zoe", "pw");
    PressLogin();
    EXPECT_TRUE(spinner->isVisible());
    PressLogin();  // cancel
    EXPECT_FALSE(spinner->isVisible());
}

// Each row signs in afresh and feeds the window one hand-made answer. The rows share one window,
// and the time-out case after the loop reuses it too.
TEST_F(LoginWindow, TimeOutAndAnswers) {
    window->show();
    TypePortal("portal.test");
    struct Case {
        const char *name;
        bool success;
        int subcode;
        bool matching;
        int status;
        int buttonState;  // afterwards
        bool resent;
    };
    // The second row carries a failure for a different request ID and must change nothing: the
    // window stays connecting, with its cancel button. The "https wanted" row also ends in state
    // 1, because a second login is under way by then.
    const Case cases[] = {
        {"success", true, 0, true, TW_LOGIN_STATUS_CONNECTED, 1, false},
        {"an older request's answer", false, 1, false, TW_LOGIN_STATUS_CONNECTING, 1, false},
        {"wrong credentials", false, 1, true, TW_LOGIN_STATUS_WRONG_CREDENTIALS, 0, false},
        {"internal", false, 2, true, TW_LOGIN_STATUS_INTERNAL_ERROR, 0, false},
        {"https wanted", false, 3, true, TW_LOGIN_STATUS_SECURE_SERVER, 1, true},
        {"untrusted root", false, 17, true, TW_LOGIN_STATUS_UNTRUSTED_ROOT, 0, false},
        {"other", false, 9, true, TW_LOGIN_STATUS_SERVER_UNREACHABLE, 0, false},
    };
    // Long enough for the answers, which are given at once, and shorter than the 400 ms wait in
    // the success row, so a time-out left running would show there.
    TWLoginTimingGet().loginTimeoutMs = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows end in button state 1. Without this return to idle, the next PressLogin would
        // press cancel and no login would be sent.
        window->CleanUpForNextUse(false);
        ui->ServerCombo->lineEdit()->setText("Http://Portal.test");
        Fill("zoe", "pw");
        sent.clear();
        PressLogin();
        ASSERT_EQ(Logins().size(), 1u);
        // Stays valid when the window sends again: sent may move its unique_ptrs as it grows, but
        // the request objects stay where they are.
        TWRequestResponseLogin *request = Logins()[0];
        // The bridge masks the password of what it handed on.
        TWRequestResponseLogin answer(*request);
        // Answers are matched to the pending login by request ID. Adding 1000 gives an ID that is
        // not in flight.
        answer.SetRequestID(c.matching ? request->GetRequestID() : request->GetRequestID() + 1000);
        answer.m_strPassword = "xxxxxx";
        answer.SetResponse(c.success ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
        answer.SetErrorSubcode(c.subcode);
        window->OnResponse(&answer);  // the window only reads login answers
        EXPECT_EQ(window->GetStatusMode(), c.status);
        EXPECT_EQ(window->GetButtonState(), c.buttonState);
        if (c.success) {
            // Signed in: no time-out follows, though the window keeps its cancel button.
            QTest::qWait(400);
            EXPECT_EQ(window->GetStatusMode(), TW_LOGIN_STATUS_CONNECTED);
        }
        ASSERT_EQ(Logins().size(), c.resent ? 2u : 1u);
        if (c.resent) {
            TWRequestResponseLogin *again = Logins()[1];
            EXPECT_EQ(again->m_strPortal, "https://portal.test");
            // The answer carried "xxxxxx", so the second login must take its password from the
            // window and not from the answer.
            EXPECT_EQ(again->m_strPassword, "pw");
            // The in-flight ID moves on to the second login, so a late answer to the first one no
            // longer matches.
            EXPECT_EQ(window->GetRequestInFlight(), again->GetRequestID());
        }
    }
    // No answer in time: the time-out text, idle again, nothing sent.
    TWLoginTimingGet().loginTimeoutMs = 20;
    // The last row left the window idle or not depending on its answer; this makes the start
    // independent of the table's order. The address stays in the combo box and is used again.
    window->CleanUpForNextUse(false);
    Fill("zoe", "pw");
    sent.clear();
    PressLogin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetButtonState() == 0; }, kWaitMs));
    EXPECT_EQ(window->GetStatusMode(), TW_LOGIN_STATUS_TIMEOUT);
    EXPECT_EQ(Logins().size(), 1u);
    for (int type : SentTypes()) {
        // A time-out differs from a cancel here: it returns to idle without sending a logout.
        EXPECT_NE(type, TW_REQUEST_TYPE_LOGOUT);
    }
}

TEST_F(LoginWindow, StatusTexts) {
    struct Case {
        int mode;
        const char *colour;
        const char *text;        // as shown, or
        const char *customised;  // a key the branding may change
    };
    // Each row fills either the literal text or the key, never both. Modes 0, 13 and 99 share the
    // same red text, so a number without a text of its own does not leave the bar blank.
    const Case cases[] = {
        {0, "red", "Not logged in", nullptr},
        {1, "green", nullptr, "APP_STRINGS_UTW_LOGIN_WELCOME"},
        {2, "red", "Invalid Username/Password or the user account is disabled", nullptr},
        {3, "blue", nullptr, "APP_STRINGS_UTW_LOGIN_CONNECTING_TO_SERVER"},
        {4, "red", "Login cancelled", nullptr},
        {5, "red", "Login timed out. Please try again.", nullptr},
        {6, "green", "Connected. Loading contacts…", nullptr},
        {7, "green", "Secured Server, logging in using HTTPS", nullptr},
        {10, "red", "Error: Internal server error. Contact your administrator.", nullptr},
        {11, "red", "Error: Server is unreachable.", nullptr},
        {12, "red", nullptr, "APP_STRINGS_ERROR_CONTACTING_TALVO_PORTAL"},
        {13, "red", "Not logged in", nullptr},
        {14, "red", "Error: Soft certificate error- untrusted root", nullptr},
        {99, "red", "Not logged in", nullptr},
    };
    for (const Case &c : cases) {
        const QString text = c.text != nullptr ? QString::fromUtf8(c.text)
                                               : TWCustomizationManager::GetCustomizedTranslated(c.customised);
        // Guards the comparison below: if a key had no translation, both sides could hold the bare
        // key and still be equal.
        EXPECT_FALSE(text.startsWith("APP_STRINGS")) << c.mode;
        EXPECT_EQ(TWLoginWindow::StatusText(c.mode).toStdString(),
                  QString("<span style=\"color:%1\">%2</span>").arg(c.colour, text).toStdString());
    }
    window->UpdateStatusBarText(TW_LOGIN_STATUS_TIMEOUT);
    EXPECT_TRUE(window->findChild<QLabel *>("StatusLabel")->text().contains("timed out"));
}

TEST_F(LoginWindow, TheForgotPasswordRequestForTypedAddresses) {
    struct Case {
        const char *typed;
        const char *address;
    };
    // Plain HTTP only when the user typed it; a capital scheme is still a scheme.
    for (const Case &c : {Case{"p", "https://p"}, Case{"HTTPS://p", "HTTPS://p"}, Case{"http://p", "http://p"},
                          Case{"Http://p", "Http://p"}}) {
        SCOPED_TRACE(c.typed);
        // Emptied before typing, so that sent[0] and sent[1] are this round's page request and
        // portal type request, in that order.
        sent.clear();
        TypePortal(c.typed);
        ASSERT_EQ(SentTypes(), (std::vector<int>{TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL,
                                                 TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE}));
        auto *page = static_cast<TWRequestResponseGetChangePasswordHtmlUrl *>(sent[0].get());
        EXPECT_EQ(page->command, 1);
        EXPECT_EQ(page->portalAddress, c.address);
        EXPECT_EQ(static_cast<TWRequestResponsePortalType *>(sent[1].get())->portalAddress, c.typed);
    }
    const QString link = "<a href=\"https://p/forgotpassword.html\">Forgot your password?</a>";
    auto *answer = new TWRequestResponseGetChangePasswordHtmlUrl();
    answer->command = 1;
    answer->link = link;
    window->OnResponse(answer);  // the window deletes it
    EXPECT_TRUE(ui->loginForgotPassword->isEnabled());
    EXPECT_EQ(ui->loginForgotPassword->text(), link);
}

// Expansion works from the first reference onwards. "$TW_TEST_HOME/docs" becomes "/home/zoe/docs",
// but in the third row the unset name comes first, so the set one behind it is left alone too.
TEST(TWLoginWindowText, EnvironmentReferencesExpandUntilOneIsUnset) {
    qputenv("TW_TEST_HOME", "/home/zoe");
    qunsetenv("TW_TEST_UNSET");
    struct Case {
        const char *text;
        const char *expanded;
    };
    for (const Case &c : {Case{"$TW_TEST_HOME/docs", "/home/zoe/docs"}, Case{"plain", "plain"},
                          Case{"$TW_TEST_UNSET/$TW_TEST_HOME", "$TW_TEST_UNSET/$TW_TEST_HOME"}}) {
        EXPECT_EQ(TWLoginWindow::expand_environment_variables(c.text), c.expanded) << c.text;
    }
    // A value naming itself stops after a bounded number of rounds.
    qputenv("TW_TEST_SELF", "$TW_TEST_SELF");
    EXPECT_EQ(TWLoginWindow::expand_environment_variables("$TW_TEST_SELF"), "$TW_TEST_SELF");
}

// Checks the small window's fixed form, then what cancel sets off. It loads the language itself
// because it does not use the fixture.
TEST(TWLoggingInWindow, ItsFormAndCancel) {
    TWApplication::LoadLanguage("en");
    TWLoggingInWindow window(nullptr, nullptr);
    EXPECT_EQ(window.minimumSize(), QSize(250, 230));
    EXPECT_EQ(window.maximumSize(), QSize(250, 230));
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    Ui_TWLoggingInWindow *ui = window.GetForm();
    EXPECT_EQ(ui->LoggingInWindowCancelButton->geometry(), QRect(50, 170, 130, 29));
    EXPECT_EQ(ui->PromptLoggingInWindowTextLabel->text(), QString::fromUtf8("Starting up…"));
    EXPECT_EQ(ui->Logo80x80->geometry(), QRect(75, 20, 80, 80));
    window.show();
    // Both signals write to this one list, which is what proves their order: the request must go
    // out before the login window is asked for.
    std::vector<std::string> order;
    std::vector<std::unique_ptr<TWRequestResponse>> sent;
    QObject::connect(&window, &TWLoggingInWindow::SendRequest, [&](TWRequestResponse *request) {
        order.push_back("request " + std::to_string(request->GetRequestType()));
        sent.emplace_back(request);
    });
    QObject::connect(&window, &TWLoggingInWindow::SigShowLoginWindow, [&] { order.push_back("login window"); });
    QTest::mouseClick(ui->LoggingInWindowCancelButton, Qt::LeftButton);
    // Checked straight after the click with no wait, so this window's cancel has to do its work
    // within the click.
    EXPECT_EQ(order, (std::vector<std::string>{"request 1001", "login window"}));
    EXPECT_FALSE(window.isVisible());
}

// Each window as a user sees it, against its golden (the shot kept in shots/).
TEST(TWLoginWindowPictures, WelcomeFailedAndLoggingIn) {
    // Loaded before any window is drawn, so the text in the pictures does not depend on the fonts
    // installed on the machine.
    keltest::QtLoadBundledFonts();
    TWApplication::LoadLanguage("en");
    QFile sheet(":/qss/default.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QString style = QString::fromUtf8(sheet.readAll());
    const auto expectGolden = [](QWidget &widget, const char *golden) {
        // No text cursor: its blinking would decide the picture.
        for (QLineEdit *edit : widget.findChildren<QLineEdit *>()) {
            edit->clearFocus();
        }
        // An empty result means the picture matches; otherwise the string describes the difference
        // and is printed with the failure.
        const QString difference = keltest::QtCompareGolden(widget.grab().toImage(), golden);
        EXPECT_TRUE(difference.isEmpty()) << golden << ": " << difference.toStdString();
    };
    // What the windows ask for goes nowhere here: the test owns it (a slow
    // machine lets the typed portal's delayed look-up fire while waiting).
    std::vector<std::unique_ptr<TWRequestResponse>> sent;
    // The vector is declared ahead of both windows and so is destroyed after them, which keeps
    // this reference valid for as long as either can emit.
    const auto keep = [&sent](TWRequestResponse *request) { sent.emplace_back(request); };
    TWLoginWindow window(nullptr, nullptr, nullptr);
    QObject::connect(&window, &TWLoginWindow::SendRequest, keep);
    window.setStyleSheet(style);
    window.GetMenuBar()->addMenu("Quor");
    window.show();
    window.AnimateLogo();
    window.CleanUpForNextUse(true);
    window.GetForm()->ServerCombo->lineEdit()->setText("https://portal.talvo.com");
    window.GetForm()->UsernameEdit->setText("zoe");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectGolden(window, "TWLoginWindow-welcome");
    // The same window goes on from the first picture, so the address and user name stay and the
    // status text is the only thing set anew.
    window.UpdateStatusBarText(TW_LOGIN_STATUS_WRONG_CREDENTIALS);
    expectGolden(window, "TWLoginWindow-failed");
    TWLoggingInWindow loggingIn(nullptr, nullptr);
    QObject::connect(&loggingIn, &TWLoggingInWindow::SendRequest, keep);
    loggingIn.setStyleSheet(style);
    loggingIn.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&loggingIn));
    expectGolden(loggingIn, "TWLoggingInWindow");
}

}  // namespace
