/*
 * Answers user-interface requests in the caller's own buffer: a handler finds the framework block
 * or tests for a joined call, reads or changes a value, and writes the answer back over the
 * record. Public handlers return a result code. Private ones return nothing, so one that needs the
 * block and finds none simply leaves its buffer as it was. Both kinds share the small helpers at
 * the top and draw on the logic's atomic state, the framework block's renderer and capturer, and
 * the global configuration. Vectors and participants obtained on the way are destructed here once
 * their contents have been copied out.
 */
#include "Products/Client/ClientLib/Logic/AppLogicCallRequest.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>

#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAppObjects.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicParticipantQueries.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppLogicSessionRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"
#include "Products/Client/ClientLib/Support/AppLogSettings.h"
#include "Products/Client/ClientLib/Support/AppStrings.h"

namespace {

constexpr KelUint32 kCallRequestOk = TALVO_CLIENT_REQUEST_RESULT_OK;
constexpr KelUint32 kCallRequestNotNow = TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;

// The block whose limits and renderer a request reads; null while none is
// built (or while it is being taken apart).
AppFramework_ *CallRequestBlock(AppLogic_ *logic) {
    // The flag is tested before the block is fetched. It does not keep the block alive afterwards;
    // the pointer stays usable only while the caller holds the framework mutex, so it must not be
    // kept beyond the request.
    return logic->appObjectsReady.load() ? AppFrameworkOf(logic) : nullptr;
}

// The joined state alone is not enough: callers go on to use the framework block, so the
// application objects must be ready as well.
bool CallRequestJoined(AppLogic_ *logic) {
    return logic->state.load() == APP_STATE_JOINED && logic->appObjectsReady.load();
}

// -1 means automatic and has to pass through unchanged, since integer division would turn it into
// 0. Other rates are cut to whole kilobits: 1536000 gives 1536 and 1999 gives 1.
KelInt32 CallRequestKbps(KelInt32 bitsPerSecond) { return bitsPerSecond == -1 ? -1 : bitsPerSecond / 1000; }

// Copied bytewise because the request buffer is an untyped pointer that need not be aligned for a
// 32-bit integer; the read below does the same.
void CallRequestWriteI32(void *data, KelInt32 value) { memcpy(data, &value, sizeof value); }
KelInt32 CallRequestReadI32(const void *data) {
    KelInt32 value;
    memcpy(&value, data, sizeof value);
    return value;
}

// Shared by the public and the private setter. The limit is passed on as given, -1 included; only
// the log line tells the automatic case apart.
void CallRequestSetRecv(AppLogic_ *logic, KelInt32 kbps) {
    SetRecvMaxKbps(logic, kbps);
    if (kbps == -1) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "GUI - Setting max receive BW to Auto");
    } else {
        KEL_LOG_INFO(AppLogicCategory(), "GUI - Setting max receive BW to %u bps", static_cast<unsigned>(kbps));
    }
}

// The snapped size of the call window; bounds: current width and height,
// smallest width and height, largest width and height.
void CallRequestSnap(AppFramework_ *block, KelUint32 *width, KelUint32 *height, const KelUint32 bounds[6],
                     KelUint32 mode) {
    // A snap mode above 2 is treated as 2, so 7 acts like 2. The renderer gets the addresses of
    // width and height and replaces them in place.
    KelAppRendererSnapResize(&block->renderer, width, height, bounds[0], bounds[1], bounds[2], bounds[3], bounds[4],
                             bounds[5], mode > 2 ? 2 : mode);
}

