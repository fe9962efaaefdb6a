// The self-view, the call window's place, offline and the call window's
// font. Each code has one table entry with the least data its handler
// reads: a shorter payload is refused with a WARNING and nothing done.
//
// Threads: the event thread only.
#include "Products/Client/ClientLib/Logic/AppLogicViewInEvents.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Ui/KelFont.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"
#include "Products/Client/ClientLib/Logic/AppLogicFont.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalResponses.h"
#include "Products/Client/ClientLib/Logic/AppLogicShare.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"

namespace {

// Falls back to the logic's own category when the lookup gives a negative number, so the lines are
// still logged.
KelInt ViewInEventCategory() {
    const KelInt events = KelLogGetCategoryByName("AppEvents");
    return events >= 0 ? events : AppLogicCategory();
}

// The highest self-view mode the user interface may ask for; above it the
// picture-in-picture mode (2) is used. Mode 3 has no renderer mode of its
// own and acts as 2.
constexpr KelUint32 kPreviewModeMax = 3;
constexpr KelUint32 kPreviewModeDefault = 2;

// Outside JOINED, or before the framework's objects are ready, the request is dropped without an
// answer. Otherwise the mode in force is sent back, which may differ from the one asked for: 5 is
// logged as illegal and becomes 2, 3 becomes 2 silently, and 0 stops the self-view.
void ViewInEventPreview(AppLogic_ *logic, const void *data) {
    const KelInt app = AppLogicCategory();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || !logic->appObjectsReady.load() || logic->state.load() != APP_STATE_JOINED) {
        return;
    }
    KelUint32 mode = 0;
    // Copied rather than cast, because the payload comes as plain bytes with no promise of
    // alignment. The table entry guarantees the four bytes.
    memcpy(&mode, data, sizeof mode);
    if (mode > kPreviewModeMax) {
        KEL_LOG_WARNING(app, "Illegal preview mode (%u) passed to Preview()", static_cast<unsigned>(mode));
        mode = kPreviewModeDefault;
    }
    if (mode == kPreviewModeMax) {
        mode = kPreviewModeDefault;
    }
    KelUint32 status = 0;
    if (mode == 0) {
        KelAppCapturerStopPreview(&block->capturer);
        KEL_LOG_INFO(app, "%s", "Self-view stopped");
    } else {
        // The mode is set before the preview starts, so the first picture already appears in the
        // right form.
        KelAppRendererSetPreviewMode(&block->renderer, mode);
        // Without a camera there is no picture, but the mode holds for the
        // camera the user picks next.
        KelAppCapturerStartPreview(&block->capturer, &block->renderer);
        KEL_LOG_INFO(app, "%s", "Self-view started");
        status = mode;
    }
    // One value goes to the logic, the configuration and the user interface, so the three agree.
    // It is 0 after a stop.
    logic->previewStatus = status;
    AppConfigurationSetSelfViewPIPStatus(&appConfig, status);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_PREVIEW, &status, sizeof status);
}

// All four values must be 0. A rectangle of no size at another position is not empty.
bool RectangleEmpty(const TalvoClientVideoRectangle &r) {
    return r.left == 0 && r.top == 0 && r.width == 0 && r.height == 0;
}

void ViewInEventResize(AppLogic_ *logic, const void *data) {
    const KelUint32 state = logic->state.load();
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr || (state != APP_STATE_JOINING && state != APP_STATE_JOINED && state != APP_STATE_LEAVING)) {
        return;
    }
    TalvoClientVideoRectangle rect{};
    memcpy(&rect, data, sizeof rect);
    // A window not placed yet (or being hidden) keeps the place it had; the
    // place is kept as its edges.
    {
        std::lock_guard<std::mutex> lock(logic->videoRectMutex);
        if (!RectangleEmpty(logic->videoRect) && !RectangleEmpty(rect)) {
            // The width and height members receive the right and bottom edges here: left 100, top
            // 50, 640 by 480 is kept as 100, 50, 740, 530. Code that reads videoRect must not take
            // them for a size.
            logic->videoRect = {rect.left, rect.top, static_cast<KelUint32>(rect.left) + rect.width,
                                static_cast<KelUint32>(rect.top) + rect.height};
        }
    }
    // While joining or leaving the place is only remembered. In JOINED it also goes to the
    // renderer, after the lock is released, and an all-zero rectangle is passed on as well.
    if (state == APP_STATE_JOINED) {
        const KelRectangle place{rect.left, rect.top, rect.left + static_cast<KelInt32>(rect.width),
                                 rect.top + static_cast<KelInt32>(rect.height)};
        KelAppRendererSetVideoWindowPosition(&block->renderer, &place);
    }
}

