// Out-events of the fake library through the bridge's dispatcher: device
// notices, delayed share reports, and the events that become requests for
// the controller and the windows; and the meeting control the bridge asks
// the portal for.
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWDelayedResponseAddShare.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseBackendConnectivityStatusChange.h"
#include "source/Bridge/TWKCSoapRecords.h"
#include "source/Requests/TWRequestResponseControlMeeting.h"
#include "source/Requests/TWRequestResponseDeviceChanged.h"
#include "source/Requests/TWRequestResponseFecc.h"
#include "source/Requests/TWRequestResponseFrameworkResize.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseGroupChatMessage.h"
#include "source/Requests/TWRequestResponseAttendeeConnection.h"
#include "source/Requests/TWRequestResponseAttendeeFecc.h"
#include "source/Requests/TWRequestResponseAttendeeHide.h"
#include "source/Requests/TWRequestResponseIncomingCall.h"
#include "source/Requests/TWRequestResponseLecture.h"
#include "source/Requests/TWRequestResponsePin.h"
#include "source/Requests/TWRequestResponsePromptForRoomLink.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Requests/TWRequestResponsePrivateChatMessage.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseShareFloatingEvent.h"
#include "source/Requests/TWRequestResponseSoftwareUpdate.h"
#include "source/Requests/TWRequestResponseUpdateConferenceInfo.h"
#include "source/Requests/TWRequestResponseUserMessage.h"
#include "source/Requests/TWRequestResponseVideoWidgetMouseEvent.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWBridgeEmitted.h"
#include "source/Tests/Support/TWFakeLog.h"

// Qt and GLib are not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// Upper limit in milliseconds for a single wait. The waits return as soon as their condition
// holds, so the full 20 seconds pass just when something expected fails to arrive.
constexpr int kWaitMs = 20000;

using Emitted = TWBridgeEmitted;

// The library's configuration record the devices page reads.
struct Devices {
    // The library's request handler may run on another thread than the test, so it takes this lock
    // before it copies the record. SetUp fills the record without the lock, which works because
    // the handler is not installed yet.
    std::mutex mutex;
    TalvoClientRequestConfiguration_ record{};
};

// Common ground for the tests below: SetUp scripts the fake library, StartBridge builds the bridge
// and begins gathering, Raise sends an event in, and WaitObjects returns the request objects that
// came out. A test that needs another script or delay has to set it before StartBridge.
class BridgeOutEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        TalvoClientFakeReset();
        TWBridgeTimingReset();
        devices_ = std::make_shared<Devices>();
        std::memset(&devices_->record, 0, sizeof devices_->record);
        devices_->record.numCameras = 2;
        TW_RECORD_PUT(devices_->record.cameraNames[0], QString("Integrated Camera"));
        TW_RECORD_PUT(devices_->record.cameraNames[1], QString("USB Kamera ä"));
        // The index counts from 0, so the selected camera is the second one, the one with the
        // umlaut in its name.
        devices_->record.currentCamera = 1;
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        // The handler gets its own share of the record instead of the fixture's pointer, so the
        // record stays alive for as long as the script holds the handler.
        std::shared_ptr<Devices> devices = devices_;
        script.requests[TALVO_CLIENT_REQUEST_GET_CONFIGURATION] = [devices](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestConfiguration_));
            std::lock_guard<std::mutex> lock(devices->mutex);
            std::memcpy(data, &devices->record, sizeof devices->record);
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        // This endpoint's participant identifier.
        script.requests[TALVO_CLIENT_REQUEST_GET_PID] = [](void *data, uint32_t length) {
            // The buffer has room for 129 bytes, and the text with its terminator takes 20. The
            // lecture test depends on this identifier to recognise a presenter who is this
            // endpoint.
            EXPECT_EQ(length, 129u);
            std::strcpy(static_cast<char *>(data), "scip:me@portal.test");
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        TalvoClientFakeSetScript(script);
    }
    void TearDown() override {
        // The bridge is destroyed first, while the library it talks to is still scripted. The
        // reset of the timing comes last, so a delay changed by one test does not reach the next.
        bridge_.reset();
        TalvoClientFakeReset();
        TWBridgeTimingReset();
    }

    // The bridge, with everything it emits from now on gathered.
    void StartBridge() {
        // A failed ASSERT in this method ends the method but not the test that called it, because
        // it returns from the function it stands in.
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        // Connected on the bridge's thread, so that nothing the start raised
        // is counted: what came before was handled before this call.
        ASSERT_TRUE(TWBridgeEmittedConnect(bridge_.get(), emitted_, kWaitMs));
    }

    // The size sent is the size of the argument's type, and arrays are taken by reference, so they
    // keep their full length: a char[257] goes out as 257 bytes, a uint32_t as 4. Tests pass a
    // single field of a record to produce an event that is too short.
    template <typename Record>
    void Raise(uint32_t code, const Record &record) {
        ASSERT_TRUE(TalvoClientFakeRaise(code, &record, sizeof record));
    }
    // Sends no data and a length of 0, for events without a record and for testing how a missing
    // record is handled.
    void RaiseEmpty(uint32_t code) { ASSERT_TRUE(TalvoClientFakeRaise(code, nullptr, 0)); }

    // Waits for n gathered objects.
    std::vector<TWRequestResponse *> WaitObjects(size_t n) {
        std::shared_ptr<Emitted> emitted = emitted_;
        // The number is a total since StartBridge, not a number of new objects, and the wait ends
        // at n or more. The whole list is returned, so callers compare its size themselves to
        // notice a surplus. The wait keeps the test thread's event loop running meanwhile.
        EXPECT_TRUE(QTest::qWaitFor([emitted, n] { return emitted->Objects().size() >= n; }, kWaitMs))
            << emitted->Objects().size() << " of " << n;
        return emitted->Objects();
    }

    std::shared_ptr<Devices> devices_;
    std::shared_ptr<Emitted> emitted_ = std::make_shared<Emitted>();
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
};

using Configuration = TWRequestResponseGetOrUpdateConfiguration;

