/*
 * Builds and takes apart the block behind the call window: a resource monitor, a capturer, a
 * renderer and, during a call, a participant. StartFramework builds it under frameworkBuildMutex,
 * and a worker thread can run that and report its end through the event queue. CreateKelAppObj
 * publishes the block under frameworkMutex and later sets appObjectsReady, which several functions
 * test before reaching into it. DestroyKelAppObj detaches the participant, withdraws the block and
 * then destructs its parts. The remaining code applies monitor choices, turns processor load into
 * alarms and keeps the audio debug dialog on the current devices.
 */
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "Kel/AppFramework/KelAppRenderer2dLayoutOptions.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Ui/Qt/KelAudioDebugDialog.h"
#include "Kel/Utils/KelRectangle.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicConference.h"
#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"
#include "Products/Client/ClientLib/Logic/AppLogicFont.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"
#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"

namespace {

constexpr KelUint32 kAspectWidth = 16;
constexpr KelUint32 kAspectHeight = 9;
constexpr KelUint64 kMaxPixelRate = 1920ull * 1080ull * 40ull;
constexpr KelUint kEncodingCpuPercent = 55;

// A room system's monitor choice on a block's renderer: full screen on
// the chosen monitors, or the call window again when none are chosen.
void FrameworkApplyMonitors(AppLogic_ *logic, AppFramework_ *block, bool offWithoutChoice) {
    bool chosen;
    KelUint32 count;
    KelUint32 monitors[sizeof logic->monitors / sizeof logic->monitors[0]];
    {
        // The choice is copied so that the mutex is free again before the renderer is called.
        // SetMonitors comes here holding frameworkMutex, so monitorsMutex is the inner of the two
        // and must not be held while waiting for the other.
        std::lock_guard<std::mutex> lock(logic->monitorsMutex);
        chosen = logic->monitorsChosen;
        count = logic->monitorCount;
        memcpy(monitors, logic->monitors, sizeof monitors);
    }
    const KelInt app = AppLogicCategory();
    if (chosen) {
        // The result is the number of screens in use. Zero means failure and returns early, so the
        // event at the end is sent only after full screen was switched on or off.
        const KelUint32 screens = KelAppRendererEnableFullScreen(&block->renderer, count, monitors);
        if (screens == 0) {
            KEL_LOG_WARNING(app, "%s", "Full screen on the chosen monitors failed");
            return;
        }
        KEL_LOG_INFO(app, "Full screen on %u monitors", static_cast<unsigned>(screens));
    } else if (offWithoutChoice) {
        KelAppRendererDisableFullScreen(&block->renderer);
        KEL_LOG_INFO(app, "%s", "Full screen off");
    } else {
        // Nothing chosen and no request to switch off: the window stays as it was built and no
        // event is sent.
        return;
    }
    const KelUint32 applied = 1;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_MONITORS_SET, &applied, sizeof applied);
}

// A failed step: logged, told to the user, nothing of the block left.
KelBool FrameworkFailed(AppLogic_ *logic, const char *text, KelUint32 message) {
    // Frees nothing itself, so callers undo their partial work before they call it. It returns
    // false so that they can pass the result straight on.
    KEL_LOG_ERROR(AppLogicCategory(), "%s", text);
    AppLogicSendUserMessage(logic, message);
    return false;
}

// Read when a block is built and again when its participant goes, so a changed setting takes
// effect with the next participant.
KelBool SecuredSetting(AppLogic_ *) { return AppConfigurationGetEmcpSecured(&appConfig) != 0; }

}  // namespace

// Width and height are differences of edges: left 100 and right 1380 give 1280. The subtraction is
// done in 64 bits so that a negative left edge cannot wrap it. Each side falls back on its own: no
// width but a height of 500 gives 640 by 500.
void AppLogicVideoWindowSize(AppLogic_ *logic, KelInt32 *width, KelInt32 *height) {
    TalvoClientVideoRectangle r;
    {
        std::lock_guard<std::mutex> lock(logic->videoRectMutex);
        r = logic->videoRect;
    }
    // The rectangle holds its edges: right in width, bottom in height.
    const KelInt64 w = KelInt64{r.width} - r.left;
    const KelInt64 h = KelInt64{r.height} - r.top;
    // An empty rectangle (the window is not placed yet) gets a small 16:9 window.
    *width = w > 0 && w <= INT32_MAX ? static_cast<KelInt32>(w) : 640;
    *height = h > 0 && h <= INT32_MAX ? static_cast<KelInt32>(h) : 360;
}