// A caller's text, which need not be terminated within its buffer, into a
// terminated copy of at most size - 1 characters.
void CallRequestCopyText(char *out, KelSizeT size, const void *text, KelSizeT textSize) {
    // The scan stops at the smaller of the text's buffer and size - 1, which leaves room for the
    // terminator. Size must be at least 1, or size - 1 wraps around. With a 257-byte output and a
    // 257-byte unterminated text, 256 characters are kept and the terminator goes to index 256.
    const KelSizeT n = strnlen(static_cast<const char *>(text), textSize < size - 1 ? textSize : size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

// The tiles as the user interface counts them: nine is its grid of 32.
KelUint32 CallRequestToldTiles(KelUint32 tiles) { return tiles == 9 ? 32 : tiles; }

}  // namespace

// ---- public requests ----

KelUint32 AppLogicOnGuiGetSendMaxKbps(AppLogic_ *logic, void *data, KelUint32) {
    // The block is looked up once and that pointer is used for the read. On refusal the caller's
    // data is not written, so the result code has to be checked before the value is used.
    AppFramework_ *block = CallRequestBlock(logic);
    if (block == nullptr) {
        return kCallRequestNotNow;
    }
    CallRequestWriteI32(data, CallRequestKbps(block->maxSendRate));
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetRecvMaxKbps(AppLogic_ *logic, void *data, KelUint32) {
    AppFramework_ *block = CallRequestBlock(logic);
    if (block == nullptr) {
        return kCallRequestNotNow;
    }
    CallRequestWriteI32(data, CallRequestKbps(block->maxRecvRate));
    return kCallRequestOk;
}

// The block is needed only as a condition here: without one the request is refused before the
// caller's value is read. The limit itself is applied through the logic.
KelUint32 AppLogicOnGuiSetSendMaxKbps(AppLogic_ *logic, void *data, KelUint32) {
    if (CallRequestBlock(logic) == nullptr) {
        return kCallRequestNotNow;
    }
    SetSendMaxKbps(logic, CallRequestReadI32(data));
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiSetRecvMaxKbps(AppLogic_ *logic, void *data, KelUint32) {
    if (CallRequestBlock(logic) == nullptr) {
        return kCallRequestNotNow;
    }
    CallRequestSetRecv(logic, CallRequestReadI32(data));
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiSnapResize(AppLogic_ *logic, void *data, KelUint32) {
    AppFramework_ *block = CallRequestBlock(logic);
    if (block == nullptr) {
        return kCallRequestNotNow;
    }
    // Works on a local copy, so the caller's buffer needs no particular alignment. The whole
    // record is written back, but only width and height can have changed; the bounds and the mode
    // return as they came.
    TalvoClientRequestSnapResize_ record;
    memcpy(&record, data, sizeof record);
    CallRequestSnap(block, &record.width, &record.height, record.bounds, record.snapMode);
    memcpy(data, &record, sizeof record);
    return kCallRequestOk;
}

// {mode, reserved}: the stored self-view picture-in-picture status.
KelUint32 AppLogicOnGuiGetPreviewMode(AppLogic_ *, void *data, KelUint32) {
    const KelUint32 record[2] = {AppConfigurationGetSelfViewPIPStatus(&appConfig), 0};
    memcpy(data, record, sizeof record);
    return kCallRequestOk;
}

// Reports the language held by the logic. The private request for the current language reads the
// stored configuration instead, so the two answers come from different places.
KelUint32 AppLogicOnGuiGetLanguage(AppLogic_ *logic, void *data, KelUint32) {
    const KelUint32 language = logic->language;
    memcpy(data, &language, sizeof language);
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetString(AppLogic_ *, void *data, KelUint32) {
    auto *record = static_cast<TalvoClientRequestGetString_ *>(data);
    // Hands out the pointer to the string, not a copy, so the caller does not own the text.
    record->text = AppStringsGetStringPrivate(record->index);
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiSetLogLevels(AppLogic_ *logic, void *data, KelUint32 length) {
    const KelInt app = AppLogicCategory();
    // The caller's text need not be terminated within its length.
    const std::string filter = data != nullptr ? std::string(static_cast<const char *>(data),
                                                             strnlen(static_cast<const char *>(data), length))
                                               : std::string();
    KEL_LOG_INFO(app, "setting log levels and categories to %s", filter.c_str());
    // Without log settings there is nothing to apply the filter to; the request still succeeds,
    // with only the log line above to show for it.
    if (logic->logSettings == nullptr) {
        return kCallRequestOk;
    }
    // The same filter goes to the console and to the file logger. A refused string is logged once
    // for each logger that refuses it, does not stop the other from being tried, and does not
    // change the result.
    for (KelUint32 logger : {kAppLogSettingsConsole, kAppLogSettingsFile}) {
        if (!AppLogSettingsSetLogParamFromString(logic->logSettings, logger, filter.c_str())) {
            KEL_LOG_ERROR(app, "%s", "bad log level/category string!");
        }
    }
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetParticipants(AppLogic_ *logic, void *data, KelUint32) {
    auto *record = static_cast<TalvoClientRequestParticipants_ *>(data);
    // Cleared before any test, so a caller that ignores the refusal still finds an empty list.
    record->count = 0;
    AppFramework_ *block = CallRequestJoined(logic) ? AppFrameworkOf(logic) : nullptr;
    if (block == nullptr || block->participant == nullptr) {
        return kCallRequestNotNow;
    }
    const KelUint32 total = GetNumParticipants(block, logic->allocator);
    KelUint32 count = 0;
    // The index and the count advance separately. A participant that cannot be fetched is skipped
    // without leaving a gap: with three participants and index 1 failing, the entries come from
    // indexes 0 and 2 and the count is 2. The limit of 24 applies to filled entries, not to
    // indexes tried.
    for (KelUint32 i = 0; i < total && count < 24; ++i) {
        KelRemoteParticipant participant;
        if (!GetParticipantAt(logic, i, &participant, logic->allocator)) {
            continue;
        }
        // Both texts are zeroed in full before the copy, so nothing from the caller's earlier
        // contents remains behind a shorter identifier or name.
        memset(record->ids[count], 0, sizeof record->ids[count]);
        memset(record->names[count], 0, sizeof record->names[count]);
        AppLogicParticipantCopyIdentity(&participant, record->ids[count], sizeof record->ids[count],
                                        record->names[count], sizeof record->names[count], logic->allocator);
        // A participant is destructed only after a successful fetch, and only once its identity
        // has been copied; the failed path above must not reach this.
        KelRemoteParticipantDestruct(&participant);
        ++count;
    }
    record->count = count;
    record->contentShare = KelAppRendererHaveContentsShare(&block->renderer);
    record->floatingContentShare = KelAppRendererHaveFloatingContentsShare(&block->renderer);
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetVisibleParticipants(AppLogic_ *logic, void *data, KelUint32 length) {
    // The call state is tested before the length, so outside a joined call a record of the wrong
    // size is answered with not available rather than wrong length. The participant info request
    // tests in the opposite order.
    if (!CallRequestJoined(logic)) {
        return kCallRequestNotNow;
    }
    if (data == nullptr || length != sizeof(TalvoClientRequestParticipants_)) {
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block == nullptr) {
        return kCallRequestOk;
    }
    auto *record = static_cast<TalvoClientRequestParticipants_ *>(data);
    // The renderer fills a vector built with the logic's allocator. The entries are read in place,
    // so the vector is destructed only after the last identity has been copied, and no return may
    // be put between construction and destruction without it.
    KelVector_KelRemoteParticipant shown;
    KelVectorConstructDefault(&shown, logic->allocator);
    KelAppRendererGetSelectedParticipantList_(&block->renderer, &shown);
    KelUint32 count = 0;
    for (KelSizeT i = 0; i < KelVectorSize(&shown) && count < 24; ++i, ++count) {
        memset(record->ids[count], 0, sizeof record->ids[count]);
        memset(record->names[count], 0, sizeof record->names[count]);
        AppLogicParticipantCopyIdentity(KelVectorAt(&shown, i), record->ids[count], sizeof record->ids[count],
                                        record->names[count], sizeof record->names[count], logic->allocator);
    }
    KelVectorDestruct(&shown);
    record->count = count;
    record->contentShare = KelAppRendererHaveContentsShare(&block->renderer);
    record->floatingContentShare = KelAppRendererHaveFloatingContentsShare(&block->renderer);
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetParticipantInfo(AppLogic_ *logic, void *data, KelUint32 length) {
    // A longer buffer is accepted, but only the record's own size is written to it.
    if (data == nullptr || length < sizeof(TalvoClientRequestParticipantInfo_)) {
        return TALVO_CLIENT_REQUEST_RESULT_WRONG_LENGTH;
    }
    if (!CallRequestJoined(logic)) {
        return kCallRequestNotNow;
    }
    TalvoClientRequestParticipantInfo_ info;
    AppLogicFillParticipantInfo(logic, &info, logic->allocator);
    memcpy(data, &info, sizeof info);
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetParticipantNameList(AppLogic_ *logic, void *data, KelUint32) {
    auto *record = static_cast<TalvoClientRequestParticipantNameList_ *>(data);
    // As in the participant list, the count is cleared first so that a refusal leaves an empty
    // list. The first index is an input and is left unchanged.
    record->count = 0;
    if (!CallRequestJoined(logic) || AppFrameworkOf(logic)->participant == nullptr) {
        return kCallRequestNotNow;
    }
    KelUint32 count = 0;
    // Reads one page of names and ends at the first index that gives none. If indexes 0 to 129
    // have names, a first index of 0 returns 128 entries and a first index of 128 returns the last
    // 2, so a count below 128 marks the end of the list.
    for (KelUint32 i = record->firstIndex; count < 128; ++i) {
        // A fresh zeroed buffer for each name, copied whole, so the bytes behind a short name are
        // zero as well.
        char name[128] = {};
        if (!GetParticipantNameAt(logic, i, name, sizeof name, logic->allocator)) {
            break;
        }
        memcpy(record->names[count++], name, sizeof name);
    }
    record->count = count;
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetParticipantStatisticsList(AppLogic_ *logic, void *data, KelUint32) {
    auto *record = static_cast<TalvoClientRequestParticipantStatisticsList_ *>(data);
    // A refusal comes before anything is written, so unlike in the name list the record's count
    // keeps the caller's value.
    if (!CallRequestJoined(logic)) {
        return kCallRequestNotNow;
    }
    KelUint32 count = 0;
    // Pages in the same way as the name list: a fetch that fails ends the list, where the
    // participant list would skip it. The fetched participant is destructed after its figures have
    // been taken.
    for (KelUint32 i = record->firstIndex; count < 128; ++i) {
        KelRemoteParticipant participant;
        if (!GetParticipantAt(logic, i, &participant, logic->allocator)) {
            break;
        }
        FillRemoteParticipantStatistics(logic, &participant, &record->statistics[count++], logic->allocator);
        KelRemoteParticipantDestruct(&participant);
    }
    record->count = count;
    return kCallRequestOk;
}

// ---- private requests ----

void AppLogicPrivateSnapWindowResize(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    AppFramework_ *block = CallRequestBlock(logic);
    if (block == nullptr) {
        return;
    }
    TalvoClientPrivateRequestSnapResize_ record;
    memcpy(&record, r->data, sizeof record);
    // The private record keeps the six bounds in two groups; they are joined here in the same
    // order, current, smallest, largest, that the shared snap helper expects.
    const KelUint32 bounds[6] = {record.bounds1to2[0], record.bounds1to2[1], record.bounds3to6[0],
                                 record.bounds3to6[1], record.bounds3to6[2], record.bounds3to6[3]};
    CallRequestSnap(block, &record.width, &record.height, bounds, record.snapMode);
    memcpy(r->data, &record, sizeof record);
}

// {preferred layout, tiles}: the tiles are those of the lecture view while
// one with a presenter or none is shown.
void AppLogicPrivateGetLayout(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    if (CallRequestBlock(logic) == nullptr) {
        return;
    }
    // Read once, so the test and the value told come from the same view. Views 0 and 1 are
    // returned as they are; a higher one is replaced by the tile count, where 9 tiles are told as
    // 32 and 4 tiles as 4.
    const KelUint32 view = logic->lectureView.load();
    const KelUint32 record[2] = {AppConfigurationPreferredLayoutEnabled(&appConfig) ? 1u : 0u,
                                 view <= 1 ? view : CallRequestToldTiles(GetNumberOfTiles(logic))};
    memcpy(r->data, record, sizeof record);
}

void AppLogicPrivateGetSendMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    // The result code is dropped: without a block the data stays as it was and the requester is
    // not told by this handler.
    AppLogicOnGuiGetSendMaxKbps(logic, r->data, sizeof(KelInt32));
}

void AppLogicPrivateGetRecvMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    AppLogicOnGuiGetRecvMaxKbps(logic, r->data, sizeof(KelInt32));
}

void AppLogicPrivateSetSendMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    SetSendMaxKbps(logic, CallRequestReadI32(r->data));
}

void AppLogicPrivateSetRecvMaxKbps(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    if (CallRequestBlock(logic) != nullptr) {
        CallRequestSetRecv(logic, CallRequestReadI32(r->data));
    }
}

void AppLogicPrivateGetCurrentLanguage(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    const KelUint32 language = AppConfigurationGetCurrentLanguage(&appConfig);
    memcpy(r->data, &language, sizeof language);
}

void AppLogicPrivateSetCurrentLanguage(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    // The pointer is never dereferenced. The cast goes through uintptr_t because a pointer may be
    // wider than the 32-bit language number; any higher bits are dropped.
    AppConfigurationSetCurrentLanguage(&appConfig, static_cast<KelUint32>(reinterpret_cast<uintptr_t>(r->data)));
}

// {show dial pad, show start meeting}; a guest sees neither.
void AppLogicPrivateGetSignedInfo(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    auto *bytes = static_cast<KelUint8 *>(r->data);
    // Guest mode is read once, so both bytes are decided for the same state even if it changes
    // meanwhile.
    const bool guest = logic->guestMode.load();
    bytes[0] = !guest && AppConfigurationShowDialpadEnabled(&appConfig) ? 1 : 0;
    bytes[1] = !guest && AppConfigurationShowStartmeetingEnabled(&appConfig) ? 1 : 0;
}

// {entity identifier text[129], display name text[128]}: the portal's
// identifier of the signed-in user and the name the manager bound it with.
void AppLogicPrivateGetEntityInfo(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    auto *text = static_cast<char *>(r->data);
    TalvoClientAccountData_ account;
    // The account is read only when the lookup succeeded; otherwise the identifier is an empty
    // text. The copy is limited to 129 bytes with its terminator, so it cannot run into the name
    // that starts at offset 129.
    KelStrLCpy(text, AppLogicGetSelfAccountData(logic, &account) ? account.entityID : "", 129);
    // The bound user's name as request 300300 gives it.
    const TalvoClientRequestPrivate_ user{TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, text + 129, 128, 0};
    AppLogicPrivateGetCurrentUser(logic, &user);
}

void AppLogicPrivateGetRcEnabled(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    *static_cast<KelUint8 *>(r->data) = AppConfigurationRemoteControlEnabled(&appConfig) ? 1 : 0;
}

void AppLogicPrivateGetPlugins(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    TalvoClientPrivateRequestGetPlugins_ record;
    memcpy(&record, r->data, sizeof record);
    // The record carries only a pointer and a size; the plug-in text goes into the buffer it
    // points to. The size counts the terminator, so a longer text is cut to size - 1 characters.
    if (record.text == nullptr || record.size == 0) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Parameter size is invalid!");
        return;
    }
    KelStrLCpy(const_cast<char *>(record.text), AppConfigurationGetTalvoClientPlugins(&appConfig), record.size);
}

void AppLogicPrivateGetClientVersion(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    // The limit is the size of the logic's own version array, not that of the caller's buffer, so
    // the data must have room for that whole array.
    KelStrLCpy(static_cast<char *>(r->data), logic->clientVersion, sizeof logic->clientVersion);
}

// {lecture mode, restoring, presenter known}.
void AppLogicPrivateGetLectureModeStatus(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    auto *bytes = static_cast<KelUint8 *>(r->data);
    bytes[0] = logic->lectureMode ? 1 : 0;
    bytes[1] = logic->lectureRestoreFlag ? 1 : 0;
    // Only whether a presenter is set matters, so room for one character and a terminator is
    // enough.
    char presenter[2];
    AppLogicCopyCallText(logic, logic->lecturePresenter, sizeof logic->lecturePresenter, presenter, sizeof presenter);
    bytes[2] = presenter[0] != '\0' ? 1 : 0;
}

void AppLogicPrivateControlResourceMonitoring(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    const KelInt app = AppLogicCategory();
    const auto *bytes = static_cast<const KelUint8 *>(r->data);
    const bool cpu = bytes[0] != 0, rx = bytes[1] != 0;
    bool changed = false;
    // Each switch is stored and logged only when it differs from the current one. They are kept in
    // the logic even while no block exists.
    if (cpu != logic->cpuResourceMonitoring.load()) {
        logic->cpuResourceMonitoring = cpu;
        KEL_LOG_DEBUG(app, "Resource monitoring for CPU is modified to %d", cpu ? 1 : 0);
        changed = true;
    }
    if (rx != logic->rxBandwidthResourceMonitoring.load()) {
        logic->rxBandwidthResourceMonitoring = rx;
        KEL_LOG_DEBUG(app, "Resource monitoring for RX BW is modified to %d", rx ? 1 : 0);
        changed = true;
    }
    AppFramework_ *block = CallRequestBlock(logic);
    // The renderer is called at most once per request and always gets both switches, also when
    // only one changed. Repeating the current values does not reach it.
    if (changed && block != nullptr) {
        KelAppRendererControlResourceMonitoring(&block->renderer, cpu, rx);
    }
}

KelBool IsInApprovedDomainsList(const char *text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    const KelUint32 count = AppConfigurationGetNumOfApprovedDomains(&appConfig);
    for (KelUint32 i = 0; i < count; ++i) {
        const char *domain = AppConfigurationGetApprovedDomainNamesListAt(&appConfig, i);
        // An empty configured entry has to be skipped: strstr finds an empty string in every text,
        // so one blank slot would approve everything.
        if (domain != nullptr && domain[0] != '\0' && strstr(text, domain) != nullptr) {
            return true;
        }
    }
    return false;
}

void AppLogicPrivateIsApprovedDomain(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    auto *bytes = static_cast<char *>(r->data);
    char domain[257];
    // The answer byte follows the text at offset 257, so the record takes 258 bytes. Text that
    // fills all 257 bytes without a terminator is tested by its first 256 characters.
    CallRequestCopyText(domain, sizeof domain, bytes, 257);
    bytes[257] = IsInApprovedDomainsList(domain) ? 1 : 0;
}

// Into the next free of the ten slots; once all are filled, over the first.
void AppLogicPrivateSaveApprovedDomain(AppLogic_ *, const TalvoClientRequestPrivate_ *r) {
    char domain[257];
    CallRequestCopyText(domain, sizeof domain, r->data, r->dataSize);
    // The same containment test guards against duplicates: with example.com stored,
    // mail.example.com already matches and takes no slot.
    if (domain[0] == '\0' || IsInApprovedDomainsList(domain)) {
        return;
    }
    // The number of stored domains is also the next free slot: 3 stored gives slot 3, while 10
    // stored gives slot 0.
    const KelUint32 slot = AppConfigurationGetNumOfApprovedDomains(&appConfig) % 10;
    if (!AppConfigurationSetApprovedDomainNamesListAt(&appConfig, domain, slot)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Approved domain could not be stored in slot %u", slot);
    }
}

void AppLogicPrivateNothing(AppLogic_ *, const TalvoClientRequestPrivate_ *) {}

void AppLogicPrivateGetAecAgcInformation(AppLogic_ *logic, const TalvoClientRequestPrivate_ *r) {
    TalvoClientPrivateRequestAecAgcInfo_ info;
    // Cleared as a whole, padding included, because the complete record is copied to the caller
    // and the microphone fields are filled only in a joined call.
    memset(&info, 0, sizeof info);
    info.method = AppConfigurationGetAecAgcMethod(&appConfig);
    info.echoCancellationSelected = DeviceSelectionManagerEchoCancellationEnabled();
    info.gainControlSelected = DeviceSelectionManagerAgcEnabled();
    info.inConference = CallRequestJoined(logic);
    AppFramework_ *block = CallRequestBlock(logic);
    KelAudioCapturer *microphone = block != nullptr ? KelAppCapturerGetMic_(&block->capturer) : nullptr;
    // A microphone can only have come from a block, so the first test also protects the access to
    // the participant. The same holds for the branch below, which uses the block without testing
    // it again.
    info.microphonePresent = microphone != nullptr && block->participant != nullptr;
    if (info.microphonePresent && info.inConference) {
        // A question the microphone cannot answer leaves its byte clear;
        // whether a switch can be set is asked only of what it has.
        KelBool answer = false;
        if (KelAudioCapturerHasAutoGain(microphone, &answer) && answer) {
            info.microphoneAutoGain = true;
            answer = false;
            info.autoGainSwitchable = KelAudioCapturerIsAutoGainSettable(microphone, &answer) && answer;
        }
        answer = false;
        if (KelAudioCapturerHasVoiceProcessing(microphone, &answer) && answer) {
            info.microphoneVoiceProcessing = true;
            answer = false;
            info.voiceProcessingSwitchable = KelAudioCapturerIsVoiceProcessingSettable(microphone, &answer) && answer;
        }
        answer = false;
        // Whether voice processing and automatic gain are on is asked separately from whether the
        // microphone has them, so these two bytes do not depend on the answers above.
        info.voiceProcessingOn = KelAudioCapturerGetVoiceProcessing(microphone, &answer) && answer;
        answer = false;
        info.autoGainOn = KelAudioCapturerGetAutoGain(microphone, &answer) && answer;
        info.echoSuppressionOn = KelAppParticipantIsAesOn(&block->participant);
    }
    memcpy(r->data, &info, sizeof info);
}

KelUint32 AppLogicOnGuiSetupCamera(AppLogic_ *logic, void *, KelUint32) {
    // One settings dialog at a time in the process.
    static std::atomic<bool> dialogOpen{false};
    AppFramework_ *block = CallRequestJoined(logic) ? AppFrameworkOf(logic) : nullptr;
    KelVideoCapturer *camera = block != nullptr ? KelAppCapturerGetCamera_(&block->capturer) : nullptr;
    // The order matters: the flag is taken only once a camera is known, so a request without one
    // cannot leave it set. If exchange returns true, another request holds the flag, and this one
    // must leave without clearing it.
    if (camera == nullptr || dialogOpen.exchange(true)) {
        return kCallRequestOk;
    }
    if (KelVideoCapturerHasPropertySheet(camera)) {
        KelVideoCapturerLaunchPropertySheetDialog(camera);
    }
    // Reached only by the request that set the flag, also when the camera has no property sheet.
    // Any return added above must clear it too, or no later request in the process could open the
    // dialog.
    dialogOpen = false;
    return kCallRequestOk;
}

KelUint32 AppLogicOnGuiGetAudioActiveUsers(AppLogic_ *logic, void *data, KelUint32) {
    AppFramework_ *block = CallRequestBlock(logic);
    KelAudioPlaybackDevice *speakers =
        block != nullptr && CallRequestJoined(logic) ? KelAppRendererGetSpeakers_(&block->renderer) : nullptr;
    if (speakers == nullptr) {
        return kCallRequestOk;
    }
    KelVector_KelAudioBufferDebugInfo streams;
    KelVectorConstructDefault(&streams, logic->allocator);
    // A list cut short by a failed copy still tells the streams it holds.
    KelAudioPlaybackDeviceGetActiveStreamDebug(speakers, &streams);
    auto *record = static_cast<TalvoClientRequestAudioActiveUsers_ *>(data);
    // Cleared only once speakers are known, so unused entries read as zero while the early return
    // leaves the caller's record alone.
    memset(record, 0, sizeof *record);
    KelUint32 filled = 0;
    const KelSizeT count = KelVectorSize(&streams);
    for (KelSizeT i = 0; i < count && filled < 3; ++i) {
        const KelAudioBufferDebugInfo *info = KelVectorAt(&streams, i);
        // The audio the stream has queued to play, in milliseconds.
        if (info->buf < 0) {
            // A negative value is passed over without using up one of the three entries, so a
            // later stream can still fill it.
            continue;
        }
        TalvoClientAudioActiveUser_ &user = record->users[filled++];
        KelStrLCpy(user.name, KelStringGetCStr(&info->name), sizeof user.name);
        // Dividing by a million gives whole milliseconds, rounded down: 45900000 becomes 45.
        user.activity = static_cast<int32_t>(info->buf / 1000000);
    }
    KelVectorDestruct(&streams);
    return kCallRequestOk;
}