// The first byte asks for offline when it is not 0. What follows depends on whether a call is on:
// going offline ends the call or, when idle, the EMCP connection, and going online restarts the
// connection only when idle.
void ViewInEventSetOffline(AppLogic_ *logic, const void *data) {
    const KelInt app = AppLogicCategory();
    const bool offline = *static_cast<const KelUint8 *>(data) != 0;
    const bool idle = logic->state.load() == APP_STATE_IDLE;
    if (offline && !idle) {
        KEL_LOG_INFO(app, "%s", "Set offline - Terminate ongoing call as part of going offline");
        if (AppFramework_ *block = AppFrameworkOf(logic); block != nullptr) {
            KelAppRendererStop(&block->renderer);
        }
        // Set before Logout, so that whatever the ending call triggers already sees the client as
        // offline.
        logic->offline = true;
        Logout(logic);
        // With 0 here, the next time the client goes online it chooses a connection path anew.
        logic->connectionPathChosen = 0;
        logic->connectionPathStep = 0;
    } else if (offline) {
        KEL_LOG_INFO(app, "%s", "Set off ine - No active call. EMCP connection will stop as part of going offline");
        // With a start hook set, the client is not stopped from here.
        if (logic->emcpClient != nullptr && logic->emcpStartHook == nullptr) {
            AppEmcpClientStop(static_cast<AppEmcpClient_ *>(logic->emcpClient));
        }
        logic->offline = true;
    } else if (idle) {
        KEL_LOG_INFO(app, "%s", "Set online - Restart EMCP connection as part of going online");
        // A path that is already chosen is kept; 0 means there is none. The restart needs one, so
        // it comes second.
        if (logic->connectionPathChosen == 0) {
            SetNextEmcpConnectionPath(logic);
        }
        LogicRestartEmcp(logic);
        logic->offline = false;
    } else {
        // Online during a call: the connection is left alone and just the flag is cleared.
        logic->offline = false;
    }
}

// Loads the new font completely before letting go of the old one, so each failure leaves the
// current font in use. An empty path changes nothing. The path is read as a terminated text, which
// AppLogicOnViewInEvent has checked.
void ViewInEventSetFontFile(AppLogic_ *logic, const void *data) {
    const KelInt app = AppLogicCategory();
    const char *path = static_cast<const char *>(data);
    if (path[0] == '\0') {
        return;
    }
    auto *font = static_cast<KelFont *>(KelAllocatorAllocate(logic->allocator, sizeof(KelFont)));
    // The construct is not tried without storage. If it fails, only the storage is returned, as
    // there is no font to destruct.
    if (font == nullptr || KelFontConstruct(font, path, 0, logic->allocator) == nullptr) {
        if (font != nullptr) {
            KelAllocatorDeallocate(logic->allocator, font, sizeof(KelFont));
        }
        KEL_LOG_ERROR(app, "%s", "Failed to set system font!");
        return;
    }
    // The default font lives in the media framework's module.
    if (!logic->frameworkInitialized) {
        if (!KelAppFrameworkInitialize()) {
            // This font was constructed, so it needs both the destruct and the free.
            KelFontDestruct(font);
            KelAllocatorDeallocate(logic->allocator, font, sizeof(KelFont));
            KEL_LOG_ERROR(app, "%s", "Failed to set system font!");
            return;
        }
        logic->frameworkInitialized = true;
    }
    // The old font goes only now that nothing can fail any more; logic then owns the new one.
    AppLogicFreeSystemFont(logic);
    logic->systemFont = font;
    KEL_LOG_INFO(app, "Successfully set system font to %s", path);
    KelFontSetDefault(font);
    // A renderer that already exists is told separately, besides the default font being set.
    if (AppFramework_ *block = AppFrameworkOf(logic); block != nullptr) {
        KelAppRendererSetSystemFont(&block->renderer, font);
    }
}