// Replaces any existing block. The parts are built in the order of their dependencies, and each
// failure destructs those already built, newest first, before returning false. A failed build
// leaves no block behind, because the pointer is published only after the renderer exists.
KelBool CreateKelAppObj(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    DestroyKelAppObj(logic);
    // The library is initialized once and stays so across rebuilds, even when a later step fails.
    // AppLogicFrameworkStop pairs it with the uninitialize call.
    if (!logic->frameworkInitialized) {
        if (!KelAppFrameworkInitialize()) {
            return FrameworkFailed(logic, "KelAppFrameworkInitialize() returned error!", 33);
        }
        logic->frameworkInitialized = true;
    }
    KelAppRenderer2dLayoutOptions options;
    if (KelAppRenderer2dLayoutOptionsConstruct(&options, kAspectWidth, kAspectHeight, 30, 0, true, true, true) ==
        nullptr) {
        return FrameworkFailed(logic, "KelAppRenderer2dLayoutOptionsConstruct() returned error!", 33);
    }
    void *memory = KelAllocatorAllocate(logic->allocator, sizeof(AppFramework_));
    if (memory == nullptr) {
        KelAppRenderer2dLayoutOptionsDestruct(&options);
        return FrameworkFailed(logic, "could not allocate KelApp object!", 33);
    }
    // The allocator returns raw memory, so the object is constructed in place. For the same reason
    // its destructor is called by hand before the memory goes back.
    auto *block = new (memory) AppFramework_{};
    block->participant = nullptr;
    // DestroyKelAppParticipant puts the same values back, so a block without a participant looks
    // the same whether it is new or has been used.
    block->maxSendRate = -1;
    block->maxRecvRate = -1;
    // Covers the block object and its memory only. The monitor and the capturer have their own
    // Destruct calls, which must come before this one because both live inside the block.
    auto release = [&] {
        block->~AppFramework_();
        KelAllocatorDeallocate(logic->allocator, block, sizeof *block);
    };
    // Comes before the capturer and the renderer because both are given a pointer to it. It is
    // therefore also the last of the three to be destructed.
    if (KelResourceMonitorConstruct(&block->monitor) == nullptr) {
        release();
        KelAppRenderer2dLayoutOptionsDestruct(&options);
        return FrameworkFailed(logic, "KelResourceMonitorConstruct() returned error!", 33);
    }
    block->secured = SecuredSetting(logic);
    // The new capturer starts with no device marked as selected, whatever the previous block had
    // in use. The speaker's flag is reset the same way before the renderer is built.
    logic->cameraSelected = false;
    logic->microphoneSelected = false;
    logic->videoPreference = AppConfigurationGetVideoPreferences(&appConfig);
    KelResourceMonitorSetEncodingCpuPct(&block->monitor, kEncodingCpuPercent);
    if (KelAppCapturerConstruct(&block->capturer, kAspectWidth, kAspectHeight, kMaxPixelRate, nullptr, false,
                                &block->monitor, CaptureInfo, nullptr, logic, logic->allocator) == nullptr) {
        KelResourceMonitorDestruct(&block->monitor);
        release();
        KelAppRenderer2dLayoutOptionsDestruct(&options);
        return FrameworkFailed(logic, "KelAppCapturerConstruct() returned error!", 33);
    }
    KelAppCapturerSetMaxAudioEnergy_(&block->capturer, AppConfigurationGetAudioCaptureEnergy(&appConfig));
    KelAppCapturerRegisterEncoderConfigCallback_(&block->capturer, EncoderCallback);
    logic->speakerSelected = false;
    const KelUint32 tiles = GetNumberOfTiles(logic);
    KelInt32 width = 0, height = 0;
    AppLogicVideoWindowSize(logic, &width, &height);
    void *parent;
    {
        // The user interface replaces its window under this mutex.
        std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
        // Read once into a local. It decides which constructor is used and is recorded in the
        // block, so both refer to the same window even if the user interface sets another one
        // meanwhile.
        parent = logic->parentWindow;
    }
    if (parent != nullptr) {
        // Inside the user interface's window at the video rectangle's corner
        // (an unplaced rectangle gets the small window's size).
        TalvoClientVideoRectangle r;
        {
            std::lock_guard<std::mutex> lock(logic->videoRectMutex);
            r = logic->videoRect;
        }
        KEL_LOG_DEBUG(app, "layoutRect: l = %d t = %d r = %u b = %u", static_cast<int>(r.left), static_cast<int>(r.top),
                      static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
        KelRectangle rect;
        // The constructor wants two corners. With left 100, top 50 and a size of 640 by 360 the
        // second corner is 740, 410. Adding the computed size also gives a usable rectangle when
        // the stored one is empty.
        KelRectangleConstructMinAndMax(&rect, r.left, r.top, r.left + width, r.top + height);
        if (KelAppRendererConstructChild(&block->renderer, parent, &rect, &options, tiles, static_cast<KelInt32>(tiles),
                                         &block->monitor, RenderInfo, nullptr, logic, logic->allocator) == nullptr) {
            // The capturer points at the monitor, so it goes first; the block's memory goes after
            // both.
            KelAppCapturerDestruct(&block->capturer);
            KelResourceMonitorDestruct(&block->monitor);
            release();
            KelAppRenderer2dLayoutOptionsDestruct(&options);
            return FrameworkFailed(logic, "KelAppRendererConstructChild() returned error!", 42);
        }
    } else {
        KEL_LOG_DEBUG(app, "%s", "about to call KelAppRendererConstruct()");
        if (KelAppRendererConstruct(&block->renderer, width, height, &options, tiles, static_cast<KelInt32>(tiles),
                                    &block->monitor, RenderInfo, nullptr, logic, logic->allocator) == nullptr) {
            KelAppCapturerDestruct(&block->capturer);
            KelResourceMonitorDestruct(&block->monitor);
            release();
            KelAppRenderer2dLayoutOptionsDestruct(&options);
            return FrameworkFailed(logic, "KelAppRendererConstruct() returned error!", 42);
        }
    }
    // Remembers the window the renderer was really built on, null for a window of its own.
    // AppLogicFrameworkWindowChanged compares it with the current parentWindow to find out that
    // the block is outdated.
    block->window = parent;
    // A machine of a Core i7 kind with four processors or more draws more ahead.
    if (KelResourceMonitorGetCoreI7(&block->monitor) && KelResourceMonitorGetNumProcessors(&block->monitor) >= 4) {
        KEL_LOG_INFO(app, "%s", "Found high end system");
        KelAppRendererSetHighEndSystem_(&block->renderer, true);
        KelAppRendererSetWindowBufferLimit_(&block->renderer, 5);
    }
    KelAppRendererReset(&block->renderer);
    // A font chosen before this block existed is applied now. The logic stays its owner, and
    // AppLogicFrameworkStop frees it only after the block is gone.
    if (logic->systemFont != nullptr) {
        KelAppRendererSetSystemFont(&block->renderer, static_cast<const KelFont *>(logic->systemFont));
    }
    // The monitoring switches the user interface chose before this block.
    KelAppRendererControlResourceMonitoring(&block->renderer, logic->cpuResourceMonitoring.load(),
                                            logic->rxBandwidthResourceMonitoring.load());
    {
        // The label and camera steps below find the block through the logic rather than through a
        // parameter, so it has to be published before them.
        std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
        logic->appObjects = block;
    }
    AppLogicRegisterShareEvents(logic, &block->renderer);
    KelAppRendererRegisterParticipantAddedCallback(&block->renderer, ParticipantAdded);
    KelAppRendererRegisterParticipantRemovedCallback(&block->renderer, ParticipantRemoved);
    KelAppRendererRegisterParticipantRemoteSourceAddCallback(&block->renderer, ParticipantRemoteSourceAddEvent);
    KelAppRendererRegisterParticipantRemoteSourceRemovedCallback(&block->renderer,
                                                                 ParticipantRemoteSourceRemovedEvent);
    KelAppRendererRegisterSnapResizeCallback(&block->renderer, SnapResize);
    KelAppRendererRegisterEventCallback(&block->renderer, WindowEvent);
    KelAppRendererRegisterCpuUsageChangeCallback(&block->renderer, OnCpuUsageChangeEvent);
    KelAppRendererEnableLabels(&block->renderer, AppConfigurationGetShowConfParticipantName(&appConfig) != 0);
    static const KelUint8 kBlack[3] = {0, 0, 0};
    KelAppRendererSetBackgroundColor(&block->renderer, kBlack);
    // Raised only after the callbacks, the label switch and the background are set, so functions
    // that test the flag do not meet a renderer without them.
    logic->appObjectsReady = true;
    // The self view's label the user interface set before this block.
    char label[sizeof logic->overlayLabel];
    bool labelSet;
    {
        // Copied out so that callTextMutex is released before AppLogicSetOverlayLabelInfo takes
        // frameworkMutex; the two are not held together here.
        std::lock_guard<std::mutex> lock(logic->callTextMutex);
        labelSet = logic->overlayLabelSet;
        memcpy(label, logic->overlayLabel, sizeof label);
    }
    // Ends the copy even if the stored text fills the whole array, as the label is passed on as a
    // C string.
    label[sizeof label - 1] = '\0';
    if (labelSet) {
        AppLogicSetOverlayLabelInfo(logic, label);
    }
    // Also true when no device operations are registered, since the selection then reports no
    // device. The result is kept and announced only at the end, when the window is fully set up.
    const bool noCamera = AppFrameworkSelectCamera(logic) == kAppFrameworkNoDevice;
    // A room system's window shows the background the user interface gave
    // before this block from the start.
    if (logic->roomSystem) {
        AppLogicConferenceRoomFrameworkBuilt(logic);
        // False leaves a new window alone when no monitors were chosen; there is no full screen to
        // switch off yet.
        FrameworkApplyMonitors(logic, block, false);
    }
    // A new call window starts from the automatic layout.
    AppConfigurationDisablePreferredLayout(&appConfig);
    // Without a camera the user interface offers the device choice.
    if (noCamera) {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    }
    // The layout options are a local helper for building the renderer. Every exit after their
    // construction has to destruct them, this successful one included.
    KelAppRenderer2dLayoutOptionsDestruct(&options);
    return true;
}

// The wish is stored first, so it is kept even when there is no block to apply it to. Enabling and
// disabling end in the same registration call, which gets no switch of its own, so the flag must
// be set before it.
void EnableShareEvents(AppLogic_ *logic, KelBool enable) {
    logic->shareEventsSuppressed = !enable;
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (block == nullptr) {
        KEL_LOG_DEBUG(AppLogicCategory(), "%s", enable ? "Cannot enable Share Events!" : "Cannot disable Share Events!");
        return;
    }
    AppLogicRegisterShareEvents(logic, &block->renderer);
}

// Does nothing without a block, so CreateKelAppObj and AppLogicFrameworkStop can call it without
// checking.
void DestroyKelAppObj(AppLogic_ *logic) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return;
    }
    KEL_LOG_INFO(AppLogicCategory(), "%s", "Destroying AppFramework object");
    // Requests that reach into the block from the user interface's thread
    // hold this mutex: none is inside it while it is taken apart.
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    logic->videoEncoder = nullptr;
    // Must run while the block is still published: it looks the block up through the logic and
    // would return at once after the next line. It takes frameworkMutex again, which works because
    // the mutex is recursive.
    DestroyKelAppParticipant(logic);
    logic->appObjects = nullptr;
    // Cleared before the dialog is updated. The dialog's helper tests this flag and then hands
    // over null devices, so the dialog lets go of the speaker and the microphone before they are
    // destructed.
    logic->appObjectsReady = false;
    // The dialog reads the renderer's speaker and the capturer's microphone.
    AppLogicAudioDebugDialogFollowDevices(logic);
    KelAppRendererDestruct(&block->renderer);
    KelAppCapturerDestruct(&block->capturer);
    // Last of the three, as the renderer and the capturer were both built with a pointer to it.
    KelResourceMonitorDestruct(&block->monitor);
    block->~AppFramework_();
    KelAllocatorDeallocate(logic->allocator, block, sizeof *block);
}