// Counts what the bridge sent to the library, from the fake's list of records. The list keeps
// growing during a test, so callers compare with a running total or with a count taken earlier.
size_t InEvents(uint32_t code) {
    size_t count = 0;
    for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
        // Adds 0 or 1, as the comparison is a bool. The kind is checked too, so that a record of
        // another kind with the same code is not counted.
        count += record.kind == TalvoClientFakeRecord::Event && record.code == code;
    }
    return count;
}

size_t Leaves() { return InEvents(TALVO_CLIENT_IN_EVENT_LEAVE); }

// The type number is compared first because static_cast checks nothing at run time.
Configuration *AsConfiguration(TWRequestResponse *object) {
    EXPECT_EQ(object->GetRequestType(), TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION);
    return static_cast<Configuration *>(object);
}

// Six events go in and five notices come out, in the order raised. The one in between that is too
// short leaves no object, just a line in the log.
TEST_F(BridgeOutEvents, DeviceEventsBecomeUnaskedConfigurationNotices) {
    StartBridge();
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT);
    // This event carries a single number saying which list changed. The device names are not in
    // it, so the bridge has to get them from the configuration request that SetUp scripts.
    const uint32_t cameraList = 3;
    Raise(TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, cameraList);
    TalvoClientOutEventDeviceSelectionChanged_ replaced{};
    replaced.deviceType = 2;
    replaced.replacementFound = 1;
    TW_RECORD_PUT(replaced.previousName, QString::fromUtf8("Headset Mikrofon ü"));
    TW_RECORD_PUT(replaced.selectedName, QString("Built-in Mic"));
    Raise(TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, replaced);
    // Starts as a copy, so the name of the lost device stays the same and the two events differ in
    // the flag and the new name.
    TalvoClientOutEventDeviceSelectionChanged_ lost = replaced;
    lost.replacementFound = 0;
    TW_RECORD_PUT(lost.selectedName, QString());
    Raise(TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, lost);
    // Shorter than its record: not read at all.
    Raise(TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, replaced.replacementFound);
    // Raised after the event that is dropped, so its notice also shows that a dropped event does
    // not hold up the following ones.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED);

    const auto objects = WaitObjects(5);
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(AsConfiguration(objects[0])->ConfigurationType, TW_CONFIGURATION_TYPE_DEVICE_SELECT);

    Configuration *changed = AsConfiguration(objects[1]);
    EXPECT_EQ(changed->ConfigurationType, TW_CONFIGURATION_TYPE_DEVICES_CHANGED);
    EXPECT_EQ(changed->DevicesChangedType, 3);  // the camera list, kept past the page's fill
    // These values come from the scripted configuration record and not from the event, which held
    // no more than the number 3.
    ASSERT_EQ(changed->DevicesCameras.size(), 2u);
    EXPECT_EQ(changed->DevicesCameras[1].Name, QString::fromUtf8("USB Kamera ä"));
    EXPECT_EQ(changed->DevicesSelectedCamera, 1);
    EXPECT_EQ(changed->DeviceSelectionMode, 0);

    const struct {
        // The reverse of the event's flag: a replacement found (1) gives 0 here, and none found
        // (0) gives 1.
        int32_t lostNoAlternative;
        QString lostName, replacementName;
    } selections[] = {{0, QString::fromUtf8("Headset Mikrofon ü"), "Built-in Mic"},
                      {1, QString::fromUtf8("Headset Mikrofon ü"), ""}};
    for (size_t i = 0; i < std::size(selections); ++i) {
        // The two selection notices follow the device select and the list change, so they sit at
        // indexes 2 and 3.
        Configuration *selection = AsConfiguration(objects[2 + i]);
        EXPECT_EQ(selection->ConfigurationType, TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED);
        EXPECT_EQ(selection->DeviceLostNoAlternative, selections[i].lostNoAlternative) << i;
        EXPECT_EQ(selection->DeviceLostName, selections[i].lostName) << i;
        EXPECT_EQ(selection->DeviceReplacementName, selections[i].replacementName) << i;
    }
    Configuration *os = AsConfiguration(objects[4]);
    EXPECT_EQ(os->ConfigurationType, TW_CONFIGURATION_TYPE_SELECTED_DEVICE_ON_OS_CHANGED);
    // A third value of the same field, next to the 0 and 1 above. This event has no record, so the
    // value follows from the kind of event.
    EXPECT_EQ(os->DeviceLostNoAlternative, 2);
    // Passing just the replacementFound field sent 4 bytes where the record takes 264.
    EXPECT_TRUE(TWFakeLogHas("Out-event 602 dropped: 4 bytes, 264 expected"));
    EXPECT_TRUE(TWFakeLogHas("UI thread:  TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED"));
}

// Losing a device and getting it back arrive as the same event and differ in the change field. The
// bridge must turn that field into the controller's own numbers and pass type and name through
// unchanged.
TEST_F(BridgeOutEvents, AKioskDeviceLostOrBackReachesTheControllerWithItsName) {
    StartBridge();
    TalvoClientPrivateOutEventKioskDeviceStateChanged_ lost{};
    lost.deviceType = 3;
    lost.change = TALVO_CLIENT_DEVICE_STATE_REMOVED;
    TW_RECORD_PUT(lost.name, QString::fromUtf8("USB Kamera ä"));
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, lost);
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, lost.deviceType);  // too short: dropped
    // Copied from the loss, so type and name are the same and a difference between the two
    // requests can come from the change alone.
    TalvoClientPrivateOutEventKioskDeviceStateChanged_ back = lost;
    back.change = TALVO_CLIENT_DEVICE_STATE_ADDED;
    Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, back);
    const auto objects = WaitObjects(2);
    ASSERT_EQ(objects.size(), 2u);
    // Removed becomes 2 and added becomes 1, in the order the events were raised.
    const int32_t kinds[] = {2, 1};
    for (size_t i = 0; i < objects.size(); ++i) {
        ASSERT_EQ(objects[i]->GetRequestType(), TW_REQUEST_TYPE_DEVICE_CHANGED);
        auto *changed = static_cast<TWRequestResponseDeviceChanged *>(objects[i]);
        EXPECT_EQ(changed->changeKind, kinds[i]) << i;
        EXPECT_EQ(changed->deviceType, 3) << i;
        EXPECT_EQ(changed->deviceName, QString::fromUtf8("USB Kamera ä")) << i;
    }
    EXPECT_TRUE(TWFakeLogHas("Out-event 202100 dropped: 4 bytes, 136 expected"));
}

