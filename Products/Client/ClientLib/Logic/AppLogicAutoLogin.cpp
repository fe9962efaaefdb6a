/*
 * Connects stored credentials, shared pictures and received audio to the client's events and media
 * source. Auto login and a background credential report both judge the stored credentials, and
 * both can raise the same no-credential event. The report's block hangs on logic->credentialReport
 * from its start until the release, which joins the thread before freeing it. Share frames run
 * from a raw record through size and format checks into the local share source. Audio runs from a
 * remote source into one allocated record that is sent and then freed.
 */
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/KelLocalSource.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelMediaFormat.h"
#include "Kel/Utils/KelUri.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/Common/KelYuv420Capture.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"

namespace {

// Copies a fixed-size field that need not end in a zero, which is why the buffer is one byte
// larger than the field. The result points into the buffer, so the buffer must live as long as the
// text is used.
template <KelSizeT N>
const char *SessionText(const char (&field)[N], char (&buffer)[N + 1]) {
    memcpy(buffer, field, N);
    buffer[N] = '\0';
    return buffer;
}

// An empty version counts as old, so auto login and the credential report turn it down just like a
// 2.0, 2.1 or 2.2 portal.
bool OldPortalVersion(const char *version) {
    return version[0] == '\0' || strstr(version, "2.1.") != nullptr || strstr(version, "2.0.") != nullptr ||
           strstr(version, "2.2.") != nullptr;
}

// Returns a pointer into the argument, not a copy. The match is case-sensitive, and text with
// neither scheme comes back unchanged.
const char *WithoutScheme(const char *address) {
    if (strncmp(address, "https://", 8) == 0) {
        return address + 8;
    }
    if (strncmp(address, "http://", 7) == 0) {
        return address + 7;
    }
    return address;
}

}  // namespace

// While the library runs, the reason goes out as an event and the stored password is left alone.
// Before that no event is sent, and the stored password is overwritten instead.
void SendNoLoginCredentialEvent(AppLogic_ *logic, KelUint32 reason) {
    const KelInt app = AppLogicCategory();
    if (AppLogicLibraryStarted(logic)) {
        KEL_LOG_INFO(app, "Sending no login credential event with cause %d", static_cast<int>(reason));
        AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, &reason, sizeof reason);
        return;
    }
    KEL_LOG_INFO(app, "Deleting credentials - cause %d", static_cast<int>(reason));
    AppConfigurationSetPassword(&appConfig, "");
}

// Returns false only when there is no logic or it is not started. Every other outcome gives true,
// including auto login being off or credentials being absent, so true does not mean that a sign-in
// was announced.
KelBool AppLogicInitiateAutoLogin(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    if (logic == nullptr || !logic->started.load()) {
        return false;
    }
    if (!AppConfigurationAutoLogInEnabled(&appConfig) || logic->features.disableAutoLogin) {
        KEL_LOG_INFO(app, "%s",
                     logic->features.disableAutoLogin
                         ? "Auto login is not started because the end point is configured to disable auto login at "
                           "startup"
                         : "Auto login is not started because the end point is configured to disable auto login");
        SendNoLoginCredentialEvent(logic, kNoLoginCredentialAutoLoginOff);
        return true;
    }
    // A failed reset ends the attempt here, before any credentials are read and without an event.
    if (!LogicResetEmcp(logic)) {
        return true;
    }
    const bool guest = logic->guestMode;
    // These buffers back the password, user and portal pointers used further down for a guest, so
    // they have to stay in scope for the whole function.
    char guestPassword[sizeof logic->lastSignIn.password + 1];
    char guestVersion[sizeof logic->lastSignIn.portalVersion + 1];
    char guestUser[sizeof logic->lastSignIn.userName + 1];
    char guestPortal[sizeof logic->lastSignIn.portalAddress + 1];
    const char *password =
        guest ? SessionText(logic->lastSignIn.password, guestPassword) : AppConfigurationGetPassword(&appConfig);
    char version[256];
    KelStrLCpy(version,
               guest ? SessionText(logic->lastSignIn.portalVersion, guestVersion)
                     : AppConfigurationGetPortalVersion(&appConfig),
               sizeof version);
    if (AppConfigurationGetPortalAddress(&appConfig)[0] == '\0' || AppConfigurationGetUserID(&appConfig)[0] == '\0' ||
        password[0] == '\0' || OldPortalVersion(version)) {
        // Nothing is sent from here; for stored credentials, the credential report thread is what
        // raises the event with the reason.
        return true;
    }
    const char *user = guest ? SessionText(logic->lastSignIn.userName, guestUser) : AppConfigurationGetUserID(&appConfig);
    const char *portal =
        guest ? SessionText(logic->lastSignIn.portalAddress, guestPortal) : AppConfigurationGetPortalAddress(&appConfig);
    KEL_LOG_INFO(app, "Sending automatic login started event for user %s & portal %s guest = %d", user, portal,
                 guest ? 1 : 0);
    TalvoClientPrivateOutEventLoginStarted_ out;
    // The whole structure is sent as raw bytes, so it is cleared first to keep stale stack
    // contents out of padding and the unused ends of the texts.
    memset(&out, 0, sizeof out);
    out.kind = 1;
    KelStrLCpy(out.portalAddress, portal, sizeof out.portalAddress);
    KelStrLCpy(out.userName, user, sizeof out.userName);
    out.guest = guest;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, &out, sizeof out);
    return true;
}