// Only removes an outdated block and builds nothing; the next build picks up the new window. Idle,
// answering and calling (states 0, 1 and 3) allow it, while from accepted (4) onward the block is
// kept.
void AppLogicFrameworkWindowChanged(AppLogic_ *logic) {
    // A build on the worker ends with its own event; a call keeps its window.
    if (logic->startFwThread != nullptr || logic->state.load() > APP_STATE_CALLING) {
        return;
    }
    AppFramework_ *block = AppFrameworkOf(logic);
    void *window;
    {
        std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
        window = logic->parentWindow;
    }
    if (block != nullptr && block->window != window) {
        KEL_LOG_INFO(AppLogicCategory(), "Using the updated GUI Window handle %p", window);
        DestroyKelAppObj(logic);
    }
}

// Null means that no monitors are chosen and brings the call window back. The choice is stored
// even without a block, and CreateKelAppObj applies it to the next one.
void SetMonitors(AppLogic_ *logic, const TalvoClientPrivateInEventSetMonitors_ *monitors) {
    if (!logic->roomSystem) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Monitors are chosen on a room system only");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(logic->monitorsMutex);
        logic->monitorsChosen = monitors != nullptr;
        const KelUint32 most = sizeof logic->monitors / sizeof logic->monitors[0];
        // The count comes from the caller, so it is cut to the array's size before it sets the
        // length of the copy below. Clearing the whole array first leaves no monitors from an
        // earlier, longer choice.
        logic->monitorCount = monitors != nullptr ? std::min(monitors->count, most) : 0;
        memset(logic->monitors, 0, sizeof logic->monitors);
        if (monitors != nullptr) {
            memcpy(logic->monitors, monitors->monitors, logic->monitorCount * sizeof logic->monitors[0]);
        }
    }
    // Taken only after monitorsMutex was released above. It keeps the block from being taken apart
    // while the renderer changes its screens.
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (block != nullptr) {
        // True makes an empty choice switch full screen off, unlike the call made while a block is
        // being built.
        FrameworkApplyMonitors(logic, block, true);
    }
}