TEST_F(BridgeOutEvents, SharesAddedTogetherAreReportedWithHowManyStillWait) {
    // Set after SetUp has reset the timing and before the bridge starts. The delay is kept short
    // because the test waits for it to run out.
    TWBridgeTimingGet().addShareDelayMs = 200;
    StartBridge();
    // Both events wait in the bridge's queue behind this call, so both
    // delays start before either can end.
    std::atomic<bool> release{false};
    // Keeps the bridge's thread busy until release is set. The flag is captured by reference, so
    // the test must set it while the flag still exists.
    TWHandoffPost(bridge_.get(), [&release] {
        while (!release.load()) {
            QThread::yieldCurrentThread();
        }
    });
    // The array has the full 257 bytes of the event's text field. Raise sends the whole array, so
    // a shorter one would give a shorter event.
    char first[257] = "share://one";
    char second[257] = "share://two";
    Raise(TALVO_CLIENT_OUT_EVENT_ADD_SHARE, first);
    Raise(TALVO_CLIENT_OUT_EVENT_ADD_SHARE, second);
    // Both events must be in the bridge's queue before the thread is let go. Otherwise the second
    // could arrive after the first delay had ended, and the first report would say 1 instead of 2.
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    release = true;

    std::shared_ptr<Emitted> emitted = emitted_;
    ASSERT_TRUE(QTest::qWaitFor([emitted] { return emitted->Delayed().size() == 2; }, kWaitMs));
    // Each pair holds the action and the number of shares waiting, with the reported one included.
    // With two delays running the first report says 2, and by the second one the first is gone, so
    // it says 1.
    const std::vector<std::pair<uint32_t, unsigned>> expected = {{TWPendingRequestsDefs::AddShare, 2u},
                                                                 {TWPendingRequestsDefs::AddShare, 1u}};
    EXPECT_EQ(emitted->Delayed(), expected);
    // The counter is static and outlives the bridge, so it has to be back at 0 or later reports
    // would start too high.
    EXPECT_EQ(TWDelayedResponseAddShare::m_uInstances.load(), 0u);
    EXPECT_TRUE(TWFakeLogHas("delayed handling of TALVO_CLIENT_OUT_EVENT_ADD_SHARE"));

    // A removed share is handled at once.
    Raise(TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE, first);
    ASSERT_TRUE(QTest::qWaitFor([emitted] { return emitted->Actions(TWPendingRequestsDefs::RemoveShare) == 1; },
                                kWaitMs));
    // Still the two reports of the added shares: the removal came through as an action and did not
    // take the delayed way.
    EXPECT_EQ(emitted->Delayed().size(), 2u);
}

TEST_F(BridgeOutEvents, AShareStillWaitingWhenTheBridgeGoesIsDroppedAndUncounted) {
    // Ten minutes against a wait limit of 20 seconds, so the delay cannot run out while the test
    // is running.
    TWBridgeTimingGet().addShareDelayMs = 600000;
    StartBridge();
    char share[257] = "share://late";
    Raise(TALVO_CLIENT_OUT_EVENT_ADD_SHARE, share);
    std::shared_ptr<Emitted> emitted = emitted_;
    // The action is signalled as soon as the event is handled, ahead of the delayed report.
    // Waiting for it makes sure that the delay has begun before its count is read.
    ASSERT_TRUE(QTest::qWaitFor([emitted] { return emitted->Actions(TWPendingRequestsDefs::AddShare) == 1; },
                                kWaitMs));
    EXPECT_EQ(TWDelayedResponseAddShare::m_uInstances.load(), 1u);
    bridge_.reset();
    // Destroying the bridge has to take the waiting share out of the static count as well. If the
    // 1 stayed, the next single share would be reported as one of two.
    EXPECT_EQ(TWDelayedResponseAddShare::m_uInstances.load(), 0u);
    EXPECT_TRUE(emitted->Delayed().empty());
}