// The record holds the width at byte 0, the height at 4, the format at 8 and the picture from 16.
// A malformed frame is logged and dropped, while a valid one is dropped silently when no share is
// running.
void OnGuiSendShareFrame(AppLogic_ *logic, const void *record, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    if (record == nullptr || length < 16) {
        KEL_LOG_ERROR(app, "Share frame of %u bytes refused: no frame header", length);
        return;
    }
    KelUint32 width = 0, height = 0;
    // The fields are copied out because the record is a plain byte pointer with no promised
    // alignment.
    memcpy(&width, record, sizeof width);
    memcpy(&height, static_cast<const KelUint8 *>(record) + 4, sizeof height);
    // Odd sizes round up for the two chroma planes: a 5x3 picture needs 3 * 2 = 6 bytes per plane,
    // so 16 + 15 + 2 * 6 = 43 bytes in all. The 64-bit arithmetic matters, since 65536 * 65536
    // would become 0 in 32 bits.
    const KelUint64 chroma = (static_cast<KelUint64>(width) + 1) / 2 * ((static_cast<KelUint64>(height) + 1) / 2);
    const KelUint64 needed = 16 + static_cast<KelUint64>(width) * height + 2 * chroma;
    // Zero sizes need their own test: with width 0 the needed length is only 16, which a bare
    // header would satisfy.
    if (width == 0 || height == 0 || length < needed) {
        KEL_LOG_ERROR(app, "Share frame %ux%u refused: %u bytes hold no whole picture", width, height, length);
        return;
    }
    auto *source = static_cast<KelLocalSource *>(logic->appShareSource);
    if (logic->appObjects == nullptr || source == nullptr) {
        return;  // no application share to send it on
    }
    KelMediaFormat format = 0;
    memcpy(&format, static_cast<const KelUint8 *>(record) + 8, sizeof format);
    // The length above is a 4:2:0 picture's: other layouts are not taken.
    if (format != kelMediaFormat_I420 && format != kelMediaFormat_YU12 && format != kelMediaFormat_Yuv420Image) {
        KEL_LOG_ERROR(app, "%s", "KelMediaFormatConstruct failed");
        return;
    }
    KelYuv420Image image;
    // Rows are taken as packed: the length check counted exactly width bytes per luma row, so the
    // width is passed twice with no padding added.
    if (KelYuv420ImageConstructUsingMediaFormat(&image, format, static_cast<const KelUint8 *>(record) + 16,
                                                static_cast<KelInt32>(width), static_cast<KelInt32>(width),
                                                static_cast<KelInt32>(height), logic->allocator,
                                                logic->allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelYuv420ImageConstructUsingMediaFormat failed");
        return;
    }
    KelVideoFrame frame;
    if (KelVideoFrameConstruct(&frame, &image, 1, 1, KelTimeGetCurrentMonotonicTime(), KelTimeGetCurrentWallTime(),
                               logic->allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelVideoFrameConstruct failed");
        // From here on the image exists, so each way out has to destruct it.
        KelYuv420ImageDestruct(&image);
        return;
    }
    KelLocalSourceSendFrame(source, KelVideoFrameGetBase(&frame));
    // Torn down in reverse order of construction, because the frame was built from the image.
    KelVideoFrameDestruct(&frame);
    KelYuv420ImageDestruct(&image);
}

// Resolves who is speaking and passes the frame on. A participant without a URI is still
// forwarded, with an empty address and the value 0.
void ReceivedAcquiredAudioFrame(KelAppRenderer *, const KelRemoteSource *source, KelAudioFrame *frame,
                                AppLogic_ *logic) {
    if (source == nullptr || frame == nullptr || logic == nullptr) {
        return;
    }
    KelRemoteParticipant participant;
    KelRemoteSourceGetParticipant(source, &participant);
    const KelUri *uri = KelRemoteParticipantGetUri(&participant);
    char address[257] = "";
    KelUint32 participantValue = 0;
    if (uri != nullptr) {
        KelUriAsStr(uri, address, sizeof address);
        // Guarantees a terminator even if the URI text fills the whole buffer.
        address[sizeof address - 1] = '\0';
        participantValue = KelUriHash(uri);
    }
    AppLogicSendAcquiredAudioFrame(logic, KelRemoteSourceGetType(source), address, KelRemoteSourceGetId(source),
                                   participantValue, frame);
    // The URI was obtained from the participant, so this comes only after its last use.
    KelRemoteParticipantDestruct(&participant);
}

// Checks the frame, then packs a header and the samples into one record. The frame itself is only
// read, and each refusal is logged and drops it.
void AppLogicSendAcquiredAudioFrame(AppLogic_ *logic, KelSourceType type, const char *address, KelUint32 sourceId,
                                    KelUint32 participantValue, KelAudioFrame *frame) {
    const KelInt app = AppLogicCategory();
    if (type != KEL_SOURCETYPE_AUDIO) {
        KEL_LOG_ERROR(app, "%s", "Bad media type in frame callback");
        return;
    }
    if (*KelAudioFrameGetFormat(frame) != kelMediaFormat_PcmFrame) {
        KEL_LOG_ERROR(app, "%s", "Non-PCM audio frame format");
        return;
    }
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    // Zeros stand in for a missing PCM frame, so the calculations below need no branch of their
    // own and one test can refuse every bad case.
    const KelUint channels = pcm != nullptr ? KelPcmFrameGetNumberOfChannels(pcm) : 0;
    const KelUint bits = pcm != nullptr ? KelPcmFrameGetBitsPerSample(pcm) : 0;
    // The frame counts the samples of all channels together.
    const KelUint perChannel = channels != 0 ? KelPcmFrameGetNumberOfSamples(pcm) / channels : 0;
    // For example, 960 samples over 2 channels at 16 bits are 480 per channel, and 2 * 480 * 16 /
    // 8 = 1920 bytes.
    const KelUint64 bytes = static_cast<KelUint64>(channels) * perChannel * bits / 8;
    // The null test must come before the data buffer is asked for its length. The exact match
    // keeps the later copy within the source buffer, and the upper bound leaves room in 32 bits
    // for the extra bytes added below.
    if (pcm == nullptr || channels == 0 || bytes > 0x7fffffff ||
        KelDataBufferGetLength(KelPcmFrameGetSamplesDataBuffer(pcm)) != bytes) {
        KEL_LOG_ERROR(app, "%s", "Size mismatch in audio frame");
        return;
    }
    // The extra must be at least the size of the header, because the samples are written directly
    // behind it. Any surplus stays zero from the clearing below.
    const KelUint32 length = static_cast<KelUint32>(bytes) + kAcquiredAudioFrameExtra;
    auto *record = static_cast<KelUint8 *>(KelAllocatorAllocate(logic->allocator, length));
    if (record == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelAllocatorAllocate failed");
        return;
    }
    memset(record, 0, length);
    TalvoClientOutEventAcquiredAudioFrame_ head;
    memset(&head, 0, sizeof head);
    KelStrLCpy(head.sourceAddress, address != nullptr ? address : "", sizeof head.sourceAddress);
    head.remoteSource = sourceId;
    head.participant = participantValue;
    // Dividing by the length of one millisecond turns the timestamp into whole milliseconds.
    head.audioFrame = static_cast<KelUint32>(KelAudioFrameGetTimeStamp(frame) / KelTimeMsecs(1));
    head.bitsPerSample = bits;
    head.sampleRate = KelPcmFrameGetSampleFrequency(pcm);
    head.channels = channels;
    // This is the count for one channel, unlike the frame's own count: 480 for the 960 stereo
    // samples above.
    head.numberOfSamples = perChannel;
    memcpy(record, &head, sizeof head);
    memcpy(record + sizeof head, KelDataBufferGetDataConst(KelPcmFrameGetSamplesDataBuffer(pcm)), bytes);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME, record, length);
    KelAllocatorDeallocate(logic->allocator, record, length);
}

void AppLogicModifyCertAuthenticity(const char *userName, const char *portalAddress) {
    const char *stored = AppConfigurationGetVerifyCertPortalAcct(&appConfig);
    if (stored[0] == '\0' || userName == nullptr || portalAddress == nullptr) {
        return;
    }
    char account[385];
    KelStrLCpy(account, stored, sizeof account);
    char *separator = strchr(account, ';');
    // Text without both a portal and a user part cannot be compared and is left as it is.
    if (separator == nullptr || separator == account || separator[1] == '\0') {
        return;
    }
    *separator = '\0';
    const char *portalPart = account;
    const char *userPart = separator + 1;
    if (strcmp(userPart, userName) == 0) {
        char given[257];
        KelStrLCpy(given, WithoutScheme(portalAddress), sizeof given);
        // The path is added only when absent, so an address given with or without it compares
        // equal to a stored portal that includes it.
        if (strstr(given, "/services/") == nullptr) {
            KelStrLCat(given, "/services/", sizeof given);
        }
        if (strcmp(given, WithoutScheme(portalPart)) == 0) {
            return;
        }
    }
    // Reached when either the user or the portal differs; a full match has already returned.
    AppConfigurationSetverifyCertPortalAcct(&appConfig, "");
}

void AppLogicSendTalvoClientReadyEvent(AppLogic_ *logic) {
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED, nullptr, 0);
}