// Changes the renderer only and stores nothing. Without a block the call has no effect;
// CreateKelAppObj applies the label stored in the logic when it builds one.
void AppLogicSetOverlayLabelInfo(AppLogic_ *logic, const char *text) {
    static const KelUint8 kText[3] = {250, 250, 250};
    static const KelUint8 kBack[3] = {50, 50, 50};
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block != nullptr) {
        KelAppRendererSetOverlayLabels(&block->renderer, text, kText, kBack);
    }
}

void StartFramework(AppLogic_ *logic) {
    {
        // A block a join has built is its call's: it is kept.
        std::lock_guard<std::mutex> build(logic->frameworkBuildMutex);
        // The test and the build share one hold of the mutex, so two threads coming through here
        // cannot both find no block and build twice. A failed build has already told the user
        // through FrameworkFailed, so only a log line is added.
        if (logic->appObjects == nullptr && !CreateKelAppObj(logic)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "CreateKelAppObj() returned error!");
            return;
        }
    }
    // Reached both after a fresh build and when a block was already there, so a room system gets
    // the event in either case. It is sent after the build mutex is released.
    if (logic->roomSystem) {
        AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED, nullptr, 0);
    }
}

namespace {

// Holds the thread object and its argument in one allocation. The running thread uses both, so the
// memory may be freed only after the thread was joined.
struct StartFwWorker_ {
    AppLogic_ *logic;
    KelThread thread;
};

KelInt32 StartFwThreadEntry(KelThread *, void *data) {
    AppLogic_ *logic = static_cast<StartFwWorker_ *>(data)->logic;
    StartFramework(logic);
    // The end event is posted whether or not the build succeeded, because the event thread has to
    // join and free this worker. If the post fails while the logic runs, the user is told; after a
    // stop that is expected and stays silent, and AppLogicFrameworkStop collects the worker.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_STARTFWTHREADEND, nullptr, 0, logic) &&
        logic->started.load()) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
    return 0;
}

}  // namespace