// Raises the events in one fixed order and compares the resulting requests by index, so an event
// added in the middle shifts the indexes of the checks after it.
TEST_F(BridgeOutEvents, EventsBecomeTheRequestsOfTheWindows) {
    TWCustomizationManager features;  // every client feature, chat on the portal
    StartBridge();
    const uint32_t registered = 1;
    Raise(TALVO_CLIENT_OUT_EVENT_SUBSCRIBING, registered);
    TalvoClientOutEventIncomingCall_ call{};
    TW_RECORD_PUT(call.caller, QString::fromUtf8("Zoë Caller"));
    call.directCall = false;
    Raise(TALVO_CLIENT_OUT_EVENT_INCOMING_CALL, call);
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_INCOMING_CALL);
    // Two numbers, width and height, sent as 8 bytes. The same array is raised twice, and a single
    // resize request is expected.
    const uint32_t size[2] = {640, 360};
    Raise(TALVO_CLIENT_OUT_EVENT_RESIZE, size);
    // The library repeats its size on every redraw: only a change is passed on.
    Raise(TALVO_CLIENT_OUT_EVENT_RESIZE, size);
    TalvoClientOutEventPointer_ pointer{};
    // The slots used are 1 for the button, 2 for x and 3 for y. Slot 0 stays zero, and the checks
    // below do not depend on it.
    pointer.values[1] = 2;
    pointer.values[2] = 120;
    pointer.values[3] = 45;
    Raise(TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN, pointer);
    // Sends the same record as the press, with button 2 still in it. The request for a move must
    // nevertheless report button 0.
    Raise(TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE, pointer);
    const uint32_t floating = 3;
    Raise(TALVO_CLIENT_OUT_EVENT_FLOATING_WINDOW, floating);
    const uint32_t controllable = 4;
    Raise(TALVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, controllable);
    TalvoClientOutEventClientVersionOnServer_ version{};
    version.result = 0;
    std::strcpy(version.version, "3.6.1");
    std::strcpy(version.downloadAddress, "https://downloads.test/talvo/3.6.1.deb");
    Raise(TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, version);
    // The version and address of the first event are still in the record. With a result other than
    // 0 the request must leave both empty, which the check of the failed update confirms.
    version.result = 7;
    Raise(TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, version);
    TalvoClientOutEventChat_ chat{};
    std::strcpy(chat.senderUri, "sip:zoe@portal.test");
    TW_RECORD_PUT(chat.senderName, QString::fromUtf8("Zoë"));
    TW_RECORD_PUT(chat.text, QString::fromUtf8("Grüße"));
    Raise(TALVO_CLIENT_OUT_EVENT_GROUP_CHAT, chat);
    Raise(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT, chat);
    // Twelve objects are due before the switch below: one each for the registration, the call, its
    // end, the resize, the floating window and the camera list, and two each for the mouse, the
    // version and the chat. Switching earlier could drop the first group message, if the bridge
    // had not handled it yet.
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    // Public chat switched off by the portal: the next group message is dropped.
    ASSERT_TRUE(QTest::qWaitFor([this] { return emitted_->Objects().size() == 12; }, kWaitMs));
    TWCustomizationManager::SetPublicChatEnabledForPortal(false);
    Raise(TALVO_CLIENT_OUT_EVENT_GROUP_CHAT, chat);
    // Raised after the group message, so once this one arrives as the thirteenth object the group
    // message has been handled and is known to be missing.
    Raise(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT, chat);

    const auto objects = WaitObjects(13);
    ASSERT_EQ(objects.size(), 13u);
    // The setting is static and not tied to the local manager object, so it is put back for the
    // tests that follow.
    TWCustomizationManager::SetPublicChatEnabledForPortal(true);
    const int types[] = {TW_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE, TW_REQUEST_TYPE_INCOMING_CALL,
                         TW_REQUEST_TYPE_INCOMING_CALL, TW_REQUEST_TYPE_FRAMEWORK_RESIZE,
                         TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT, TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT,
                         TW_REQUEST_TYPE_SHARE_FLOATING_EVENT, TW_REQUEST_TYPE_FECC, TW_REQUEST_TYPE_SOFTWARE_UPDATE,
                         TW_REQUEST_TYPE_SOFTWARE_UPDATE, TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE,
                         TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE, TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE};
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->GetRequestType(), types[i]) << i;
    }
    EXPECT_EQ(static_cast<TWRequestResponseBackendConnectivityStatusChange *>(objects[0])->connectivityStatus, 1);
    auto *incoming = static_cast<TWRequestResponseIncomingCall *>(objects[1]);
    EXPECT_EQ(incoming->callNotification, 1);
    EXPECT_EQ(incoming->callerName, QString::fromUtf8("Zoë Caller"));
    EXPECT_FALSE(incoming->directCall);
    // The same request type serves both ends of a call: 1 announces it and 2 takes it back.
    EXPECT_EQ(static_cast<TWRequestResponseIncomingCall *>(objects[2])->callNotification, 2);
    auto *resize = static_cast<TWRequestResponseFrameworkResize *>(objects[3]);
    EXPECT_EQ(resize->width, 640);
    EXPECT_EQ(resize->height, 360);
    const struct {
        int32_t kind, x, y, button;
    } mice[] = {{0, 120, 45, 2}, {2, 120, 45, 0}};
    for (size_t i = 0; i < std::size(mice); ++i) {
        auto *mouse = static_cast<TWRequestResponseVideoWidgetMouseEvent *>(objects[4 + i]);
        EXPECT_EQ(mouse->kind, mice[i].kind) << i;
        EXPECT_EQ(mouse->x, mice[i].x) << i;
        EXPECT_EQ(mouse->y, mice[i].y) << i;
        EXPECT_EQ(mouse->button, mice[i].button) << i;
    }
    auto *floatingEvent = static_cast<TWRequestResponseShareFloatingEvent *>(objects[6]);
    // The event's number 3 is passed on unchanged in floatingValue, while this field reduces it to
    // 1.
    EXPECT_EQ(floatingEvent->floating, 1);
    EXPECT_EQ(floatingEvent->floatingValue, 3);
    auto *fecc = static_cast<TWRequestResponseFecc *>(objects[7]);
    EXPECT_EQ(fecc->listMode, 0);
    EXPECT_EQ(fecc->value, 4);
    auto *update = static_cast<TWRequestResponseSoftwareUpdate *>(objects[8]);
    EXPECT_EQ(update->operation, 1);
    EXPECT_EQ(update->result, 0);
    EXPECT_EQ(update->version, "3.6.1");
    EXPECT_EQ(update->downloadUrl, "https://downloads.test/talvo/3.6.1.deb");
    // Despite its name the field holds just the host of the download address, without scheme,
    // folder or file.
    EXPECT_EQ(update->downloadPath, "downloads.test");
    auto *failed = static_cast<TWRequestResponseSoftwareUpdate *>(objects[9]);
    EXPECT_EQ(failed->result, 7);
    EXPECT_TRUE(failed->version.isEmpty());
    EXPECT_TRUE(failed->downloadUrl.isEmpty());
    auto *group = static_cast<TWRequestResponseGroupChatMessage *>(objects[10]);
    EXPECT_EQ(group->senderUri, "sip:zoe@portal.test");
    EXPECT_EQ(group->senderName, QString::fromUtf8("Zoë"));
    EXPECT_EQ(group->text, QString::fromUtf8("Grüße"));
    EXPECT_TRUE(group->incoming);
}