// An unknown kind is logged and still answered, with 84, so the caller always gets a value.
KelUint32 GetPrivateFuncForPortalService(KelUint32 kind) {
    switch (kind) {
    case 0:
        return 18;
    case 1:
        return 12;
    default:
        KEL_LOG_ERROR(AppLogicCategory(), "Unknown Portal service request of type :  (%d)", static_cast<int>(kind));
        return 84;
    }
}

// ---- the credential report ----

namespace {

// One allocation shared by the starter and the thread. It contains the thread object itself, so it
// must not be freed before the thread is joined. Its address also identifies the report in the end
// event.
struct CredentialReport_ {
    AppLogic_ *logic;
    KelTime wait;  // taken at the start: the thread reads no shared timing
    KelThread thread;
};
// Numbers the thread names. It advances only after a successful start, so a failed start leaves
// its number for the next one.
std::atomic<KelUint32> credentialReportNumber{1};

// Whether the stored credentials can sign in, the reason of the report when
// they cannot (-1 when they can).
int MissingCredentialReason() {
    char version[257];
    KelStrLCpy(version, AppConfigurationGetPortalVersion(&appConfig), sizeof version);
    // Absence is tested before the version, so an empty password on an old portal is reported as
    // missing credentials.
    if (AppConfigurationGetPortalAddress(&appConfig)[0] == '\0' || AppConfigurationGetUserID(&appConfig)[0] == '\0' ||
        AppConfigurationGetPassword(&appConfig)[0] == '\0') {
        return static_cast<int>(kNoLoginCredentialMissing);
    }
    return OldPortalVersion(version) ? static_cast<int>(kNoLoginCredentialOldPortal) : -1;
}

// The stored credentials were read (from the file and the Secret Service, or
// found absent) before the library started, so the answer is known at the
// first look unless a sign-in is running: only that can end late, and it is
// waited for up to the report's wait. A user who starts a sign-in meanwhile
// is not told that nothing is stored.
KelInt32 UserCredentialReportThreadEntry(KelThread *, void *data) {
    auto *block = static_cast<CredentialReport_ *>(data);
    AppLogic_ *logic = block->logic;
    const KelInt app = AppLogicCategory();
    // The monotonic clock keeps a change of the wall clock from stretching or cutting the wait.
    const KelTime deadline = KelTimeAdd_(KelTimeGetCurrentMonotonicTime(), block->wait);
    for (;;) {
        // Leaving here posts no end event, so the block stays on logic->credentialReport until the
        // release collects it.
        if (!AppLogicLibraryStarted(logic) || !logic->started.load()) {
            KEL_LOG_INFO(app, "%s", "User credential report thread is existing as TalvoClient is stopped");
            return 0;
        }
        // State 1 ends the wait, and other states keep it going until the deadline. If a sign-in
        // ends after 60 ms, the looks at about 0, 25 and 50 ms miss it and the one at about 75 ms
        // leaves the loop.
        if (logic->guestMode || logic->signInState.load() == 1 ||
            KelTimeGetCurrentMonotonicTime() >= deadline) {
            break;
        }
        KelThreadSleep(KelTimeMsecs(25));
    }
    if (logic->guestMode) {
        // The states are read again because the loop also ends at the deadline, when a sign-in may
        // still be running.
        KEL_LOG_DEBUG(app, "%s", "Guest is logged in - not sending user credential report");
    } else if (logic->signInState.load() != 1) {
        KEL_LOG_DEBUG(app, "%s", "Another signin is in progress - not sending user credential report");
    } else if (const int reason = MissingCredentialReason(); reason >= 0) {
        SendNoLoginCredentialEvent(logic, static_cast<KelUint32>(reason));
    }
    // The payload is the block's address, not its contents. The thread cannot free the block
    // itself, since another thread has to join it first. A refused event is reported only while
    // the library still runs.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND, &block, sizeof block, logic) &&
        AppLogicLibraryStarted(logic)) {
        KEL_LOG_ERROR(app, "%s", "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, TALVO_CLIENT_USER_MESSAGE_TYPE_QUEUE_FULL);
    }
    return 0;
}

}  // namespace