// A non-null startFwThread means that a worker has not been collected yet, so a second request is
// ignored. The pointer is set only once the thread has started, and AppLogicStartFwThreadEnded
// clears it.
void AppLogicStartFwThread(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    if (logic->startFwThread != nullptr) {
        KEL_LOG_INFO(app, "%s", "The framework is being started already");
        return;
    }
    auto *worker = static_cast<StartFwWorker_ *>(KelAllocatorAllocate(logic->allocator, sizeof(StartFwWorker_)));
    if (worker == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return;
    }
    new (worker) StartFwWorker_{logic, {}};
    // The middle of the platform's range: limits of 1 and 99 would give 50.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&worker->thread, "AppLogicStartFwThread", priority, 0, StartFwThreadEntry, worker) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
        return;
    }
    if (!KelThreadStart(&worker->thread)) {
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        // The thread was constructed but did not start, so there is nothing to join; it is
        // destructed and its memory returned.
        KelThreadDestruct(&worker->thread);
        KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
        return;
    }
    logic->startFwThread = worker;
}

// Called for the worker's end event and again from AppLogicFrameworkStop. Whichever comes first
// collects the worker, and the other finds null and returns.
void AppLogicStartFwThreadEnded(AppLogic_ *logic) {
    auto *worker = static_cast<StartFwWorker_ *>(logic->startFwThread);
    if (worker == nullptr) {
        return;
    }
    logic->startFwThread = nullptr;
    // The end event is posted from inside the thread, which may still be returning when the event
    // is handled. The join waits for that, because the thread object is part of the memory freed
    // below.
    KelThreadJoin(&worker->thread);
    KelThreadDestruct(&worker->thread);
    KelAllocatorDeallocate(logic->allocator, worker, sizeof *worker);
}