// Follows two conference ends to show that the reason for the first is forgotten before the
// second. The bridge remembers a hang-up by the other party until the conference is cleared.
TEST_F(BridgeOutEvents, AConferenceFormsBecomesActiveAndEndsOnce) {
    TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
    script.requests[TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO] = [](void *data, uint32_t length) {
        EXPECT_EQ(length, sizeof(TalvoClientRequestSessionDisplayInfo_));
        auto *session = static_cast<TalvoClientRequestSessionDisplayInfo_ *>(data);
        TW_RECORD_PUT(session->displayInfo, QString::fromUtf8("Zoë's Room"));
        return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
    };
    // Replaces the whole script, so the configuration and identifier handlers from SetUp do not
    // apply in this test.
    TalvoClientFakeSetScript(script);
    StartBridge();
    const uint32_t steps = 3;
    Raise(TALVO_CLIENT_OUT_EVENT_JOINING, steps);
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_JOIN_PROGRESS);
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    TalvoClientOutEventUserMessage_ hungUp{};
    // Type 39 says that the other party ended the call. It makes no conference signal itself but
    // turns the next end into Ended(1).
    hungUp.messageType = 39;
    Raise(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, hungUp);
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    // The next conference's end is not the other party's doing.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    std::shared_ptr<Emitted> emitted = emitted_;
    // Seven signals: forming, progressing and active, then an end and a camera clean-up for each
    // of the two cleared events.
    ASSERT_TRUE(QTest::qWaitFor([emitted] { return emitted->Conference().size() >= 7; }, kWaitMs));
    // The room's name in the third entry comes from the scripted session request, as the event
    // that makes the conference active is empty. The second end reads 0 because the remembered
    // hang-up was used up by the first.
    const std::vector<QString> expected = {"Forming(3)", "Progressing", QString::fromUtf8("Active(Zoë's Room,0)"),
                                           "Ended(1)",   "ClearFecc",   "Ended(0)",
                                           "ClearFecc"};
    EXPECT_EQ(emitted->Conference(), expected);
    // Each end stops a share of the user's own (sent after the clean-up's signal).
    EXPECT_TRUE(QTest::qWaitFor([] { return InEvents(TALVO_CLIENT_IN_EVENT_UNSHARE) == 2; }, kWaitMs));
    // The one leave answers the hang-up message. Neither of the two cleared events sends another.
    EXPECT_EQ(Leaves(), 1u);
}

// Sends one control request per row and checks three things: the answer, the refresh of the
// attendee list, and whether a portal request went out with the right content. Rows without an
// effect must still be answered and refreshed.
TEST_F(BridgeOutEvents, MeetingControlAsksThePortalForOneParticipantOfTheConference) {
    StartBridge();
    const struct {
        int32_t action;
        const char *participant;
        bool inConference;
        uint32_t soapType;  // 0: nothing asked of the portal
        TWResponseType_ response;
    } cases[] = {
        {0, "p-1", true, TW_KCSOAP_MUTE_PARTICIPANT_AUDIO, TW_RESPONSE_TYPE_SUCCESS},
        {1, "p-1", true, TW_KCSOAP_UNMUTE_PARTICIPANT_AUDIO, TW_RESPONSE_TYPE_SUCCESS},
        {2, "p-2", true, TW_KCSOAP_STOP_PARTICIPANT_VIDEO, TW_RESPONSE_TYPE_SUCCESS},
        {3, "p-2", true, TW_KCSOAP_START_PARTICIPANT_VIDEO, TW_RESPONSE_TYPE_SUCCESS},
        {4, "p-3", true, TW_KCSOAP_DROP_PARTICIPANT, TW_RESPONSE_TYPE_SUCCESS},
        {9, "p-3", true, 0, TWRequestResponseControlMeeting().GetResponse()},
        {0, "", true, 0, TW_RESPONSE_TYPE_FAILURE},
        {0, "p-1", false, 0, TW_RESPONSE_TYPE_FAILURE},
    };
    // A plain pointer for the lambda below, which then needs no access to the fixture.
    TWTalvoClientPlugIn *bridge = bridge_.get();
    size_t expectedObjects = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        SCOPED_TRACE(c.participant);
        // An empty identifier means that there is no conference. The last row uses it to get a
        // failure although action and participant are valid.
        bridge->SetCurrentConferenceSettings(c.inConference ? "conf-1" : "", "Room");
        // Earlier rows leave their portal requests in the fake's list, so the row is judged by how
        // much the list grows.
        const size_t soapBefore = InEvents(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP);
        // Created without an owner and handed over as a plain pointer. The test does not delete it
        // and does not touch it after posting.
        auto *request = new TWRequestResponseControlMeeting();
        request->action = c.action;
        request->participantId = c.participant;
        // Posted and not called directly, so that the request is handled on the bridge's thread.
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
        // A running total, because the gathered list is not emptied between rows: 2 after the
        // first row and 16 after the eighth.
        expectedObjects += 2;  // the answer, then the attendee list asked for again
        const auto objects = WaitObjects(expectedObjects);
        ASSERT_EQ(objects.size(), expectedObjects);
        ASSERT_EQ(objects[expectedObjects - 2]->GetRequestType(), TW_REQUEST_TYPE_CONTROL_MEETING);
        // For the unknown action 9 the expected value is that of a newly made request, which means
        // the bridge sends it back with its response untouched.
        EXPECT_EQ(objects[expectedObjects - 2]->GetResponse(), c.response);
        EXPECT_EQ(objects[expectedObjects - 1]->GetRequestType(), TW_REQUEST_TYPE_GET_ATTENDEE_LIST);
        std::vector<TalvoClientFakeRecord> soap;
        for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
            if (record.kind == TalvoClientFakeRecord::Event && record.code == TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP) {
                soap.push_back(record);
            }
        }
        // Grows by one where the row names a portal request and by none otherwise, so a refused
        // request that still went out would fail here.
        ASSERT_EQ(soap.size(), soapBefore + (c.soapType != 0 ? 1 : 0));
        if (c.soapType != 0) {
            ASSERT_EQ(soap.back().bytes.size(), sizeof(TWKCSoapParticipantRequest_));
            // Copied into a real record instead of casting the bytes, which avoids depending on
            // how the byte buffer is aligned.
            TWKCSoapParticipantRequest_ sent;
            std::memcpy(&sent, soap.back().bytes.data(), sizeof sent);
            EXPECT_EQ(sent.type, c.soapType);
            // The number itself is up to the bridge; the test just requires that it is not 0.
            EXPECT_NE(sent.requestId, 0u);
            EXPECT_EQ(TW_RECORD_GET(sent.conferenceId), "conf-1");
            EXPECT_EQ(TW_RECORD_GET(sent.participantId), c.participant);
        }
    }
}