// Must not be called on the report thread, because releasing an earlier report joins that thread.
void AppLogicStartUserCredentialMonitor(AppLogic_ *logic) {
    const KelInt app = AppLogicCategory();
    // A report of an earlier start still waiting for its end event goes first.
    AppLogicUserCredentialReportRelease(logic);
    auto *block = static_cast<CredentialReport_ *>(KelAllocatorAllocate(logic->allocator, sizeof(CredentialReport_)));
    if (block == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelStringConstructFormatted() returned error!");
        return;
    }
    // Both values must be in place before the thread starts, as its entry function reads them
    // straight away.
    block->logic = logic;
    block->wait = AppLogicGetTimings()->credentialReportWait;
    char name[64];
    snprintf(name, sizeof name, "%s_%u", "UserCredentialReportThread", credentialReportNumber.load());
    // The middle of the platform's range: limits of 1 and 99 would give 50.
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&block->thread, name, priority, 0, UserCredentialReportThreadEntry, block) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        KelAllocatorDeallocate(logic->allocator, block, sizeof *block);
        return;
    }
    // Published before the start, so that even a thread that finishes at once has its end event
    // matched to this block. Set afterwards, the event could be ignored and the block left
    // uncollected.
    logic->credentialReport = block;
    if (!KelThreadStart(&block->thread)) {
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        // The pointer is withdrawn before the block is freed, so a later release cannot reach
        // freed memory. There is nothing to join, as the thread never ran.
        logic->credentialReport = nullptr;
        KelThreadDestruct(&block->thread);
        KelAllocatorDeallocate(logic->allocator, block, sizeof *block);
        return;
    }
    KEL_LOG_DEBUG(app, "%s started", name);
    credentialReportNumber.fetch_add(1);
}

void AppLogicUserCredentialReportEnded(AppLogic_ *logic, const void *data, KelUint32 length) {
    CredentialReport_ *block = nullptr;
    if (data == nullptr || length != sizeof block) {
        return;
    }
    memcpy(&block, data, sizeof block);
    // The received address is only compared, never followed, so an event that no longer matches
    // the current report is dropped without touching its block.
    if (block == logic->credentialReport.load()) {
        AppLogicUserCredentialReportRelease(logic);
    }
}

void AppLogicUserCredentialReportRelease(AppLogic_ *logic) {
    // The exchange hands the block to one caller only, so it is joined and freed once; a second
    // call finds null and returns.
    auto *block = static_cast<CredentialReport_ *>(logic->credentialReport.exchange(nullptr));
    if (block == nullptr) {
        return;
    }
    // Blocks until the thread's entry function returns. The thread uses the block up to its end,
    // so destructing or freeing earlier would pull it away underneath.
    KelThreadJoin(&block->thread);
    KelThreadDestruct(&block->thread);
    KelAllocatorDeallocate(logic->allocator, block, sizeof *block);
}