// Tells whether any precedence is set at all. The seven values are combined with OR, so a single 5
// among zeros gives true and all zeros give false, though the fields are filled in both cases.
// With a null argument or no block it returns false and writes nothing.
KelBool LogicGetIpPrecedence(AppLogic_ *logic, KelAppParticipantIpPrecedence *precedence) {
    if (logic == nullptr || logic->appObjects == nullptr || precedence == nullptr) {
        return false;
    }
    precedence->audio = AppConfigurationGetAudioIpPrecedence(&appConfig);
    precedence->video = AppConfigurationGetVideoIpPrecedence(&appConfig);
    precedence->application = AppConfigurationGetApplicationIpPrecedence(&appConfig);
    precedence->message = AppConfigurationGetMessageIpPrecedence(&appConfig);
    precedence->text = AppConfigurationGetTextIpPrecedence(&appConfig);
    precedence->oam = AppConfigurationGetOamIpPrecedence(&appConfig);
    precedence->signaling = AppConfigurationGetSignalingIpPrecedence(&appConfig);
    return (precedence->audio | precedence->video | precedence->application | precedence->message | precedence->text |
            precedence->oam | precedence->signaling) != 0;
}

// Leaves the block in place and brings it back to its state before a call. The transports are
// removed even when there is no participant, which covers a join that got only part of the way.
void DestroyKelAppParticipant(AppLogic_ *logic) {
    std::lock_guard<std::recursive_mutex> lock(logic->frameworkMutex);
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return;
    }
    if (block->participant != nullptr) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "Detaching AppParticipant");
        // The conference code is told while the participant is still attached. Then the capturer
        // and the renderer let go of it, and only after that is it destructed.
        AppLogicConferenceParticipantEnding(logic);
        KelAppCapturerDetachParticipant_(&block->capturer);
        KelAppRendererDetachParticipant_(&block->renderer);
        logic->localParticipantUri[0] = '\0';
        KelAppParticipantDestruct(&block->participant);
        block->participant = nullptr;
    }
    // Chosen by what was actually built, not by the secured setting, which may have changed since
    // the transports were made.
    if (block->srtpFactoryBuilt) {
        DestroyLocalSecureParticipant(block);
    } else {
        DeleteCsTransports(block);
    }
    // The block can serve another call, so the limits, the proxy marks and the security setting of
    // the last one must not carry over.
    block->maxSendRate = -1;
    block->maxRecvRate = -1;
    block->transports.viaProxy = false;
    block->transports.viaWebProxy = false;
    block->secured = SecuredSetting(logic);
}

namespace {
std::atomic<const AppFrameworkDeviceOps_ *> frameworkDeviceOps{nullptr};
}  // namespace

// Stores the pointer and copies nothing, so the table must stay valid while it is set. Null
// removes it, and the functions below then report failure or do nothing.
void AppFrameworkSetDeviceOps(const AppFrameworkDeviceOps_ *ops) { frameworkDeviceOps = ops; }
const AppFrameworkDeviceOps_ *AppFrameworkGetDeviceOps(void) { return frameworkDeviceOps.load(); }

KelBool AppLogicStartScreenShare(KelAppCapturer *capturer, const char *screenId) {
    // The table is fetched once, so the null test and the call use the same one even if it is
    // replaced in between. A missing table, capturer or screen name gives false without a call.
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    return ops != nullptr && capturer != nullptr && screenId != nullptr &&
           ops->startScreenShare(capturer, screenId, ops->data);
}

void AppLogicScreenShareStopped(void) {
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    if (ops != nullptr) {
        ops->screenShareStopped(ops->data);
    }
}