// Two different events end in the same request type, told apart by kind: 0 recording, 1
// webcasting, 2 the number of participants.
TEST_F(BridgeOutEvents, RecordingWebcastingAndTheParticipantCountReachTheCallWindow) {
    StartBridge();
    const struct {
        uint32_t event;
        // The numbers do not match those of the request: 0 in the event means webcasting and
        // becomes kind 1, while 1 means recording and becomes kind 0. In the last row the same
        // word is the participant count, 7.
        uint32_t word;  // the record's first field
        bool on;
        int32_t kind;
        bool enabled;
        int32_t participants;
    } cases[] = {
        {TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, 0, true, 1, true, 0},   // webcasting on
        {TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, 1, true, 0, true, 0},   // recording on
        {TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, 1, false, 0, false, 0}, // recording off
        {TALVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, 7, false, 2, false, 7},
    };
    for (const auto &c : cases) {
        // One record type serves both events here, since the participant count is read from the
        // place where this record has its kind.
        TalvoClientOutEventConferenceInfoUpdate_ record{};
        record.kind = c.word;
        record.on = c.on;
        Raise(c.event, record);
    }
    const auto objects = WaitObjects(std::size(cases));
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t i = 0; i < objects.size(); ++i) {
        ASSERT_EQ(objects[i]->GetRequestType(), TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO) << i;
        auto *info = static_cast<TWRequestResponseUpdateConferenceInfo *>(objects[i]);
        EXPECT_EQ(info->kind, cases[i].kind) << i;
        EXPECT_EQ(info->enabled, cases[i].enabled) << i;
        EXPECT_EQ(info->participantCount, cases[i].participants) << i;
    }
    EXPECT_TRUE(TWFakeLogHas("TW <- TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Webcasting)"));
    EXPECT_TRUE(TWFakeLogHas("TW <- TALVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Recording)"));
}

// Five events become one request type, and the action number says which of them it was: 3 audio
// out, 4 audio in, 5 video, 6 and 7 audio in and video muted by the server.
TEST_F(BridgeOutEvents, MuteStatesReachTheCallWindowWithTheirKind) {
    StartBridge();
    const struct {
        uint32_t event;
        // Just the value 1 counts as muted. The row with 2 expects the value 0, so the byte is not
        // simply tested for being other than zero.
        uint8_t first;  // the record's first byte: 1 muted
        int32_t action, value;
    } cases[] = {
        {TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, 1, 4, 1},        {TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, 0, 3, 0},
        {TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO, 1, 5, 1},           {TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, 2, 6, 0},
        {TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, 1, 7, 1},
    };
    for (const auto &c : cases) {
        TalvoClientOutEventMute_ record{};
        // Writes the raw byte past the field's own type, so that 2 arrives in the record as 2.
        std::memcpy(&record, &c.first, 1);
        Raise(c.event, record);
    }
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO);  // no state at all: dropped
    const auto objects = WaitObjects(std::size(cases));
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t i = 0; i < objects.size(); ++i) {
        ASSERT_EQ(objects[i]->GetRequestType(), TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE) << i;
        auto *mute = static_cast<TWRequestResponseSetVolumeOrMute *>(objects[i]);
        EXPECT_EQ(mute->action, cases[i].action) << i;
        EXPECT_EQ(mute->value, cases[i].value) << i;
        // These requests start in the bridge and are not answers, yet they must carry a success
        // response.
        EXPECT_EQ(mute->GetResponse(), TW_RESPONSE_TYPE_SUCCESS) << i;
    }
    // A dropped event produces no object to wait for, so its log line is the sign that it was
    // handled.
    EXPECT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas("Out-event 1502 dropped: 0 bytes, 1 expected"); }, kWaitMs));
}

// Runs each message type on its own and waits for its effects before the next, so that an
// unexpected object or leave shows up in the row that caused it.
TEST_F(BridgeOutEvents, UserMessagesAsATable) {
    StartBridge();
    const struct {
        int32_t type;
        int requestType;  // 0: nothing reaches the windows
        // Which field this is compared with depends on the request type. For rows that produce no
        // request it is 0 and not looked at.
        int32_t detail;   // the user-message kind, or the incoming call's end reason
        bool leaves;      // the library is told to leave the conference
        const char *line;
    } cases[] = {
        {34, TW_REQUEST_TYPE_USER_MESSAGE, TWUserMessageDefs::VideoInternalError0, false, "Video internal error"},
        {35, TW_REQUEST_TYPE_USER_MESSAGE, TWUserMessageDefs::VideoInternalError1, false, "Video internal error"},
        {101, TW_REQUEST_TYPE_USER_MESSAGE, TWUserMessageDefs::BadStunServer, false, "BAD_STUN_SERVER"},
        {102, TW_REQUEST_TYPE_USER_MESSAGE, TWUserMessageDefs::NoNetworkInterfaces, false, "NO_NW_INTERFACES"},
        {103, TW_REQUEST_TYPE_USER_MESSAGE, TWUserMessageDefs::FailedOpenMediaConnection, false, "MEDIA_CONNECTION"},
        {46, TW_REQUEST_TYPE_INCOMING_CALL, 3, false, "TW <- called cancelled"},
        {83, TW_REQUEST_TYPE_INCOMING_CALL, 4, false, "TW <- incoming call timed out"},
        {39, 0, 0, true, "Other party has ended the call"},
        {78, 0, 0, true, "disconnected from conference, or lost server connection"},
        {555, 0, 0, false, "TW <- unprocessed USER_MESSAGE type: 555"},
    };
    // Both totals run across the whole table, because neither the gathered objects nor the fake's
    // records are cleared between rows.
    size_t expectedObjects = 0;
    size_t expectedLeaves = 0;
    for (const auto &c : cases) {
        TalvoClientOutEventUserMessage_ message{};
        message.messageType = static_cast<uint32_t>(c.type);
        Raise(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, message);
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        expectedObjects += c.requestType != 0 ? 1 : 0;
        // Goes to 1 with type 39 and to 2 with type 78. The other rows must leave it as it is.
        expectedLeaves += c.leaves ? 1 : 0;
        // The log line is the one effect that the rows have in common, so it tells when a message
        // without request or leave has been handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return TWFakeLogHas(c.line); }, kWaitMs)) << c.type;
        const auto objects = WaitObjects(expectedObjects);
        ASSERT_EQ(objects.size(), expectedObjects) << c.type;
        if (c.requestType == TW_REQUEST_TYPE_USER_MESSAGE) {
            EXPECT_EQ(static_cast<TWRequestResponseUserMessage *>(objects.back())->kind, c.detail) << c.type;
        } else if (c.requestType == TW_REQUEST_TYPE_INCOMING_CALL) {
            EXPECT_EQ(static_cast<TWRequestResponseIncomingCall *>(objects.back())->endReason, c.detail) << c.type;
        }
        // The leave is sent after the line is logged.
        EXPECT_TRUE(QTest::qWaitFor([expectedLeaves] { return Leaves() == expectedLeaves; }, kWaitMs)) << c.type;
    }
}