constexpr KelUint32 kPortalServiceRecordSize = 276;

void ViewInEventPortalService(AppLogic_ *logic, const void *data) {
    KelUint8 record[kPortalServiceRecordSize];
    memcpy(record, data, sizeof record);
    KelUint32 kind = 0;
    memcpy(&kind, record, sizeof kind);
    // The payload starts with the portal service's kind. It is overwritten in the local copy with
    // the matching request type, and the rest of the record is passed on unchanged.
    const KelUint32 soapType = GetPrivateFuncForPortalService(kind);
    memcpy(record, &soapType, sizeof soapType);
    // The guest session's portal and user, else the configured ones; the
    // request thread takes the password that goes with them.
    const bool guest = logic->guestMode.load();
    TalvoClientSoapInterfaceMakeSoapRequest(
        logic, record, sizeof record, guest ? logic->lastSignIn.portalAddress : AppConfigurationGetPortalAddress(&appConfig),
        guest ? logic->lastSignIn.userName : AppConfigurationGetUserID(&appConfig), nullptr,
        AppLogicPortalServiceResponse);
    if (soapType == kAppSoapDirectCall || soapType == kAppSoapDirectCallByName) {
        LogicHandleOutGoingCallRequest(logic);
    }
    // Given the copy with the rewritten type, because the media table is searched by request type
    // and not by the service's kind.
    LogicHandleSoapRequestForConference(logic, record, sizeof record);
}

void ViewInEventShare(AppLogic_ *logic, const void *data) {
    TalvoClientInEventShare_ record;
    memcpy(&record, data, sizeof record);
    Share(logic, &record);
}

void ViewInEventUnshare(AppLogic_ *logic, const void *) {
    Unshare(logic);
    // The user interface is told which in-event has finished, whether or not a share was running.
    const KelUint32 code = TALVO_CLIENT_IN_EVENT_UNSHARE;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_END_PROCESSING, &code, sizeof code);
}

struct ViewInEventEntry {
    KelUint32 code;
    const char *name;
    // The handler gets no length, so this number is its only guarantee. Raise it together with
    // what the handler reads; 0 lets data be null.
    KelUint32 length;  // the least data the handler reads
    void (*handler)(AppLogic_ *logic, const void *data);
};

// Expands to the first two members of an entry, the code and its name as text, so the two cannot
// drift apart.
#define VIEW_IN_EVENT(name) TALVO_CLIENT_IN_EVENT_##name, "TALVO_CLIENT_IN_EVENT_" #name

constexpr ViewInEventEntry kViewInEvents[] = {
    {VIEW_IN_EVENT(PREVIEW), 4, ViewInEventPreview},
    {VIEW_IN_EVENT(SHARE), sizeof(TalvoClientInEventShare_), ViewInEventShare},
    {VIEW_IN_EVENT(UNSHARE), 0, ViewInEventUnshare},
    {VIEW_IN_EVENT(RESIZE), sizeof(TalvoClientVideoRectangle), ViewInEventResize},
    {VIEW_IN_EVENT(SET_OFFLINE), 1, ViewInEventSetOffline},
    {VIEW_IN_EVENT(SET_FONT_FILE), 1, ViewInEventSetFontFile},
    {VIEW_IN_EVENT(PORTAL_SERVICE), kPortalServiceRecordSize, ViewInEventPortalService},
};

#undef VIEW_IN_EVENT

}  // namespace