// The preference is put into the block first, so that it is in place when the device operation
// runs. Without a block the operation is still called; without a table the answer is that there is
// no device.
KelUint32 AppFrameworkSelectCamera(AppLogic_ *logic) {
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block != nullptr) {
        block->cameraPreference = logic->videoPreference;
    }
    const AppFrameworkDeviceOps_ *ops = AppFrameworkGetDeviceOps();
    return ops != nullptr ? ops->selectCamera(ops->data) : kAppFrameworkNoDevice;
}

void AppLogicFrameworkStop(AppLogic_ *logic) {
    // A framework start whose end event the stopped event thread did not take.
    AppLogicStartFwThreadEnded(logic);
    // The worker was joined above because it might still have been building this block. The font
    // follows the block, whose renderer was given a pointer to it, and the library is shut down
    // last because the block's parts belong to it.
    DestroyKelAppObj(logic);
    AppLogicReleaseSystemFont(logic);
    if (logic->frameworkInitialized) {
        KelAppFrameworkUninitialize();
        logic->frameworkInitialized = false;
    }
}

// Applies one processor load report: it carries out the recommended action, forwards the cuts to
// the user interface and raises the matching alarms. A payload that is missing or too short is
// ignored, and extra bytes at the end are not read.
void AppLogicOnCpuUsageImpact(AppLogic_ *logic, const void *data, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    if (data == nullptr || length < sizeof(KelAppCpuUsageImpactInfo)) {
        return;
    }
    KelAppCpuUsageImpactInfo info;
    memcpy(&info, data, sizeof info);
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (info.action == kelAppCpuActionNothing) {
        static constexpr struct {
            KelUint32 alarm;
            const char *line;
        } kCleared[] = {
            {TALVO_CLIENT_ALARM_DECODE_FPS_CPU, "Clearing RX FPS reduction due to CPU usage alarm"},
            {TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU, "Clearing RX resolution reduction due to CPU usage alarm"},
            {TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU, "Clearing RX sources reduction due to CPU usage alarm"},
            {TALVO_CLIENT_ALARM_ENCODE_FPS_CPU, "Clearing TX FPS reduction due to CPU usage alarm"},
        };
        // Only alarms that are active are cleared, so repeated reports of no action write no log
        // lines. This branch returns without sending the cuts.
        for (const auto &c : kCleared) {
            if (AppLogicAlarmIsActive(logic, c.alarm)) {
                KEL_LOG_INFO(app, "%s", c.line);
                ClearAlarm(logic, c.alarm);
            }
        }
        return;
    }
    if (info.action == kelAppCpuActionDecodeStreams) {
        // The block may be gone by the time the report is handled. The action is then skipped, but
        // the cuts are still sent and the alarms still raised.
        if (block != nullptr) {
            KelAppRendererRefreshDecodeStreams(&block->renderer);
        }
    } else if (info.action >= kelAppCpuActionEncodeFpsHalf && info.action <= kelAppCpuActionEncodeResolutionHalfTo34) {
        if (block == nullptr ||
            !KelAppCapturerSetCpuChangeEncodeRecommendation(&block->capturer, static_cast<KelInt>(info.action))) {
            KEL_LOG_DEBUG(app, "Failed to apply CPU usage action %d", static_cast<int>(info.action));
        }
    }
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, info.cuts, sizeof info.cuts);
    const KelUint32 *cut = info.cuts;
    // Acts only while the alarm is inactive, so the level it was first raised with stays until the
    // alarm is cleared. Passing null for the line raises it without a log entry.
    const auto raise = [&](KelUint32 alarm, KelUint32 level, const char *line) {
        if (!AppLogicAlarmIsActive(logic, alarm)) {
            if (line != nullptr) {
                KEL_LOG_INFO(app, "%s", line);
            }
            RaiseAlarm(logic, alarm, level);
        }
    };
    // Any of the three cuts raises the alarm, and the strongest decides the level: a cut to 7
    // gives level 2, one to 30 or 15 alone gives 1. The resolution alarm below works the same way,
    // with half size as the stronger cut.
    if (cut[kelAppCpuCutDecodeFps30] != 0 || cut[kelAppCpuCutDecodeFps15] != 0 || cut[kelAppCpuCutDecodeFps7] != 0) {
        raise(TALVO_CLIENT_ALARM_DECODE_FPS_CPU, cut[kelAppCpuCutDecodeFps7] != 0 ? 2 : 1,
              "Raising RX FPS reduction due to CPU usage alarm");
    }
    if (cut[kelAppCpuCutDecodeResolution34] != 0 || cut[kelAppCpuCutDecodeResolutionHalf] != 0) {
        raise(TALVO_CLIENT_ALARM_DECODE_RESOLUTION_CPU, cut[kelAppCpuCutDecodeResolutionHalf] != 0 ? 2 : 1,
              "Raising RX resolution reduction due to CPU usage alarm");
    }
    const KelUint32 sources = cut[kelAppCpuCutDecodeStreamsTo4] + cut[kelAppCpuCutDecodeStreamsTo1];
    if (sources != 0) {
        const KelUint32 limit = logic->participantsLimit;
        // Level 2 means that more than half of the participant limit is affected. With a limit of
        // 10, five sources give 1 and six give 2. A limit of 0 sets no measure, so the level is
        // then 1.
        raise(TALVO_CLIENT_ALARM_DECODE_SOURCES_CPU, limit == 0 || sources * 2 <= limit ? 1 : 2, nullptr);
    }
    if (cut[kelAppCpuCutEncodeFpsHalf] != 0) {
        raise(TALVO_CLIENT_ALARM_ENCODE_FPS_CPU, 1, nullptr);
    }
}