// Raises camera, pin and lecture events in one run and compares the whole sequence that reaches
// the windows. Events that must have no effect are mixed in, so a surplus object changes the count
// or the order.
TEST_F(BridgeOutEvents, CameraControlPinsAndLectureNoticesReachTheCallWindow) {
    TWCustomizationManager features;  // every client feature, chat on the portal
    StartBridge();
    using namespace TWRequestResponseLectureDefs;
    TalvoClientOutEventControlCamera_ camera{};
    std::strcpy(camera.uri, "scip:ana@portal.test");
    // The command does not appear in the request: the first expected row carries the participant
    // and the value 0.
    camera.command = 6;
    Raise(TALVO_CLIENT_OUT_EVENT_CONTROL_CAMERA, camera);
    // Three reasons go in but two notices come out, the second of them marked as hidden with the
    // value 1.
    for (uint32_t reason : {0u, 1u, 2u}) {
        TalvoClientOutEventFeccStatusUpdate_ status{};
        status.reason = reason;
        std::strcpy(status.uri, "scip:bo@portal.test");
        Raise(TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, status);
    }
    // The value of a pin request is 1 for mode 1 and 0 for modes 2 and 3. The response follows the
    // byte: 0 is a failure, while both 1 and 7 are a success.
    const std::pair<uint32_t, uint8_t> pins[] = {{1, 1}, {2, 0}, {3, 7}};  // video mode, success byte
    for (const auto &[mode, success] : pins) {
        TalvoClientOutEventSetParticipantVideoModeDone_ done{};
        std::strcpy(done.uri, "scip:cy@portal.test");
        done.videoMode = mode;
        // Writes the byte at the member's offset, because assigning 7 through a bool would store 1
        // and the test would lose the odd value.
        std::memcpy(reinterpret_cast<char *>(&done) + offsetof(TalvoClientOutEventSetParticipantVideoModeDone_, success),
                    &success, 1);
        Raise(TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, done);
    }
    // Starts from a zeroed record on each call, so an empty text means no presenter and nothing is
    // left over from the call before.
    const auto presenter = [this](const char *text) {
        TalvoClientOutEventLectureModePresenter_ record{};
        std::strcpy(record.presenter, text);
        Raise(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, record);
    };
    // Listening and stopping are followed by a refresh of the attendee list, being allowed to
    // speak is not. That is why the expected list has two refreshes for three stage notices.
    Raise(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, uint32_t{3});   // listen, as stage 0
    Raise(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, uint32_t{2});   // allowed to speak
    Raise(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, uint32_t{7});   // unknown: nothing
    presenter("scip:me@portal.test;tag=1");                         // this endpoint: nothing
    presenter("scip:ana@portal.test");
    presenter("");
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED);
    Raise(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, uint32_t{10});  // stop

    // What reaches the windows, in order: (type, participant or text, value, response).
    struct Seen {
        int type;
        QString who;
        int value;
        int response;
        // Compares the four parts that the table lists. The class of the object is not among them
        // and is checked separately below.
        bool operator==(const Seen &o) const {
            return type == o.type && who == o.who && value == o.value && response == o.response;
        }
    };
    const std::vector<Seen> expected = {
        {TW_REQUEST_TYPE_ATTENDEE_FECC, "scip:ana@portal.test", 0, 0},
        {TW_REQUEST_TYPE_ATTENDEE_CONNECTION, "scip:bo@portal.test", 0, 0},
        {TW_REQUEST_TYPE_ATTENDEE_CONNECTION, "scip:bo@portal.test", 1, 0},  // hidden
        {TW_REQUEST_TYPE_PIN, "scip:cy@portal.test", 1, TW_RESPONSE_TYPE_SUCCESS},
        {TW_REQUEST_TYPE_PIN, "scip:cy@portal.test", 0, TW_RESPONSE_TYPE_FAILURE},
        {TW_REQUEST_TYPE_PIN, "scip:cy@portal.test", 0, TW_RESPONSE_TYPE_SUCCESS},
        {TW_REQUEST_TYPE_LECTURE, "", Listen, 0},
        {TW_REQUEST_TYPE_GET_ATTENDEE_LIST, "", 0, TW_RESPONSE_TYPE_FAILURE},  // the refresh (its handler is still to come)
        {TW_REQUEST_TYPE_LECTURE, "", AllowedToSpeak, 0},
        {TW_REQUEST_TYPE_LECTURE, "scip:ana@portal.test", PresenterChanged, 0},
        {TW_REQUEST_TYPE_LECTURE, "", PresenterChanged, 0},
        {TW_REQUEST_TYPE_LECTURE, "", HandCleared, 0},
        {TW_REQUEST_TYPE_LECTURE, "", Stop, 0},
        {TW_REQUEST_TYPE_GET_ATTENDEE_LIST, "", 0, TW_RESPONSE_TYPE_FAILURE},
    };
    const auto objects = WaitObjects(expected.size());
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    std::vector<Seen> seen;
    // Reads the list again after the library has gone idle, so an object that came in behind the
    // fourteenth is counted too.
    for (TWRequestResponse *object : WaitObjects(expected.size())) {
        Seen s{object->GetRequestType(), QString(), 0, object->GetResponse()};
        // Sorts by class, as camera, connection and pin requests share a base that holds
        // participant and value. An object that fits neither cast, such as the attendee refresh,
        // keeps the empty text and 0.
        if (auto *data = qobject_cast<TWRequestResponseAttendeeData *>(object)) {
            s.who = data->participant;
            s.value = data->value;
        } else if (auto *lecture = qobject_cast<TWRequestResponseLecture *>(object)) {
            s.who = lecture->text;
            s.value = lecture->notification;
        }
        seen.push_back(s);
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i] == expected[i]) << i << ": type " << seen[i].type << " " << seen[i].who.toStdString()
                                            << " value " << seen[i].value << " response " << seen[i].response;
    }
    // The hidden notice has the same type number as the one before it, so its class is what tells
    // the two apart.
    EXPECT_TRUE(qobject_cast<TWRequestResponseAttendeeHide *>(objects[2]) != nullptr);
    EXPECT_TRUE(TWFakeLogHas("Lecture mode :  I am the  presenter"));
    EXPECT_TRUE(TWFakeLogHas("..... TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STOP "));
    // Stopped: a private chat reaches the call window again.
    TalvoClientOutEventChat_ chat{};
    std::strcpy(chat.senderUri, "scip:ana@portal.test");
    std::strcpy(chat.text, "hello");
    Raise(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT, chat);
    // One more than the fourteen before. A private message gets through again because the stop
    // ended the lecture, while the next test shows it being dropped during one.
    const auto after = WaitObjects(expected.size() + 1);
    ASSERT_EQ(after.size(), expected.size() + 1);
    EXPECT_EQ(after.back()->GetRequestType(), TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE);
}