// Returns true for a code with an entry here, even when its payload is refused; false means that
// no entry matches.
KelBool AppLogicOnViewInEvent(AppLogic_ *logic, KelUint32 code, const void *data, KelUint32 length) {
    for (const ViewInEventEntry &entry : kViewInEvents) {
        if (entry.code != code) {
            continue;
        }
        KEL_LOG_INFO(ViewInEventCategory(), "Received %s", entry.name);
        // PREVIEW with 3 bytes is refused, with 4 or more it runs. UNSHARE needs 0 and skips the
        // test, so its data may be null.
        if (entry.length != 0 && (data == nullptr || length < entry.length)) {
            KEL_LOG_WARNING(AppLogicCategory(), "%s with %u bytes of data is refused: it needs %u", entry.name,
                            static_cast<unsigned>(length), static_cast<unsigned>(entry.length));
            return true;
        }
        // The length test cannot show that the path ends. The search stays within length, and data
        // is not null because this entry asks for at least one byte.
        if (code == TALVO_CLIENT_IN_EVENT_SET_FONT_FILE && memchr(data, '\0', length) == nullptr) {
            KEL_LOG_WARNING(AppLogicCategory(), "%s without its terminating zero is refused", entry.name);
            return true;
        }
        entry.handler(logic, data);
        return true;
    }
    return false;
}

namespace {

// Where a conference request's three media bytes (camera privacy,
// microphone mute, speaker mute) sit, by portal request type.
struct ConferenceRequestMedia {
    KelUint32 soapType;
    KelUint32 offset;
    // Used as the log's format, so it needs exactly three %s, filled in the order privacy,
    // microphone, speaker.
    const char *line;
};
constexpr ConferenceRequestMedia kConferenceRequestMedia[] = {
    {5, 282, "Request to join to conference with %s local mic %s and local speaker %s"},
    {6, 217, "Request to join to conference by name with %s local mic %s and local speaker %s"},
    {7, 72, "Request to join to users self default room with %s local mic %s and local speaker %s"},
    {kAppSoapDirectCall, 270, "Request to make a direct call with %s local mic %s and local speaker %s"},
    {kAppSoapDirectCallByName, 136, "Request to make a direct call by name with %s local mic %s local speaker %s"},
    {56, 2137, "Request to join to IPC conference with %s local mic %s and local speaker %s"},
    {57, 606, "Request to join to guest link with %s local mic %s and local speaker %s"},
    {58, 478, "Request to join with room key with %s local mic %s and local speaker %s"},
};

}  // namespace

// Takes the camera, microphone and speaker state that a conference request asks for into the
// logic's mute flags. A request type outside the table leaves them as they were.
void LogicHandleSoapRequestForConference(AppLogic_ *logic, const void *record, KelUint32 length) {
    if (record == nullptr || length < sizeof(KelUint32)) {
        return;
    }
    KelUint32 soapType = 0;
    memcpy(&soapType, record, sizeof soapType);
    for (const ConferenceRequestMedia &m : kConferenceRequestMedia) {
        if (m.soapType != soapType) {
            continue;
        }
        // Three bytes from the offset must fit. A direct call reads bytes 270 to 272 and so needs
        // 273, which the 276-byte portal service record has; type 5 needs 285.
        if (length < m.offset + 3) {
            return;
        }
        const auto *bytes = static_cast<const KelUint8 *>(record) + m.offset;
        // Only the value 1 switches a flag on; 0, 2 or 255 all mean off. The flags are written
        // either way, so a request can also unmute.
        const bool privacy = bytes[0] == 1, mic = bytes[1] == 1, speaker = bytes[2] == 1;
        logic->videoMuted = privacy;
        logic->micMuted = mic;
        logic->speakerMuted = speaker;
        KEL_LOG_INFO(AppLogicCategory(), m.line, privacy ? "Privacy On" : "Privacy Off", mic ? "muted" : "unmuted",
                     speaker ? "muted" : "unmuted");
        return;
    }
}
