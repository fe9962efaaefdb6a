// Request objects and the bridge's dispatch: identifiers, answers, time
// stamps; every request type reaches exactly its handler, unknown types
// nothing; the controller routes requests to the bridge and answers back.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWGUIException.h"
#include "source/Requests/TWRequestResponseBuddyList.h"
#include "source/Requests/TWRequestResponseFrameworkResize.h"
#include "source/Login/TWLoginWindow.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Tests/Support/TWFakeKCP.h"

namespace {

TEST(TWRequestResponse, FreshObjectsCarryConsecutiveIdsAndNoAnswer) {
    TWRequestResponse first(TW_REQUEST_TYPE_LOGOUT);
    TWRequestResponseLogin second("alice", "secret", "portal.example");
    EXPECT_EQ(second.GetRequestID(), first.GetRequestID() + 1);
    EXPECT_EQ(second.GetRequestType(), TW_REQUEST_TYPE_LOGIN);
    EXPECT_EQ(first.GetResponse(), TW_RESPONSE_TYPE_NONE);
    EXPECT_EQ(first.GetErrorSubcode(), 0);
    EXPECT_EQ(first.GetSimplePayload(), 0);
    EXPECT_TRUE(first.GetResponseTimeStamp().isNull());
    EXPECT_FALSE(first.GetRequestTimeStamp().isNull());
    EXPECT_EQ(first.parent(), nullptr);
    // A copy is a new request: it draws an identifier of its own.
    TWRequestResponseLogin copy(second);
    EXPECT_GT(copy.GetRequestID(), second.GetRequestID());
}

TEST(TWRequestResponse, ErrorAndSubcodeMeansFailure) {
    TWRequestResponseFrameworkResize resize(640, 360);
    EXPECT_EQ(resize.GetRequestType(), TW_REQUEST_TYPE_FRAMEWORK_RESIZE);
    EXPECT_EQ(resize.width, 640);
    resize.SetErrorAndSubcode(5);
    EXPECT_EQ(resize.GetResponse(), TW_RESPONSE_TYPE_FAILURE);
    EXPECT_EQ(resize.GetErrorSubcode(), 5);
}

TEST(TWKCPBase, DispatchReachesTheHandlerOfTheTypeOnly) {
    TWFakeKCP bridge;
    struct Case {
        TWRequestResponse *request;
        bool handled;
    };
    // 1002 and 1004 share one handler; 1007 is a type only the bridge emits.
    auto *unknown = new TWRequestResponseFrameworkResize(1, 1);
    for (const Case &c : {Case{new TWRequestResponseBuddyList(TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS), true},
                          Case{new TWRequestResponseBuddyList(TW_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), true},
                          Case{new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT), true}, Case{unknown, false}}) {
        const size_t before = bridge.Requests().size();
        bridge.OnIncomingRequest(c.request);
        EXPECT_EQ(bridge.Requests().size(), before + (c.handled ? 1 : 0));
        if (c.handled) {
            EXPECT_EQ(bridge.Requests().back().id, c.request->GetRequestID());
        }
    }
    // Unknown types are neither answered nor deleted (the caller still owns it).
    EXPECT_EQ(unknown->GetResponse(), TW_RESPONSE_TYPE_NONE);
    delete unknown;
}

TEST(TWKCPBase, AnswersAreStampedEachTimeAndNullIsRefused) {
    TWFakeKCP bridge;
    QSignalSpy answers(&bridge, &TWKCPBase::SendPlugInResponse);
    bridge.SendResponse(nullptr);
    EXPECT_EQ(answers.count(), 0);
    TWRequestResponse request(TW_REQUEST_TYPE_LOGOUT);
    bridge.SendResponse(&request);
    const QDateTime first = request.GetResponseTimeStamp();
    EXPECT_FALSE(first.isNull());
    EXPECT_GE(first, request.GetRequestTimeStamp());
    bridge.SendResponse(&request);
    EXPECT_EQ(answers.count(), 2);
    EXPECT_GE(request.GetResponseTimeStamp(), first);
}

TEST(TWController, RoutesRequestsToTheBridgeAndAnswersBack) {
    auto *bridge = new TWFakeKCP();
    bridge->SetScript(TW_REQUEST_TYPE_LOGIN, [](TWRequestResponse *request) {
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
        return true;
    });
    TWController controller(bridge);
    // Login answers stay the login logic's: the login window only reads them.
    std::vector<unsigned> toLoginWindow;
    QObject::connect(&controller, &TWController::SigSendResponseToLoginWindow,
                     [&](TWRequestResponse *response) { toLoginWindow.push_back(response->GetRequestID()); });
    auto *login = new TWRequestResponseLogin("alice", "secret", "portal.example");
    const unsigned id = login->GetRequestID();
    controller.OnRequest(login);
    ASSERT_EQ(toLoginWindow.size(), 1u);
    EXPECT_EQ(toLoginWindow[0], id);
    EXPECT_EQ(controller.GetLogin()->GetLatestSuccessfulLoginRequest(), login);
    controller.OnRequest(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
    EXPECT_EQ(toLoginWindow.size(), 1u);
    // The sign-in asks for the first contact list.
    std::vector<int> types;
    for (const auto &received : bridge->Requests()) {
        types.push_back(received.type);
    }
    EXPECT_EQ(types, (std::vector<int>{TW_REQUEST_TYPE_LOGIN, TW_REQUEST_TYPE_GET_FAVORITE_CONTACTS,
                                       TW_REQUEST_TYPE_LOGOUT}));
    EXPECT_EQ(bridge->Kept().size(), 2u);
}

TEST(TWTalvoClientPlugIn, StartsTheClientLibraryAndStopsItWithTheController) {
    TalvoClientFakeReset();
    {
        TWController controller;
        EXPECT_TRUE(TalvoClientIsStarted());
        EXPECT_EQ(TWTalvoClientPlugIn::getInstance(), controller.GetBridge());
        EXPECT_NE(controller.GetBridge()->thread(), QThread::currentThread());
        // The library starts without saved credentials: the bridge refuses
        // the automatic sign-in (subcode 15) and the login window asks for
        // them with its welcome text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.GetLoginWindow() != nullptr; }, 20000));
        EXPECT_TRUE(controller.GetLoginWindow()->isVisible());
        EXPECT_EQ(controller.GetPortalState(), TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED);
        EXPECT_EQ(controller.GetLoginWindow()->GetStatusMode(), TW_LOGIN_STATUS_WELCOME);
    }
    EXPECT_EQ(TalvoClientFakeRunState(), TALVO_CLIENT_RUN_STATE_UNINITIALIZED);
}

TEST(TWTalvoClientPlugIn, LibraryThatDoesNotStartThrowsCode2) {
    TalvoClientFakeReset();
    TalvoClientFakeScript script;
    script.startFails = true;
    TalvoClientFakeSetScript(script);
    try {
        TWTalvoClientPlugIn bridge;
        FAIL() << "no exception";
    } catch (const TWGUIException &e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.severity, 3);
        EXPECT_EQ(e.title, "Unable to start TalvoDesktop, most likely because it's already running.");
    }
    TalvoClientFakeReset();
}

}  // namespace