TEST_F(BridgeOutEvents, APrivateChatDuringALectureIsDropped) {
    TWCustomizationManager features;  // every client feature, chat on the portal
    StartBridge();
    // Stage 0 puts the bridge into listening, which also yields the first two of the three
    // expected objects: the notice and the attendee refresh.
    Raise(TALVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, uint32_t{0});
    TalvoClientOutEventChat_ chat{};
    std::strcpy(chat.senderUri, "scip:ana@portal.test");
    std::strcpy(chat.text, "psst");
    Raise(TALVO_CLIENT_OUT_EVENT_PRIVATE_CHAT, chat);
    // Raised after the private message, so its arrival shows that the private one was already
    // handled and dropped. It also shows that a lecture does not hold back group chat.
    Raise(TALVO_CLIENT_OUT_EVENT_GROUP_CHAT, chat);
    // The listen notice, the attendee refresh and the group chat only.
    const auto objects = WaitObjects(3);
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    // Asks again after the library went idle, to notice an object that came in later than the
    // third.
    ASSERT_EQ(WaitObjects(3).size(), 3u);
    EXPECT_EQ(objects[0]->GetRequestType(), TW_REQUEST_TYPE_LECTURE);
    EXPECT_EQ(objects[1]->GetRequestType(), TW_REQUEST_TYPE_GET_ATTENDEE_LIST);
    EXPECT_EQ(objects[2]->GetRequestType(), TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE);
}

// After the exit event the bridge must pass on one quit request and ignore what the library still
// sends. The missing effect is shown by a count that stays at 1 and a log line that does not
// appear.
TEST_F(BridgeOutEvents, TheLibrarysExitLetsTheQuitProceedOnceAndLaterEventsAreDropped) {
    StartBridge();
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_APP_EXIT);
    const auto objects = WaitObjects(1);
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_EQ(objects[0]->GetRequestType(), TW_REQUEST_TYPE_QUIT);
    EXPECT_EQ(static_cast<TWRequestResponseQuit *>(objects[0])->quitKind, TWRequestResponseQuitDefs::ProceedWithShutdown);
    EXPECT_TRUE(TWFakeLogHas("going to inform fe to continue with shutdown"));
    // No quit of the user's own waits for the library's end: only the line.
    RaiseEmpty(TALVO_CLIENT_OUT_EVENT_END_PROCESSING);
    // An array object instead of a plain array because it can be written in place. It still sends
    // the 8 bytes of a complete resize event, so the event is not dropped for its size.
    Raise(TALVO_CLIENT_OUT_EVENT_RESIZE, std::array<uint32_t, 2>{640, 480});
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return TWFakeLogHas("TALVO_CLIENT_OUT_EVENT_END_PROCESSING received during shutdown time"); }, kWaitMs));
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    // Everything the library raised has reached the bridge's queue: once a
    // call posted after it ran, the events were handled.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared with the posted call, so it still exists if the call runs after the test
    // has stopped waiting.
    TWHandoffPost(bridge_.get(), [done] { *done = true; });
    ASSERT_TRUE(QTest::qWaitFor([done] { return done->load(); }, kWaitMs));
    EXPECT_EQ(emitted_->Objects().size(), 1u);
    // This line would show that the resize had been handled. The size 640 by 480 is not used
    // elsewhere in this suite.
    EXPECT_FALSE(TWFakeLogHas("Resized (640, 480)"));
}

// The room key has to reach the prompt complete, since joining needs it, and yet must not appear
// in the log line written for the event.
TEST_F(BridgeOutEvents, ARoomLinkFromTheBrowserIsOfferedAndItsKeyStaysOutOfTheLog) {
    StartBridge();
    const struct {
        // Just 1 marks a client link. The row with 2 expects false, so a value other than zero is
        // not enough.
        uint8_t flag;
        bool clientLink;
    } cases[] = {{1, true}, {0, false}, {2, false}};
    for (const auto &c : cases) {
        TalvoClientPrivateOutEventGuestConferenceBeginPrompt_ record{};
        // Copies the flag as a raw byte, which lets the 2 arrive unchanged.
        std::memcpy(&record, &c.flag, 1);
        std::strcpy(record.portal, "https://portal.test");
        std::strcpy(record.roomKey, "Zk3xRoomKey9");
        Raise(TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT, record);
    }
    const auto objects = WaitObjects(std::size(cases));
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t i = 0; i < objects.size(); ++i) {
        ASSERT_EQ(objects[i]->GetRequestType(), TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION) << i;
        auto *prompt = static_cast<TWRequestResponsePromptForRoomLink *>(objects[i]);
        EXPECT_EQ(prompt->portalAddress, "https://portal.test") << i;
        EXPECT_EQ(prompt->roomKey, "Zk3xRoomKey9") << i;
        EXPECT_EQ(prompt->clientLink, cases[i].clientLink) << i;
        // The request must carry a valid time stamp although the bridge made it itself and no
        // window asked for it.
        EXPECT_TRUE(prompt->GetResponseTimeStamp().isValid()) << i;
    }
    EXPECT_TRUE(TWFakeLogHas("TW <- TALVO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT"));
    // Checked after the three prompts have arrived and the event's own log line has been found, so
    // the logging for this event has taken place by then.
    EXPECT_FALSE(TWFakeLogHas("Zk3xRoomKey9"));
}

}  // namespace