namespace {

// Under audioDebugMutex: the block's devices, or none without a block.
void AudioDebugDialogTakeDevices(AppLogic_ *logic, KelAudioDebugDialog *dialog) {
    // Null devices are passed on purpose when there is no block: they replace pointers to parts
    // that are about to be destructed.
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    KelAudioDebugDialogSetAudioPlayback(dialog, block != nullptr ? KelAppRendererGetSpeakers_(&block->renderer) : nullptr);
    KelAudioDebugDialogSetAudioCapturer(dialog, block != nullptr ? KelAppCapturerGetMic_(&block->capturer) : nullptr);
}

}  // namespace

// The dialog is created at the first request and kept for later ones. Without a block there are no
// devices to show, so nothing opens.
void AppLogicShowAudioDebugWindow(AppLogic_ *logic) {
    AppFramework_ *block = logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
    if (block == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(logic->audioDebugMutex);
    if (logic->audioDebugDialog == nullptr) {
        void *memory = KelAllocatorAllocate(logic->allocator, sizeof(KelAudioDebugDialog));
        if (memory == nullptr) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "could not allocate the audio debug dialog!");
            return;
        }
        auto *dialog = static_cast<KelAudioDebugDialog *>(memory);
        // Built without devices; the shared step below supplies them, so a new dialog and a reused
        // one are set up the same way.
        if (KelAudioDebugDialogConstruct(dialog, nullptr, nullptr, logic->allocator) == nullptr) {
            // The dialog is stored in the logic only after its construction succeeded, so a
            // failure has just the raw memory to return and a later request can try again.
            KelAllocatorDeallocate(logic->allocator, memory, sizeof(KelAudioDebugDialog));
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "KelAudioDebugDialogConstruct() returned error!");
            return;
        }
        logic->audioDebugDialog = dialog;
    }
    auto *dialog = static_cast<KelAudioDebugDialog *>(logic->audioDebugDialog);
    AudioDebugDialogTakeDevices(logic, dialog);
    KelAudioDebugDialogShowDialog(dialog);
}

void AppLogicAudioDebugDialogFollowDevices(AppLogic_ *logic) {
    // DestroyKelAppObj calls this while holding frameworkMutex. Code that runs under
    // audioDebugMutex must therefore not wait for frameworkMutex, or the two threads could block
    // each other.
    std::lock_guard<std::mutex> lock(logic->audioDebugMutex);
    if (logic->audioDebugDialog != nullptr) {
        AudioDebugDialogTakeDevices(logic, static_cast<KelAudioDebugDialog *>(logic->audioDebugDialog));
    }
}

void AppLogicAudioDebugDialogDestruct(AppLogic_ *logic) {
    KelAudioDebugDialog *dialog;
    {
        std::lock_guard<std::mutex> lock(logic->audioDebugMutex);
        // The pointer is taken and cleared in one step under the mutex. A second call finds null,
        // so the dialog is freed once, and device updates from now on skip it.
        dialog = static_cast<KelAudioDebugDialog *>(logic->audioDebugDialog);
        logic->audioDebugDialog = nullptr;
    }
    // Outside the mutex: closing an open window waits for the application's thread.
    if (dialog != nullptr) {
        KelAudioDebugDialogDestruct(dialog);
        KelAllocatorDeallocate(logic->allocator, dialog, sizeof *dialog);
    }
}
