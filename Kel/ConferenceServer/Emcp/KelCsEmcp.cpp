/*
 * Turns EMCP calls into XML signalling documents, and parsed documents back into typed values. A
 * builder checks its arguments and fills the record of one element, which Build and Finish wrap
 * step by step into a root record and encode into the caller's string. In the other direction
 * KelCsEmcpMessageConstruct parses the text once and notes family, kind and element, and a getter
 * then answers only for its own family and kind. The version text written comes from an atomic
 * word that also holds the compatibility mode. KelCsEmcpInitialize has to succeed first, as it
 * makes those texts and the log category.
 */
#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgr.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

// The three version texts are built once and stay until the last
// uninitialisation, so a mode change never frees a text a builder reads:
// the mode and the chosen text change together in one atomic word.
constexpr const char *kVersionTexts[] = {"1.6.2", "1.06", "1.05"};
// The numbers that belong to the texts above, by the same index. A patch or build number that the
// text lacks is 0 here, so "1.06" goes with 1, 6, 0, 0. A new row needs a text at the same place.
constexpr KelUint kVersionNums[][4] = {{1, 6, 2, 0}, {1, 6, 0, 0}, {1, 5, 0, 0}};
// Must match the rows of both tables: StateInitialize reads kVersionTexts up to this count, and
// versionStrings has this many slots.
constexpr int kVersionCount = 3;

// Constructed by StateInitialize and handed out by address from KelCsEmcpGetVersionStr, so an
// entry must not change while the module is up.
KelString versionStrings[kVersionCount];
// Low 16 bits: the compatibility mode; above: the index of the version text.
std::atomic<KelUint> state{0};
// Stays -1 until StateInitialize registers the category; KelCsEmcpGetLog returns it as it stands.
KelInt logCategory = -1;
// Shared by KelCsEmcpInitialize and KelCsEmcpUninitialize, which hand its address to the table
// functions.
KelInt initCount = 0;

// Joins the two halves without a mask, so a mode has to fit in 16 bits or it would spill into the
// index. A mode m with index 1 gives m + 65536, from which IndexOf gets back 1 and ModeOf gets
// back m.
constexpr KelUint Pack(KelUint mode, int index) { return mode | (static_cast<KelUint>(index) << 16); }
KelUint ModeOf(KelUint s) { return s & 0xffffu; }
int IndexOf(KelUint s) { return static_cast<int>(s >> 16); }
// The acquire load pairs with the release store in StateInitialize: a thread that sees the stored
// index also sees the strings that were built before it.
int CurrentIndex() { return IndexOf(state.load(std::memory_order_acquire)); }

// Runs as the last row of the init table. When it returns false, no version string is left
// constructed, so StateUninitialize must not run after it.
KelBool StateInitialize(void) {
    logCategory = KelLogRegisterCategory("KelCsEmcp", "Conference Server EMCP");
    for (int i = 0; i < kVersionCount; ++i) {
        if (KelStringConstructCStr(&versionStrings[i], kVersionTexts[i], KelMallocAllocatorGet()) == nullptr) {
            // Undoes only the strings already made, newest first. If construction fails at i = 2,
            // the loop destructs entries 1 and 0 and ends; the failed entry itself is not
            // destructed.
            while (i-- > 0) {
                KelStringDestruct(&versionStrings[i]);
            }
            return false;
        }
    }
    // Stored last, so that the index is published only when all three strings exist. It also puts
    // back the current mode if an earlier run of the module had left another one.
    state.store(Pack(kelCsEmcpModeCurrent, 0), std::memory_order_release);
    return true;
}

// Ends the strings that KelCsEmcpGetVersionStr points to, so no builder may still be running and
// no such pointer may be used past this point.
void StateUninitialize(void) {
    for (KelString &s : versionStrings) {
        KelStringDestruct(&s);
    }
}

// Each row pairs a start with the stop that undoes it. The row of this module comes after the
// libraries, because StateInitialize already registers a log category and builds strings; a new
// dependency of it belongs above that row.
constexpr KelInitTableEntry kInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},     {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize}, {KelXmlInitialize, KelXmlUninitialize},
    {KelCsConnMgrInitialize, KelCsConnMgrUninitialize}, {KelCsContactMgrInitialize, KelCsContactMgrUninitialize},
    {StateInitialize, StateUninitialize},
};

KelInt Log() { return logCategory; }
// Used for the records, the parsed documents and the string that a builder fills, so all of them
// share one allocator.
KelAllocator *Heap() { return KelMallocAllocatorGet(); }

// Texts of the log lines: an absent optional string is "NULL", data "Yes" or "No".
const char *S(const KelString *s) { return s != nullptr ? KelStringGetCStr(s) : "NULL"; }
// Application data shows up in the log lines only as present or absent, which keeps binary content
// out of them.
const char *YesNo(const KelDataBuffer *b) { return b != nullptr ? "Yes" : "No"; }
// Null and empty count alike as not given. An optional value passed as an empty string is
// therefore left out of the document and not written as an empty element.
bool Given(const KelString *s) { return s != nullptr && s->length > 0; }
bool Given(const KelDataBuffer *b) { return b != nullptr && KelDataBufferGetLength(b) > 0; }

// Returns null so that a builder can log and leave in one statement. It is called before anything
// is constructed, so there is nothing to undo.
KelString *Missing(const char *name) {
    KEL_LOG_ERROR(Log(), "%s failed - required parameters missing.", name);
    return nullptr;
}

// Names both the builder and the step that failed. From the container step on, Build and Finish
// log the fixed texts of the family instead, which do not tell the kind of the message.
KelString *Failed(const char *name, const char *operation) {
    KEL_LOG_ERROR(Log(), "%s failed - %s failed.", name, operation);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Building: element record -> family choice -> container -> content -> root -> text
// ---------------------------------------------------------------------------

// The root record around the content, encoded into the caller's string.
// texts: the failure lines of the root constructor, the string and the encoder.
KelString *Finish(KelString *out, KelUint idNum, const KelString *senderId, const KelCsEmcpParserContent *content,
                  const char *const *texts) {
    // Lives only inside this function. The content stays the caller's, who destructs it after the
    // return.
    KelCsEmcpParserMessage message;
    // The version text is picked at this moment, so a mode change between two builds shows in the
    // second document. Up to here out has not been touched.
    if (KelCsEmcpParserMessageConstructWithString_(&message, KelCsEmcpGetVersionStr(), senderId, idNum, content,
                                                   Heap()) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", texts[0]);
        return nullptr;
    }
    KelString *result = out;
    // The string is constructed here, so out must come in as plain storage that does not already
    // hold a constructed string.
    if (KelStringConstructDefault(out, Heap()) == nullptr) {
        KEL_LOG_ERROR(Log(), "%s", texts[1]);
        result = nullptr;
    } else if (!KelCsEmcpParserMessageEncodeRoot(&message, true, false, out)) {
        KEL_LOG_ERROR(Log(), "%s", texts[2]);
        // A text that was written only in part is not handed out. Null from a builder thus means
        // that the caller has no string to destruct.
        KelStringDestruct(out);
        result = nullptr;
    }
    // Reached on success and on both string failures alike, which is why those branches set result
    // and do not return.
    KelCsEmcpParserMessageDestruct(&message);
    return result;
}

// A family's records and operations, and the failure lines of its wrapping
// steps: the container, the content, the root record, the string, the encoder.
#define KEL_EMCP_FAMILY(Family, Word, Plural, ...)                                          \
    struct Family {                                                                         \
        using Choice = KelCsEmcpParser##Word;                                               \
        using Container = KelCsEmcpParser##Plural;                                          \
        static constexpr const char *texts[] = {__VA_ARGS__};                               \
        static constexpr auto containerConstruct = KelCsEmcpParser##Plural##Construct;      \
        static constexpr auto containerDestruct = KelCsEmcpParser##Plural##Destruct;        \
        static constexpr auto contentConstruct = KelCsEmcpParserContentConstruct##Word;     \
        static constexpr auto choiceDestruct = KelCsEmcpParser##Word##Destruct;             \
    };

// The number of texts matters as well as their order: Build logs texts[0] and texts[1] and hands
// Finish the array from texts[2] on, so index 0 in Finish is the third text here. With one text
// fewer, Finish would read past the end of the array when the encoder fails.
KEL_EMCP_FAMILY(CommandFamily, Command, Commands,
                "EmcpCommandConstruct failed - EmcpParserCommandsConstruct failed.",
                "EmcpCommandConstruct failed - KelCsEmcpParserContentConstructCommand failed.",
                "EmcpCommandConstruct failed - KelCsEmcpParserMessageConstructWithString_ failed.",
                "EmcpCommandConstruct failed - StringConstructDefault failed.",
                "EmcpCommandConstruct failed - KelCsEmcpParserMessageEncodeRoot failed.")
KEL_EMCP_FAMILY(ResponseFamily, Response, Responses,
                "EmcpResponseConstruct failed - KelCsEmcpParserResponsesConstruct failed.",
                "EmcpResponseConstruct failed - KelCsEmcpParserContentConstructResponse failed.",
                "EmcpResponseConstruct failed - KelCsEmcpParserMessageConstructWithString_ failed.",
                "EmcpResponseConstruct failed - StringConstructDefault failed.",
                "EmcpResponseConstruct failed - KelCsEmcpParserMessageEncodeRoot failed.")
KEL_EMCP_FAMILY(NotificationFamily, Notification, Notifications,
                "EmcpNotificationConstruct failed - EmcpParserNotificationsConstruct failed.",
                "EmcpNotificationConstruct failed - EmcpParserContentConstructNotification failed.",
                "EmcpNotificationConstruct failed - EmcpParserMessageConstructWithString_ failed.",
                "EmcpNotificationConstruct failed - StringConstructDefault failed.",
                "EmcpNotificationConstruct failed - EmcpParserMessageEncodeRoot failed.")
KEL_EMCP_FAMILY(AcknowledgementFamily, Acknowledgement, Acknowledgements,
                "EmcpAcknowledgementConstruct failed - EmcpParserAcknowledgementsConstruct failed.",
                "EmcpAcknowledgementConstruct failed - EmcpParserContentConstructAcknowledgement failed.",
                "EmcpAcknowledgementConstruct failed - EmcpParserMessageConstructWithString_ failed.",
                "EmcpAcknowledgementConstruct failed - StringConstructDefault failed.",
                "EmcpAcknowledgementConstruct failed - EmcpParserMessageEncodeRoot failed.")

// Selects the element record in the family's choice (the record is
// destructed either way) and wraps the choice into a whole document.
template <class F, class Rec>
KelString *Build(KelString *out, KelUint idNum, const KelString *senderId, Rec *record,
                 typename F::Choice *(*select)(typename F::Choice *, const Rec *, KelAllocator *),
                 void (*destruct)(Rec *), const char *name, const char *selectName) {
    // Each wrapper is made from the record inside it, and the inner record is destructed at once,
    // before the wrapper is tested or used. This works only as long as a wrapper keeps its own
    // copy or share of what it takes. In return, no failure path below has an inner record left to
    // clean up.
    typename F::Choice choice;
    // The outcome is kept in a bool because the record has to go first. The builder has given the
    // record up with this call and does not destruct it, whatever comes back.
    const bool selected = select(&choice, record, Heap()) != nullptr;
    destruct(record);
    if (!selected) {
        return Failed(name, selectName);
    }
    typename F::Container container;
    const bool contained = F::containerConstruct(&container, &choice, Heap()) != nullptr;
    F::choiceDestruct(&choice);
    if (!contained) {
        KEL_LOG_ERROR(Log(), "%s", F::texts[0]);
        return nullptr;
    }
    KelCsEmcpParserContent content;
    const bool wrapped = F::contentConstruct(&content, &container, Heap()) != nullptr;
    F::containerDestruct(&container);
    if (!wrapped) {
        KEL_LOG_ERROR(Log(), "%s", F::texts[1]);
        return nullptr;
    }
    // Skips the two texts that belong to the steps above, so that Finish finds its own three from
    // index 0.
    KelString *result = Finish(out, idNum, senderId, &content, F::texts + 2);
    // Has to wait until Finish is done, since the root record is built from the content there. It
    // runs on failure too, as result may be null.
    KelCsEmcpParserContentDestruct(&content);
    return result;
}

// The call state that the EndpointStatus response and the EndpointChanged
// notification carry.
struct StatusArgs {
    // This and routerId may be null or empty; BuildStatus then leaves the value out.
    const KelString *conferenceId;
    const KelString *routerId;
    KelBool ringing;
    // Here and in lastAlert, 0 stands for no reason: BuildStatus does not write it, and ReadStatus
    // gives 0 back when the value is absent.
    KelCsEmcpParserLastRingReasonType lastRing;
    KelBool alerting;
    KelCsEmcpParserLastAlertReasonType lastAlert;
};

// The status record; false (nothing to destruct) when a step fails, naming it.
bool BuildStatus(KelCsEmcpParserEndpointStatusType *status, const StatusArgs &a, const char **failed) {
    // Ringing and alerting are part of the constructor, so they are present in each status record
    // built here, false included. The other four values are optional and set below.
    if (KelCsEmcpParserEndpointStatusTypeConstruct(status, a.ringing, a.alerting, Heap()) == nullptr) {
        *failed = "KelCsEmcpParserEndpointStatusTypeConstruct";
        return false;
    }
    // Serves as the failure flag as well as the name. A condition in the chain is true only when
    // its value was given and its setter failed, so the chain stops at the first failure. A value
    // that is absent or was set makes its condition false, and the next one is tried.
    const char *step = nullptr;
    if (Given(a.conferenceId) &&
        KelCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_(status, a.conferenceId) == nullptr) {
        step = "KelCsEmcpParserEndpointStatusTypeSetConferenceId";
    } else if (Given(a.routerId) &&
               KelCsEmcpParserEndpointStatusTypeSetRouterIdWithString_(status, a.routerId) == nullptr) {
        step = "KelCsEmcpParserEndpointStatusTypeSetRouterId";
    } else if (a.lastRing != 0 && KelCsEmcpParserEndpointStatusTypeSetLastRing(status, a.lastRing) == nullptr) {
        step = "KelCsEmcpParserEndpointStatusTypeSetLastRing";
    } else if (a.lastAlert != 0 && KelCsEmcpParserEndpointStatusTypeSetLastAlert(status, a.lastAlert) == nullptr) {
        step = "KelCsEmcpParserEndpointStatusTypeSetLastAlert";
    }
    if (step != nullptr) {
        // Undone here because the caller destructs the status only after a true result.
        KelCsEmcpParserEndpointStatusTypeDestruct(status);
        *failed = step;
        return false;
    }
    return true;
}

// A kind whose element holds the status record: the EndpointStatus response
// and the EndpointChanged notification.
template <class F, class Rec>
KelString *BuildWithStatus(KelString *out, KelUint idNum, const KelString *senderId, const StatusArgs &a,
                           const char *name, const char *what,
                           Rec *(*construct)(Rec *, const KelCsEmcpParserEndpointStatusType *, KelAllocator *),
                           const char *constructName,
                           typename F::Choice *(*select)(typename F::Choice *, const Rec *, KelAllocator *),
                           void (*destruct)(Rec *), const char *selectName) {
    // Only the two arguments that each document needs are checked. The values in a may be null or
    // 0, since BuildStatus leaves those out.
    if (out == nullptr || senderId == nullptr) {
        return Missing(name);
    }
    KEL_LOG_DEBUG(Log(),
                  "Constructing %s (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, ringing:%d, lastRing:%d, "
                  "alerting:%d, lastAlert:%d).",
                  what, idNum, S(senderId), S(a.conferenceId), S(a.routerId), static_cast<int>(a.ringing),
                  static_cast<int>(a.lastRing), static_cast<int>(a.alerting), static_cast<int>(a.lastAlert));
    KelCsEmcpParserEndpointStatusType status;
    const char *failed = nullptr;
    // On false there is no status to destruct, and failed has been set to the name of the step, so
    // it is not null when it is logged.
    if (!BuildStatus(&status, a, &failed)) {
        return Failed(name, failed);
    }
    Rec r;
    const bool made = construct(&r, &status, Heap()) != nullptr;
    // The element record has taken what it needs, so the status goes whatever the result was. From
    // here on only r is left, and only if it was made.
    KelCsEmcpParserEndpointStatusTypeDestruct(&status);
    if (!made) {
        return Failed(name, constructName);
    }
    // The family has to be named in the call: it occurs in the parameters only inside F::Choice,
    // from which the compiler cannot deduce it. The record type is deduced from r.
    return Build<F>(out, idNum, senderId, &r, select, destruct, name, selectName);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module operations
// ---------------------------------------------------------------------------

KelBool KelCsEmcpInitialize(void) {
    // Starts the modules of the table and this module's own state with them. A successful call
    // needs one matching KelCsEmcpUninitialize, as both work on the same count.
    return KelInitTableInitializeEx(kInitTable, sizeof(kInitTable) / sizeof(kInitTable[0]), &initCount);
}

void KelCsEmcpUninitialize(void) {
    // Has to pass the same table, row count and counter as KelCsEmcpInitialize, or the two would
    // no longer undo each other.
    KelInitTableUninitializeEx(kInitTable, sizeof(kInitTable) / sizeof(kInitTable[0]), &initCount);
}

KelInt KelCsEmcpGetLog(void) { return logCategory; }

// Points at a string literal, which stays valid for good, unlike the string of
// KelCsEmcpGetVersionStr, which ends with the module.
const char *KelCsEmcpGetVersion(void) { return kVersionTexts[CurrentIndex()]; }

// The string is borrowed and must not be destructed. A later mode change selects another entry and
// leaves the one already handed out as it was.
const KelString *KelCsEmcpGetVersionStr(void) { return &versionStrings[CurrentIndex()]; }

// Gives the numbers of the version text now chosen, which KelCsEmcpOverrideVersionStr may have set
// apart from the mode. A null output is skipped, so a caller can ask for the major number alone.
void KelCsEmcpGetVersionNums(KelUint *major, KelUint *minor, KelUint *patch, KelUint *build) {
    // The index is read once, so the four numbers come from one row even if another thread changes
    // the mode meanwhile.
    const KelUint *nums = kVersionNums[CurrentIndex()];
    KelUint *outs[] = {major, minor, patch, build};
    for (int i = 0; i < 4; ++i) {
        if (outs[i] != nullptr) {
            *outs[i] = nums[i];
        }
    }
}

KelBool KelCsEmcpVersionStrToNums(const KelString *version, KelUint *major, KelUint *minor, KelUint *patch,
                                  KelUint *build) {
    KelUint *outs[] = {major, minor, patch, build};
    // The outputs are cleared before anything is checked. After a false they are therefore 0, and
    // so are the components that the text lacks: "1.6" gives 1, 6, 0, 0.
    for (KelUint *o : outs) {
        if (o != nullptr) {
            *o = 0;
        }
    }
    if (version == nullptr) {
        return false;
    }
    const char *p = KelStringGetCStr(version);
    const char *const end = p + version->length;
    // An empty text or one that starts with a dot has no major number. This is the only test of
    // the text that fails the call; a text such as "abc" gets past it and reads as 0.
    if (p == end || *p == '.') {
        return false;
    }
    // Runs four rounds at most, so a fifth component is ignored. For "1.6.2" the rounds store 1, 6
    // and 2; the third finds no dot, takes the end as its stop and leaves the loop, and build
    // keeps its 0.
    for (KelUint *o : outs) {
        const void *dot = std::memchr(p, '.', static_cast<KelSizeT>(end - p));
        const char *stop = dot != nullptr ? static_cast<const char *>(dot) : end;
        // True for the second component of "1..3", which gives 1, 0, 0, 0, and after the dot of
        // "1.", where p has reached the end and memchr searches no bytes. The call still returns
        // true with what was read before.
        if (stop == p) {
            break;  // an empty component ends the reading
        }
        // Base 10 from the component's first character; stops at the first non-digit.
        const unsigned long value = std::strtoul(p, nullptr, 10);
        // A null output still uses up its component, so leaving out patch does not move its number
        // into build. For "1.06" the minor number is 6, as a leading zero has no meaning in base
        // 10.
        if (o != nullptr) {
            *o = static_cast<KelUint>(value);
        }
        if (stop == end) {
            break;
        }
        p = stop + 1;
    }
    return true;
}

// Compares major and minor only. With "1.6.2" in force, "1.6.9" and "1.06" both pass as 1 and 6,
// while "1.5" fails. The row compared follows the chosen version text, so an override also changes
// which versions pass. A null or empty text fails.
KelBool KelCsEmcpVersionCheck(const KelString *version) {
    KelUint major = 0;
    KelUint minor = 0;
    if (!KelCsEmcpVersionStrToNums(version, &major, &minor, nullptr, nullptr)) {
        return false;
    }
    const KelUint *nums = kVersionNums[CurrentIndex()];
    return major == nums[0] && minor == nums[1];
}

// Sets the mode and the version text that goes with it in one store. Asking for the mode already
// in force changes nothing, so it does not take back a text chosen by KelCsEmcpOverrideVersionStr;
// a change to another mode does replace that text.
KelBool KelCsEmcpSetCompatibilityMode(KelUint mode) {
    const KelUint current = state.load(std::memory_order_acquire);
    if (ModeOf(current) == mode) {
        return true;
    }
    int index;
    switch (mode) {
        case kelCsEmcpModeCurrent:
            index = 0;
            break;
        case kelCsEmcpMode214:
            index = 1;
            break;
        case kelCsEmcpMode204:
            index = 2;
            break;
        default:
            // An unknown mode is refused before the store, so the mode and the text stay as they
            // were and nothing is logged.
            return false;
    }
    state.store(Pack(mode, index), std::memory_order_release);
    KEL_LOG_WARNING(Log(), "EMCP compatibility mode set to %u.", mode);
    return true;
}

KelUint KelCsEmcpGetCompatibilityMode(void) { return ModeOf(state.load(std::memory_order_acquire)); }

// Changes the version text and leaves the mode alone, so the Join notification and the connection
// check still choose their form by the old mode. Only the first two texts can be selected; the
// mode-204 selector is refused like an unknown one.
KelBool KelCsEmcpOverrideVersionStr(KelUint selector) {
    int index;
    if (selector == kelCsEmcpModeCurrent) {
        index = 0;
    } else if (selector == kelCsEmcpMode214) {
        index = 1;
    } else {
        return false;
    }
    KelUint current = state.load(std::memory_order_acquire);
    // On failure compare_exchange_weak loads the present word into current, and the new word is
    // packed again from it. A mode that another thread sets in between is thus kept, where a plain
    // store would write the old mode back.
    while (!state.compare_exchange_weak(current, Pack(ModeOf(current), index), std::memory_order_acq_rel)) {
    }
    KEL_LOG_WARNING(Log(), "EMCP version string override: %u", selector);
    return true;
}

// Fills storage that the caller provides and returns it, or null for a null request. The
// connection pointer is only stored, so whoever made it remains in charge of its lifetime.
KelCsEmcpRequest *KelCsEmcpRequestConstruct(KelCsEmcpRequest *request, void *connection, KelUint messageId) {
    if (request == nullptr) {
        return nullptr;
    }
    request->connection = connection;
    request->messageId = messageId;
    return request;
}

// ---------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------

// A kind whose element carries nothing.
#define KEL_EMCP_EMPTY_BUILDER(Kind, FamilyWord, Rec)                                                             \
    KelString *KelCsEmcp##Kind##FamilyWord##Construct(KelString *out, KelUint idNum, const KelString *senderId) { \
        static constexpr char kName[] = "Emcp" #Kind #FamilyWord "Construct";                                    \
        if (out == nullptr || senderId == nullptr) {                                                             \
            return Missing(kName);                                                                               \
        }                                                                                                        \
        KEL_LOG_DEBUG(Log(), "Constructing " #Kind " " #FamilyWord " (idNum:%u, senderId:%s).", idNum,          \
                      S(senderId));                                                                              \
        Rec r;                                                                                                   \
        if (Rec##Construct(&r, Heap()) == nullptr) {                                                             \
            return Failed(kName, #Rec "Construct");                                                              \
        }                                                                                                        \
        return Build<FamilyWord##Family>(out, idNum, senderId, &r, KelCsEmcpParser##FamilyWord##Construct##Kind,  \
                                         Rec##Destruct, kName, "KelCsEmcpParser" #FamilyWord "Construct" #Kind);  \
    }

// A kind whose element carries only an optional ResultCode, written when not 0 ("OK").
#define KEL_EMCP_RESULT_BUILDER(Kind, FamilyWord, Rec)                                                             \
    KelString *KelCsEmcp##Kind##FamilyWord##Construct(KelString *out, KelUint idNum, const KelString *senderId,   \
                                                      KelCsEmcpParserResultCodeType resultCode) {                 \
        static constexpr char kName[] = "Emcp" #Kind #FamilyWord "Construct";                                     \
        if (out == nullptr || senderId == nullptr) {                                                              \
            return Missing(kName);                                                                                \
        }                                                                                                         \
        KEL_LOG_DEBUG(Log(), "Constructing " #Kind " " #FamilyWord " (idNum:%u, senderId:%s, resultCode:%d).",   \
                      idNum, S(senderId), static_cast<int>(resultCode));                                          \
        Rec r;                                                                                                    \
        if (Rec##Construct(&r, Heap()) == nullptr) {                                                              \
            return Failed(kName, #Rec "Construct");                                                               \
        }                                                                                                         \
        if (resultCode != 0 && Rec##SetResultCode(&r, resultCode) == nullptr) {                                   \
            Rec##Destruct(&r);                                                                                    \
            return Failed(kName, #Rec "SetResultCode");                                                           \
        }                                                                                                         \
        return Build<FamilyWord##Family>(out, idNum, senderId, &r, KelCsEmcpParser##FamilyWord##Construct##Kind,   \
                                         Rec##Destruct, kName, "KelCsEmcpParser" #FamilyWord "Construct" #Kind);   \
    }

// Runs one optional setter of a builder: a failure destructs the record and
// fails the builder naming the setter.
#define KEL_EMCP_SET(Rec, when, Setter, ...)                  \
    if ((when) && Rec##Setter(&r, __VA_ARGS__) == nullptr) { \
        Rec##Destruct(&r);                                    \
        return Failed(kName, #Rec #Setter);                   \
    }

// ---- Commands ----

KelString *KelCsEmcpConnectCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                            const KelString *epId) {
    // The builders name this constant and the record alike, kName and r, because KEL_EMCP_SET
    // refers to both without taking them as arguments.
    static constexpr char kName[] = "EmcpConnectCommandConstruct";
    // Looks for null only, so an empty sender or endpoint id goes on to the record. Nothing has
    // been written to out on this path.
    if (out == nullptr || senderId == nullptr || epId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing Connect Command (idNum:%u, senderId:%s, epId:%s).", idNum, S(senderId),
                  S(epId));
    KelCsEmcpParserConnectCom r;
    // A constructor that failed leaves r with nothing to destruct, so this path just returns. Once
    // r is constructed, a failing step has to destruct it.
    if (KelCsEmcpParserConnectComConstructWithString_(&r, epId, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserConnectComConstructWithString_");
    }
    // Build destructs r through the function passed here, on success and on failure, so r must not
    // be touched after this call.
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructConnect,
                                KelCsEmcpParserConnectComDestruct, kName, "KelCsEmcpParserCommandConstructConnect");
}

// Each line defines a whole builder, the first one KelCsEmcpStartUpdatesCommandConstruct. The
// record type is spelled out because its name ends in Com and cannot be pasted together from the
// family word Command.
KEL_EMCP_EMPTY_BUILDER(StartUpdates, Command, KelCsEmcpParserStartUpdatesCom)
KEL_EMCP_EMPTY_BUILDER(LeaveConf, Command, KelCsEmcpParserLeaveConfCom)
KEL_EMCP_EMPTY_BUILDER(StopRing, Command, KelCsEmcpParserStopRingCom)
KEL_EMCP_EMPTY_BUILDER(EndpointStatus, Command, KelCsEmcpParserEndpointStatusCom)

KelString *KelCsEmcpJoinConfCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                             const KelString *conferenceId, const KelString *displayName,
                                             KelBool resume, const KelString *routerId,
                                             const KelString *routerAddress, const KelString *routerInfo,
                                             const KelDataBuffer *appInfo) {
    static constexpr char kName[] = "EmcpJoinConfCommandConstruct";
    // The conference, the display name and the router id are required. The address, the router
    // text and the application data may be null, which is not an error and only leaves them out.
    if (out == nullptr || senderId == nullptr || conferenceId == nullptr || displayName == nullptr ||
        routerId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(),
                  "Constructing JoinConf Command (idNum:%u, senderId:%s, conferenceId:%s, displayName:%s, resume:%d, "
                  "routerId:%s, routerAddressUri:%s, routerInfo:%s, appInfo:%s).",
                  idNum, S(senderId), S(conferenceId), S(displayName), static_cast<int>(resume), S(routerId),
                  S(routerAddress), S(routerInfo), YesNo(appInfo));
    KelCsEmcpParserJoinConfCom r;
    if (KelCsEmcpParserJoinConfComConstructWithString_(&r, conferenceId, displayName, resume, routerId, Heap()) ==
        nullptr) {
        return Failed(kName, "KelCsEmcpParserJoinConfComConstructWithString_");
    }
    // The optional parts are tried one after the other, and a failure at one destructs r together
    // with what was already set in it. The macro expands to a complete if statement, which is why
    // no semicolon follows.
    KEL_EMCP_SET(KelCsEmcpParserJoinConfCom, Given(routerAddress), SetRouterAddressWithString_, routerAddress)
    KEL_EMCP_SET(KelCsEmcpParserJoinConfCom, Given(routerInfo), SetRouterInfoWithString_, routerInfo)
    KEL_EMCP_SET(KelCsEmcpParserJoinConfCom, Given(appInfo), SetAppInfo, appInfo)
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructJoinConf,
                                KelCsEmcpParserJoinConfComDestruct, kName, "KelCsEmcpParserCommandConstructJoinConf");
}

KelString *KelCsEmcpStartRingCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              const KelString *source, KelUint duration,
                                              const KelDataBuffer *ringInfo) {
    static constexpr char kName[] = "EmcpStartRingCommandConstruct";
    if (out == nullptr || senderId == nullptr || source == nullptr) {
        return Missing(kName);
    }
    // The cast matches the %lu in the format; a KelUint passed as it is could have another size
    // than the one the format reads.
    KEL_LOG_DEBUG(Log(), "Constructing StartRing Command (idNum:%u, senderId:%s, source:%s, duration=%lu, ringInfo:%s).",
                  idNum, S(senderId), S(source), static_cast<unsigned long>(duration), YesNo(ringInfo));
    KelCsEmcpParserStartRingCom r;
    if (KelCsEmcpParserStartRingComConstructWithString_(&r, source, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserStartRingComConstructWithString_");
    }
    // A duration of 0 is left out, and the getter reads an absent duration as 0, so 0 survives the
    // trip. A duration of 30 is set on the record as 30.
    KEL_EMCP_SET(KelCsEmcpParserStartRingCom, duration != 0, SetDuration, duration)
    KEL_EMCP_SET(KelCsEmcpParserStartRingCom, Given(ringInfo), SetRingInfo, ringInfo)
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructStartRing,
                                KelCsEmcpParserStartRingComDestruct, kName, "KelCsEmcpParserCommandConstructStartRing");
}

KelString *KelCsEmcpStartAlertCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                               const KelString *target, const KelDataBuffer *alertInfo) {
    static constexpr char kName[] = "EmcpStartAlertCommandConstruct";
    // The target is needed and the alert data is not, so only the target is tested along with the
    // string and the sender.
    if (out == nullptr || senderId == nullptr || target == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing StartAlert Command (idNum:%u, senderId:%s, target:%s, alertInfo:%s).", idNum,
                  S(senderId), S(target), YesNo(alertInfo));
    KelCsEmcpParserStartAlertCom r;
    if (KelCsEmcpParserStartAlertComConstructWithString_(&r, target, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserStartAlertComConstructWithString_");
    }
    // An empty buffer is left out just like a null one, so a reader cannot tell the two apart.
    KEL_EMCP_SET(KelCsEmcpParserStartAlertCom, Given(alertInfo), SetAlertInfo, alertInfo)
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructStartAlert,
                                KelCsEmcpParserStartAlertComDestruct, kName,
                                "KelCsEmcpParserCommandConstructStartAlert");
}

KelString *KelCsEmcpStopAlertCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              KelCsEmcpParserStopAlertReasonType reason) {
    static constexpr char kName[] = "EmcpStopAlertCommandConstruct";
    if (out == nullptr || senderId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing StopAlert Command (idNum:%u, senderId:%s, reason:%d).", idNum, S(senderId),
                  static_cast<int>(reason));
    KelCsEmcpParserStopAlertCom r;
    // The reason goes in with the constructor whatever its value, 0 included, since the getter
    // fails when it is absent. This differs from a result code, where 0 is left out.
    if (KelCsEmcpParserStopAlertComConstruct(&r, reason, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserStopAlertComConstruct");
    }
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructStopAlert,
                                KelCsEmcpParserStopAlertComDestruct, kName, "KelCsEmcpParserCommandConstructStopAlert");
}

KelString *KelCsEmcpAppMsgCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                           const KelDataBuffer *appMsg) {
    static constexpr char kName[] = "EmcpAppMsgCommandConstruct";
    // The data is all that this command carries, so an empty buffer is refused just like null. The
    // AppEvent notification differs and tests for null only.
    if (out == nullptr || senderId == nullptr || !Given(appMsg)) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing AppMsg Command (idNum:%u, senderId:%s).", idNum, S(senderId));
    KelCsEmcpParserAppMsgCom r;
    if (KelCsEmcpParserAppMsgComConstruct(&r, appMsg, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserAppMsgComConstruct");
    }
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructAppMsg,
                                KelCsEmcpParserAppMsgComDestruct, kName, "KelCsEmcpParserCommandConstructAppMsg");
}

KelString *KelCsEmcpResetCommandConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                          KelCsEmcpParserResetReasonType resetOption) {
    static constexpr char kName[] = "EmcpResetCommandConstruct";
    if (out == nullptr || senderId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing Reset Command (idNum:%u, senderId:%s, resetOption=%d).", idNum, S(senderId),
                  static_cast<int>(resetOption));
    KelCsEmcpParserResetCom r;
    // Passed on without a test, as there is no value that stands for an absent reset type: the
    // getter reports a message without one as incomplete.
    if (KelCsEmcpParserResetComConstruct(&r, resetOption, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserResetComConstruct");
    }
    return Build<CommandFamily>(out, idNum, senderId, &r, KelCsEmcpParserCommandConstructReset,
                                KelCsEmcpParserResetComDestruct, kName, "KelCsEmcpParserCommandConstructReset");
}

// ---- Responses ----

KelString *KelCsEmcpConnectResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                             KelBool connectOk) {
    static constexpr char kName[] = "EmcpConnectResponseConstruct";
    if (out == nullptr || senderId == nullptr) {
        return Missing(kName);
    }
    // The flag is logged as a word, unlike the flags of the other builders, which are logged as
    // numbers.
    KEL_LOG_DEBUG(Log(), "Constructing Connect Response (idNum:%u, senderId:%s, connectOk:%s).", idNum, S(senderId),
                  connectOk ? "TRUE" : "FALSE");
    KelCsEmcpParserConnectResp r;
    // The flag is handed over for false as well as for true. The getter fails when it is absent
    // and does not take that for false.
    if (KelCsEmcpParserConnectRespConstruct(&r, connectOk, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserConnectRespConstruct");
    }
    return Build<ResponseFamily>(out, idNum, senderId, &r, KelCsEmcpParserResponseConstructConnect,
                                 KelCsEmcpParserConnectRespDestruct, kName, "KelCsEmcpParserResponseConstructConnect");
}

// Code 0 is not written, and the matching getters give 0 for an absent code, so both ends agree on
// it. With a code of 5, say, the setter runs, and if it fails the record is destructed and the
// builder returns null.
KEL_EMCP_RESULT_BUILDER(StartUpdates, Response, KelCsEmcpParserStartUpdatesResp)
KEL_EMCP_RESULT_BUILDER(JoinConf, Response, KelCsEmcpParserJoinConfResp)
KEL_EMCP_RESULT_BUILDER(LeaveConf, Response, KelCsEmcpParserLeaveConfResp)
KEL_EMCP_RESULT_BUILDER(StartRing, Response, KelCsEmcpParserStartRingResp)
KEL_EMCP_RESULT_BUILDER(StopRing, Response, KelCsEmcpParserStopRingResp)
KEL_EMCP_RESULT_BUILDER(StartAlert, Response, KelCsEmcpParserStartAlertResp)
KEL_EMCP_RESULT_BUILDER(StopAlert, Response, KelCsEmcpParserStopAlertResp)
KEL_EMCP_RESULT_BUILDER(Reset, Response, KelCsEmcpParserResetResp)

KelString *KelCsEmcpEndpointStatusResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                    const KelString *conferenceId, const KelString *routerId,
                                                    KelBool ringing, KelCsEmcpParserLastRingReasonType lastRing,
                                                    KelBool alerting, KelCsEmcpParserLastAlertReasonType lastAlert) {
    // The braces fill StatusArgs by position, so the order here has to follow the order of its
    // fields. Swapping the two ids or the two flags there would still compile and would put the
    // values in the wrong places. Checks, logging and cleanup are left to BuildWithStatus.
    const StatusArgs args{conferenceId, routerId, ringing, lastRing, alerting, lastAlert};
    return BuildWithStatus<ResponseFamily>(out, idNum, senderId, args, "EmcpEndpointStatusResponseConstruct",
                                           "EndpointStatus Response", KelCsEmcpParserEndpointStatusRespConstruct,
                                           "KelCsEmcpParserEndpointStatusRespConstruct",
                                           KelCsEmcpParserResponseConstructEndpointStatus,
                                           KelCsEmcpParserEndpointStatusRespDestruct,
                                           "KelCsEmcpParserResponseConstructEndpointStatus");
}

KelString *KelCsEmcpAppMsgResponseConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                            KelCsEmcpParserResultCodeType resultCode,
                                            const KelDataBuffer *resultData) {
    static constexpr char kName[] = "EmcpAppMsgResponseConstruct";
    if (out == nullptr || senderId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing AppMsg Response (idNum:%u, senderId:%s, resultCode:%d, msg:%s).", idNum,
                  S(senderId), static_cast<int>(resultCode), YesNo(resultData));
    KelCsEmcpParserAppMsgResp r;
    if (KelCsEmcpParserAppMsgRespConstruct(&r, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserAppMsgRespConstruct");
    }
    // Code and data are independent of each other. Code 0 with an empty buffer gives an element
    // with neither, which the getter still accepts and reads as code 0.
    KEL_EMCP_SET(KelCsEmcpParserAppMsgResp, resultCode != 0, SetResultCode, resultCode)
    KEL_EMCP_SET(KelCsEmcpParserAppMsgResp, Given(resultData), SetResultData, resultData)
    return Build<ResponseFamily>(out, idNum, senderId, &r, KelCsEmcpParserResponseConstructAppMsg,
                                 KelCsEmcpParserAppMsgRespDestruct, kName, "KelCsEmcpParserResponseConstructAppMsg");
}

// ---- Notifications ----

KelString *KelCsEmcpJoinNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                              const KelString *sysVersion, const KelString *localAddress,
                                              const KelString *sessionId, const KelString *endpointName,
                                              const KelString *locationTag, const KelString *externalAddress,
                                              KelUint heartbeatTimeout) {
    static constexpr char kName[] = "EmcpJoinNotificationConstruct";
    // An older manager gets the old form: the protocol version in place of the
    // system version, no external address and no heartbeat time-out.
    if (KelCsEmcpGetCompatibilityMode() != kelCsEmcpModeCurrent) {
        // Replaced before the null check, so in an older mode the caller may pass null for
        // sysVersion. The chosen version text is used, which means that an override shows up here
        // too.
        sysVersion = KelCsEmcpGetVersionStr();
        externalAddress = nullptr;
        heartbeatTimeout = 0;
    }
    if (out == nullptr || senderId == nullptr || sysVersion == nullptr) {
        return Missing(kName);
    }
    // 20 seconds is the least time-out that goes out.
    if (heartbeatTimeout > 0 && heartbeatTimeout < 20) {
        // A time-out of 5 becomes 20 and one of 45 stays. 0 is not raised, because it means that
        // no time-out is written; this also keeps the 0 that an older mode has just set.
        heartbeatTimeout = 20;
    }
    // Logged after the replacements, so the line shows the values that go out and not the ones
    // that were passed in.
    KEL_LOG_DEBUG(Log(),
                  "Constructing Join Notification (idNum:%u, senderId:%s, sysVersion:%s, localAddress:%s, "
                  "sessionId:%s, endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
                  idNum, S(senderId), S(sysVersion), S(localAddress), S(sessionId), S(endpointName), S(locationTag),
                  S(externalAddress), heartbeatTimeout);
    KelCsEmcpParserJoinNot r;
    // The version is the one value that this element cannot do without, so it goes in with the
    // constructor.
    if (KelCsEmcpParserJoinNotConstructWithString_(&r, sysVersion, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserJoinNotConstructWithString_");
    }
    // Each of these six is set only if given. The null address and the 0 time-out of an older mode
    // drop out here by the same tests, so the mode need not be asked again.
    KEL_EMCP_SET(KelCsEmcpParserJoinNot, Given(localAddress), SetLocalAddressWithString_, localAddress)
    KEL_EMCP_SET(KelCsEmcpParserJoinNot, Given(sessionId), SetSessionIdWithString_, sessionId)
    KEL_EMCP_SET(KelCsEmcpParserJoinNot, Given(endpointName), SetEndpointNameWithString_, endpointName)
    KEL_EMCP_SET(KelCsEmcpParserJoinNot, Given(locationTag), SetLocationTagWithString_, locationTag)
    KEL_EMCP_SET(KelCsEmcpParserJoinNot, Given(externalAddress), SetExternalAddressWithString_, externalAddress)
    KEL_EMCP_SET(KelCsEmcpParserJoinNot, heartbeatTimeout != 0, SetHeartbeatTimeout, heartbeatTimeout)
    return Build<NotificationFamily>(out, idNum, senderId, &r, KelCsEmcpParserNotificationConstructJoin,
                                     KelCsEmcpParserJoinNotDestruct, kName, "KelCsEmcpParserNotificationConstructJoin");
}

// The connection check is not made with this macro, although its element is empty as well, because
// it has to ask for the mode first.
KEL_EMCP_EMPTY_BUILDER(Exit, Notification, KelCsEmcpParserExitNot)
KEL_EMCP_EMPTY_BUILDER(Heartbeat, Notification, KelCsEmcpParserHeartbeatNot)

KelString *KelCsEmcpConnCheckNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId) {
    // A mode-204 manager knows no connection check.
    if (KelCsEmcpGetCompatibilityMode() == kelCsEmcpMode204) {
        // Leaves before the arguments are looked at and without a log line. In this mode null
        // therefore means that there is nothing to send, and out has not been constructed.
        return nullptr;
    }
    static constexpr char kName[] = "EmcpConnCheckNotificationConstruct";
    if (out == nullptr || senderId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing ConnCheck Notification (idNum:%u, senderId:%s).", idNum, S(senderId));
    KelCsEmcpParserConnCheckNot r;
    // Past the mode test this does the same as the macro for empty elements: construct the record,
    // then leave the rest and the cleanup to Build.
    if (KelCsEmcpParserConnCheckNotConstruct(&r, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserConnCheckNotConstruct");
    }
    return Build<NotificationFamily>(out, idNum, senderId, &r, KelCsEmcpParserNotificationConstructConnCheck,
                                     KelCsEmcpParserConnCheckNotDestruct, kName,
                                     "KelCsEmcpParserNotificationConstructConnCheck");
}

KelString *KelCsEmcpEndpointChangedNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                         const KelString *conferenceId, const KelString *routerId,
                                                         KelBool ringing, KelCsEmcpParserLastRingReasonType lastRing,
                                                         KelBool alerting,
                                                         KelCsEmcpParserLastAlertReasonType lastAlert) {
    // Uses the same status record as the EndpointStatus response; family, element record and names
    // are what differs. A new status value therefore goes into StatusArgs and BuildStatus once and
    // reaches both documents.
    const StatusArgs args{conferenceId, routerId, ringing, lastRing, alerting, lastAlert};
    return BuildWithStatus<NotificationFamily>(out, idNum, senderId, args, "EmcpEndpointChangedNotificationConstruct",
                                               "EndpointChanged Notification",
                                               KelCsEmcpParserEndpointChangedNotConstruct,
                                               "KelCsEmcpParserEndpointChangedNotConstruct",
                                               KelCsEmcpParserNotificationConstructEndpointChanged,
                                               KelCsEmcpParserEndpointChangedNotDestruct,
                                               "KelCsEmcpParserNotificationConstructEndpointChanged");
}

KelString *KelCsEmcpAppEventNotificationConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                  const KelDataBuffer *appEventMsg) {
    static constexpr char kName[] = "EmcpAppEventNotificationConstruct";
    // Refuses null only. An empty buffer goes on to the record constructor, which decides whether
    // to take it.
    if (out == nullptr || senderId == nullptr || appEventMsg == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing AppEvent Notification (idNum:%u, senderId:%s).", idNum, S(senderId));
    KelCsEmcpParserAppEventNot r;
    if (KelCsEmcpParserAppEventNotConstruct(&r, appEventMsg, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserAppEventNotConstruct");
    }
    return Build<NotificationFamily>(out, idNum, senderId, &r, KelCsEmcpParserNotificationConstructAppEvent,
                                     KelCsEmcpParserAppEventNotDestruct, kName,
                                     "KelCsEmcpParserNotificationConstructAppEvent");
}

// ---- Acknowledgements ----

KelString *KelCsEmcpJoinAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                 KelCsEmcpParserRejectCodeType rejectCode,
                                                 const KelString *sysVersion, const KelString *sessionId,
                                                 const KelString *participantId) {
    static constexpr char kName[] = "EmcpJoinAcknowledgementConstruct";
    // The version and the session id are required whatever the reject code is, so an
    // acknowledgement that rejects a join needs them too. Only the participant id may be missing.
    if (out == nullptr || senderId == nullptr || sysVersion == nullptr || sessionId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(),
                  "Constructing Join Acknowledgement (idNum:%u, senderId:%s, rejectCode:%d, sysVersion:%s, "
                  "sessionId:%s, participantId:%s).",
                  idNum, S(senderId), static_cast<int>(rejectCode), S(sysVersion), S(sessionId), S(participantId));
    KelCsEmcpParserJoinAck r;
    if (KelCsEmcpParserJoinAckConstructWithString_(&r, sysVersion, sessionId, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserJoinAckConstructWithString_");
    }
    // Reject code 3 is the value that is left out, and the getter gives 3 when none is present,
    // while 0 is set on the record. With result codes it is 0 that is left out, so the two tests
    // must not be made alike.
    KEL_EMCP_SET(KelCsEmcpParserJoinAck, Given(participantId), SetParticipantIdWithString_, participantId)
    KEL_EMCP_SET(KelCsEmcpParserJoinAck, rejectCode != 3, SetRejectCode, rejectCode)
    return Build<AcknowledgementFamily>(out, idNum, senderId, &r, KelCsEmcpParserAcknowledgementConstructJoin,
                                        KelCsEmcpParserJoinAckDestruct, kName,
                                        "KelCsEmcpParserAcknowledgementConstructJoin");
}

// The family word selects AcknowledgementFamily and with it the container and the failure texts.
// The two kinds with a result code follow the rule of the responses: 0 is not written and reads
// back as 0.
KEL_EMCP_EMPTY_BUILDER(Exit, Acknowledgement, KelCsEmcpParserExitAck)
KEL_EMCP_EMPTY_BUILDER(ConnCheck, Acknowledgement, KelCsEmcpParserConnCheckAck)
KEL_EMCP_RESULT_BUILDER(EndpointChanged, Acknowledgement, KelCsEmcpParserEndpointChangedAck)
KEL_EMCP_RESULT_BUILDER(AppEvent, Acknowledgement, KelCsEmcpParserAppEventAck)

KelString *KelCsEmcpHeartbeatAcknowledgementConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                                      KelCsEmcpParserHeartbeatStatusType status) {
    static constexpr char kName[] = "EmcpHeartbeatAcknowledgementConstruct";
    if (out == nullptr || senderId == nullptr) {
        return Missing(kName);
    }
    KEL_LOG_DEBUG(Log(), "Constructing Heartbeat Acknowledgement (idNum:%u, senderId:%s, status:%d).", idNum,
                  S(senderId), static_cast<int>(status));
    KelCsEmcpParserHeartbeatAck r;
    if (KelCsEmcpParserHeartbeatAckConstruct(&r, Heap()) == nullptr) {
        return Failed(kName, "KelCsEmcpParserHeartbeatAckConstruct");
    }
    // Status 2 is left out, and the getter falls back to 2. The number here and the fallback there
    // have to change together, or an absent status would be read as something else than was meant.
    KEL_EMCP_SET(KelCsEmcpParserHeartbeatAck, status != 2, SetHeartbeatStatus, status)
    return Build<AcknowledgementFamily>(out, idNum, senderId, &r, KelCsEmcpParserAcknowledgementConstructHeartbeat,
                                        KelCsEmcpParserHeartbeatAckDestruct, kName,
                                        "KelCsEmcpParserAcknowledgementConstructHeartbeat");
}

// ---- The message error ----

KelString *KelCsEmcpErrorConstruct(KelString *out, KelUint idNum, const KelString *senderId,
                                   KelCsEmcpParserMessageErrorType errVal) {
    // Only the three texts for Finish are needed, in the order that it indexes them: root record,
    // string, encoder. An error has no element and no container, so the other family texts have no
    // counterpart.
    static constexpr const char *kTexts[] = {
        "EmcpErrorConstruct failed - EmcpParserMessageConstructWithString_ failed.",
        "EmcpErrorConstruct failed - StringConstructDefault failed.",
        "EmcpErrorConstruct failed - EmcpParserMessageEncodeRoot failed."};
    if (out == nullptr || senderId == nullptr) {
        return Missing("EmcpErrorConstruct");
    }
    KEL_LOG_DEBUG(Log(), "Constructing Error Message (idNum:%u, senderId:%s, errVal:%d).", idNum, S(senderId),
                  static_cast<int>(errVal));
    KelCsEmcpParserContent content;
    // The error value sits directly in the content, so this builder joins the chain at that level
    // and does not go through Build.
    if (KelCsEmcpParserContentConstructMessageError(&content, errVal, Heap()) == nullptr) {
        KEL_LOG_ERROR(Log(), "EmcpErrorConstruct failed - EmcpParserContentConstructMessageError failed.");
        return nullptr;
    }
    KelString *result = Finish(out, idNum, senderId, &content, kTexts);
    // Build does this for the other kinds. Here the content was made in this function, so it is
    // destructed here, whether or not Finish succeeded.
    KelCsEmcpParserContentDestruct(&content);
    return result;
}

// ---------------------------------------------------------------------------
// The parsed message
// ---------------------------------------------------------------------------

KelCsEmcpMessage *KelCsEmcpMessageConstruct(KelCsEmcpMessage *message, const char *text, KelSizeT length) {
    // On this path *message is not written at all. The later failures leave it empty, so that
    // KelCsEmcpMessageDestruct finds nothing to do.
    if (message == nullptr || text == nullptr) {
        KEL_LOG_ERROR(Log(), "EmcpMessageConstruct failed - required parameters missing.");
        return nullptr;
    }
    *message = KelCsEmcpMessage{};
    // The length goes along, so the text needs no terminator. The message takes over the parsed
    // document and keeps it until KelCsEmcpMessageDestruct.
    KelCsEmcpParserMessage *document = KelCsEmcpParserMessageCreateFromXmlWithLength(text, length, Heap());
    if (document == nullptr) {
        KEL_LOG_ERROR(Log(), "EmcpMessageConstruct failed - KelCsEmcpParserMessageCreateFromXml failed.");
        return nullptr;
    }
    message->document = document;
    // This and the next three are pointers into the document, not copies. They stay good only as
    // long as the document does, and they must not be destructed on their own.
    message->content = &document->Content;
    message->version = &document->Version;
    message->senderId = &document->SenderId;
    message->messageId = &document->MessageId;
    // The selector of the content tells the family. It decides which of the cases below may be
    // read and is later what the getters compare first.
    message->type = KelCsEmcpParserContentGetSelector(message->content);
    KEL_LOG_DEBUG(Log(), "Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, messageType:%d).",
                  static_cast<void *>(message), KelStringGetCStr(message->version),
                  KelStringGetCStr(message->senderId), static_cast<unsigned long>(*message->messageId),
                  static_cast<int>(message->type));
    const KelCsEmcpParserContent *content = message->content;
    // Each family case goes from the content to its container and from there to the element. The
    // element is stored without its type, and the message type is what tells later which type it
    // was.
    switch (message->type) {
        case kelCsEmcpTypeCommand:
            // The pointer is declared in the condition, so a container without an element skips
            // both assignments. The element then stays null, and the test after the switch fails
            // the message.
            if (const auto *c = KelCsEmcpParserCommandsGetCommand(KelCsEmcpParserContentGetCommand(content))) {
                message->element = c;
                message->kind = KelCsEmcpParserCommandGetSelector(c);
            }
            break;
        case kelCsEmcpTypeResponse:
            if (const auto *c = KelCsEmcpParserResponsesGetResponse(KelCsEmcpParserContentGetResponse(content))) {
                message->element = c;
                message->kind = KelCsEmcpParserResponseGetSelector(c);
            }
            break;
        case kelCsEmcpTypeNotification:
            if (const auto *c =
                    KelCsEmcpParserNotificationsGetNotification(KelCsEmcpParserContentGetNotification(content))) {
                message->element = c;
                message->kind = KelCsEmcpParserNotificationGetSelector(c);
            }
            break;
        case kelCsEmcpTypeAcknowledgement:
            if (const auto *c = KelCsEmcpParserAcknowledgementsGetAcknowledgement(
                    KelCsEmcpParserContentGetAcknowledgement(content))) {
                message->element = c;
                message->kind = KelCsEmcpParserAcknowledgementGetSelector(c);
            }
            break;
        case kelCsEmcpTypeError:
            // An error message has a value but no element, and the value goes into kind. It has to
            // return from here, because the test below would take the null element for a failure.
            message->kind = *KelCsEmcpParserContentGetMessageError(content);
            return message;
        default:
            // A selector that fits no case leaves the element null and so ends in the failure
            // below.
            break;
    }
    if (message->element == nullptr) {
        // The document is destroyed before the message is cleared, and the clearing drops the
        // pointers into it. Without that, a later KelCsEmcpMessageDestruct would destroy the
        // document a second time.
        KelCsEmcpParserMessageDestroy(document);
        *message = KelCsEmcpMessage{};
        KEL_LOG_ERROR(Log(), "EmcpMessageConstruct failed - could not get message contents.");
        return nullptr;
    }
    return message;
}

void KelCsEmcpMessageDestruct(KelCsEmcpMessage *message) {
    // The document pointer marks a message that is in use. After a failed Construct or an earlier
    // Destruct it is null, so a second call does nothing.
    if (message == nullptr || message->document == nullptr) {
        return;
    }
    KEL_LOG_DEBUG(Log(), "Destructing Message %p.", static_cast<void *>(message));
    // The strings handed out by KelCsEmcpMessageGetInfo lie in this document and end with it.
    KelCsEmcpParserMessageDestroy(message->document);
    *message = KelCsEmcpMessage{};
}

// The number and the type are copied out, while the two strings are borrowed from the message and
// must not be used after it is destructed. An error message is answered as well, since no element
// is needed here.
KelBool KelCsEmcpMessageGetInfo(const KelCsEmcpMessage *message, const KelString **version,
                                const KelString **senderId, KelUint *messageId, KelUint *type) {
    // Every output has to be given, and none is written when the result is false. The document
    // test refuses a message that is empty, whose messageId pointer would be null.
    if (message == nullptr || message->document == nullptr || version == nullptr || senderId == nullptr ||
        messageId == nullptr || type == nullptr) {
        return false;
    }
    *version = message->version;
    *senderId = message->senderId;
    *messageId = *message->messageId;
    *type = message->type;
    return true;
}

namespace {

// The kind's element of a parsed message, or null with the getter's log line.
template <class Choice, class Rec>
const Rec *Element(const KelCsEmcpMessage *m, bool outputs, KelUint type, KelUint kind,
                   const Rec *(*get)(const Choice *), const char *name, const char *getName) {
    // The type has to be compared as well as the kind. The families take their kinds from separate
    // selectors, so the same number could turn up in two of them, and the kind alone would not
    // show what the element is. A null output pointer ends here too, under the same log text.
    if (m == nullptr || !outputs || m->document == nullptr || m->type != type || m->kind != kind) {
        KEL_LOG_ERROR(Log(), "%s failed - wrong message type.", name);
        return nullptr;
    }
    // The element was stored without its type. The comparison with the message type just made is
    // what allows this cast, as KelCsEmcpMessageConstruct set both from the same family.
    const Rec *r = get(static_cast<const Choice *>(m->element));
    if (r == nullptr) {
        KEL_LOG_ERROR(Log(), "%s failed - %s failed.", name, getName);
    }
    return r;
}

// For an element of the right kind that lacks a required value. It returns false so that a getter
// can log and leave in one statement.
KelBool Incomplete(const char *name) {
    KEL_LOG_ERROR(Log(), "%s failed - required parameters missing.", name);
    return false;
}

// Turns the null that stands for an absent optional value into its default. The fallback passed by
// a getter has to be the value that the matching builder leaves unwritten.
template <class T>
T ValueOr(const T *value, T fallback) {
    return value != nullptr ? *value : fallback;
}

// The status record's values, shared by the EndpointStatus response and the
// EndpointChanged notification.
KelBool ReadStatus(const KelCsEmcpParserEndpointStatusType *s, const char *name, const KelString **conferenceId,
                   const KelString **routerId, KelBool *ringing, KelCsEmcpParserLastRingReasonType *lastRing,
                   KelBool *alerting, KelCsEmcpParserLastAlertReasonType *lastAlert) {
    // Both flags are fetched and tested before an output is written, so after a false the caller's
    // variables are unchanged.
    const KelBool *ring = KelCsEmcpParserEndpointStatusTypeGetRinging(s);
    const KelBool *alert = KelCsEmcpParserEndpointStatusTypeGetAlerting(s);
    if (ring == nullptr || alert == nullptr) {
        return Incomplete(name);
    }
    *conferenceId = KelCsEmcpParserEndpointStatusTypeGetConferenceIdWithString_(s);
    *routerId = KelCsEmcpParserEndpointStatusTypeGetRouterIdWithString_(s);
    *ringing = *ring;
    *alerting = *alert;
    *lastRing = ValueOr(KelCsEmcpParserEndpointStatusTypeGetLastRing(s), KelCsEmcpParserLastRingReasonType{0});
    *lastAlert = ValueOr(KelCsEmcpParserEndpointStatusTypeGetLastAlert(s), KelCsEmcpParserLastAlertReasonType{0});
    // True even when the ids are null: they are optional, and the caller has to test them before
    // use.
    return true;
}

}  // namespace

// Fills in the selector constant, the record getter and its name for one family and kind. It
// relies on the m and kName of the function around it. Rec does not appear in the expansion, as
// Element deduces the record type from the getter, which is why the empty getters can leave that
// argument blank.
#define KEL_EMCP_ELEMENT(FamilyWord, Kind, Rec, outputs)                                                    \
    Element(m, (outputs), kelCsEmcpType##FamilyWord, KELCSEMCPPARSER_SELECTOR_##FamilyWord(Kind),           \
            KelCsEmcpParser##FamilyWord##Get##Kind, kName, "KelCsEmcpParser" #FamilyWord "Get" #Kind)

// The constants spell the family in capitals, which ## cannot make out of the word Command, so one
// macro for each family supplies the prefix: Command with Reset becomes
// KELCSEMCPPARSERCOMMAND_Reset. They can stand after KEL_EMCP_ELEMENT because a macro body is
// expanded where it is used.
#define KELCSEMCPPARSER_SELECTOR_Command(Kind) KELCSEMCPPARSERCOMMAND_##Kind
#define KELCSEMCPPARSER_SELECTOR_Response(Kind) KELCSEMCPPARSERRESPONSE_##Kind
#define KELCSEMCPPARSER_SELECTOR_Notification(Kind) KELCSEMCPPARSERNOTIFICATION_##Kind
#define KELCSEMCPPARSER_SELECTOR_Acknowledgement(Kind) KELCSEMCPPARSERACKNOWLEDGEMENT_##Kind

// A kind whose element carries nothing the getter reads.
#define KEL_EMCP_EMPTY_GETTER(FamilyWord, Kind)                                                  \
    KelBool KelCsEmcpMessageGet##FamilyWord##Kind(const KelCsEmcpMessage *m) {                   \
        static constexpr char kName[] = "EmcpMessageGet" #FamilyWord #Kind;                      \
        return KEL_EMCP_ELEMENT(FamilyWord, Kind, , true) != nullptr;                           \
    }

// A kind whose element carries an optional ResultCode, 0 ("OK") when absent.
#define KEL_EMCP_RESULT_GETTER(FamilyWord, Kind, Rec)                                                          \
    KelBool KelCsEmcpMessageGet##FamilyWord##Kind(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code) { \
        static constexpr char kName[] = "EmcpMessageGet" #FamilyWord #Kind;                                    \
        const Rec *r = KEL_EMCP_ELEMENT(FamilyWord, Kind, Rec, code != nullptr);                               \
        if (r == nullptr) {                                                                                    \
            return false;                                                                                      \
        }                                                                                                      \
        *code = ValueOr(Rec##GetResultCode(r), KelCsEmcpParserResultCodeType{0});                              \
        return true;                                                                                           \
    }

// ---- Commands ----

KelBool KelCsEmcpMessageGetCommandConnect(const KelCsEmcpMessage *m, const KelString **epId) {
    static constexpr char kName[] = "EmcpMessageGetCommandConnect";
    // The last argument reaches Element as its outputs flag, so a null epId is refused before the
    // record is read, and the store below needs no test of its own.
    const auto *r = KEL_EMCP_ELEMENT(Command, Connect, KelCsEmcpParserConnectCom, epId != nullptr);
    if (r == nullptr) {
        return false;
    }
    *epId = KelCsEmcpParserConnectComGetEndpointIdWithString_(r);
    // When the id is absent the getter fails, but null has already been stored in *epId by then.
    return *epId != nullptr ? true : Incomplete(kName);
}

// For these kinds the result is the whole answer: true says that the message is of this kind and
// that its element is there. A message of another kind is logged as an error, so asking one getter
// after another fills the log.
KEL_EMCP_EMPTY_GETTER(Command, StartUpdates)
KEL_EMCP_EMPTY_GETTER(Command, LeaveConf)
KEL_EMCP_EMPTY_GETTER(Command, StopRing)
KEL_EMCP_EMPTY_GETTER(Command, EndpointStatus)

KelBool KelCsEmcpMessageGetCommandJoinConf(const KelCsEmcpMessage *m, const KelString **conferenceId,
                                           const KelString **displayName, KelBool *resume,
                                           const KelString **routerId, const KelString **routerAddress,
                                           const KelString **routerInfo, const KelDataBuffer **appInfo) {
    static constexpr char kName[] = "EmcpMessageGetCommandJoinConf";
    // All seven outputs must be given, even for parts that the caller does not need. One null
    // among them makes the call fail as a wrong message type.
    const auto *r = KEL_EMCP_ELEMENT(Command, JoinConf, KelCsEmcpParserJoinConfCom,
                                     conferenceId && displayName && resume && routerId && routerAddress &&
                                         routerInfo && appInfo);
    if (r == nullptr) {
        return false;
    }
    *conferenceId = KelCsEmcpParserJoinConfComGetConferenceIdWithString_(r);
    *displayName = KelCsEmcpParserJoinConfComGetDisplayNameWithString_(r);
    // Kept as a pointer for now, so that an absent flag can be told from one that is false.
    const KelBool *resumed = KelCsEmcpParserJoinConfComGetResume(r);
    *routerId = KelCsEmcpParserJoinConfComGetRouterIdWithString_(r);
    *routerAddress = KelCsEmcpParserJoinConfComGetRouterAddressWithString_(r);
    *routerInfo = KelCsEmcpParserJoinConfComGetRouterInfoWithString_(r);
    *appInfo = KelCsEmcpParserJoinConfComGetAppInfo(r);
    // Tests the four values that the builder requires. The address, the router text and the
    // application data may be null on a true result. After a false the pointer outputs have
    // already been written, while *resume has not.
    if (*conferenceId == nullptr || *displayName == nullptr || resumed == nullptr || *routerId == nullptr) {
        return Incomplete(kName);
    }
    *resume = *resumed;
    return true;
}

KelBool KelCsEmcpMessageGetCommandStartRing(const KelCsEmcpMessage *m, const KelString **source,
                                            KelUint *duration, const KelDataBuffer **ringInfo) {
    static constexpr char kName[] = "EmcpMessageGetCommandStartRing";
    const auto *r = KEL_EMCP_ELEMENT(Command, StartRing, KelCsEmcpParserStartRingCom, source && duration && ringInfo);
    if (r == nullptr) {
        return false;
    }
    *source = KelCsEmcpParserStartRingComGetSourceWithString_(r);
    *duration = ValueOr(KelCsEmcpParserStartRingComGetDuration(r), KelUint{0});
    *ringInfo = KelCsEmcpParserStartRingComGetRingInfo(r);
    // The source alone decides. On a true result the ring data may still be null, and the duration
    // is 0 if none was sent.
    return *source != nullptr ? true : Incomplete(kName);
}

KelBool KelCsEmcpMessageGetCommandStartAlert(const KelCsEmcpMessage *m, const KelString **target,
                                             const KelDataBuffer **alertInfo) {
    static constexpr char kName[] = "EmcpMessageGetCommandStartAlert";
    const auto *r = KEL_EMCP_ELEMENT(Command, StartAlert, KelCsEmcpParserStartAlertCom, target && alertInfo);
    if (r == nullptr) {
        return false;
    }
    *target = KelCsEmcpParserStartAlertComGetTargetWithString_(r);
    *alertInfo = KelCsEmcpParserStartAlertComGetAlertInfo(r);
    // Alert data may be null here, as the builder leaves out an empty buffer. Only a missing
    // target makes the message incomplete.
    return *target != nullptr ? true : Incomplete(kName);
}

KelBool KelCsEmcpMessageGetCommandStopAlert(const KelCsEmcpMessage *m, KelCsEmcpParserStopAlertReasonType *reason) {
    static constexpr char kName[] = "EmcpMessageGetCommandStopAlert";
    const auto *r = KEL_EMCP_ELEMENT(Command, StopAlert, KelCsEmcpParserStopAlertCom, reason != nullptr);
    if (r == nullptr) {
        return false;
    }
    // An absent reason has no default and fails the call, and *reason is then left as it was.
    const auto *value = KelCsEmcpParserStopAlertComGetReasonCode(r);
    if (value == nullptr) {
        return Incomplete(kName);
    }
    *reason = *value;
    return true;
}

KelBool KelCsEmcpMessageGetCommandAppMsg(const KelCsEmcpMessage *m, const KelDataBuffer **appMsg) {
    static constexpr char kName[] = "EmcpMessageGetCommandAppMsg";
    const auto *r = KEL_EMCP_ELEMENT(Command, AppMsg, KelCsEmcpParserAppMsgCom, appMsg != nullptr);
    if (r == nullptr) {
        return false;
    }
    *appMsg = KelCsEmcpParserAppMsgComGetAppMsg(r);
    // The data is required on reading as it is on building, so a caller that gets true need not
    // test the pointer for null.
    return *appMsg != nullptr ? true : Incomplete(kName);
}

KelBool KelCsEmcpMessageGetCommandReset(const KelCsEmcpMessage *m, KelCsEmcpParserResetReasonType *resetType) {
    static constexpr char kName[] = "EmcpMessageGetCommandReset";
    const auto *r = KEL_EMCP_ELEMENT(Command, Reset, KelCsEmcpParserResetCom, resetType != nullptr);
    if (r == nullptr) {
        return false;
    }
    // Read like the reason of StopAlert: the reset type must be there, and *resetType is written
    // only on success.
    const auto *value = KelCsEmcpParserResetComGetResetType(r);
    if (value == nullptr) {
        return Incomplete(kName);
    }
    *resetType = *value;
    return true;
}

// ---- Responses ----

KelBool KelCsEmcpMessageGetResponseConnect(const KelCsEmcpMessage *m, KelBool *connectOk) {
    static constexpr char kName[] = "EmcpMessageGetResponseConnect";
    const auto *r = KEL_EMCP_ELEMENT(Response, Connect, KelCsEmcpParserConnectResp, connectOk != nullptr);
    if (r == nullptr) {
        return false;
    }
    // An absent flag is reported as an incomplete message. Taking it for false would make it look
    // like a refused connection.
    const KelBool *value = KelCsEmcpParserConnectRespGetConnectOk(r);
    if (value == nullptr) {
        return Incomplete(kName);
    }
    *connectOk = *value;
    return true;
}

// These getters share one signature, so a caller can keep them in one list of function pointers.
// On false *code is not written; on true it holds the code sent, or 0 for an element without one.
KEL_EMCP_RESULT_GETTER(Response, StartUpdates, KelCsEmcpParserStartUpdatesResp)
KEL_EMCP_RESULT_GETTER(Response, JoinConf, KelCsEmcpParserJoinConfResp)
KEL_EMCP_RESULT_GETTER(Response, LeaveConf, KelCsEmcpParserLeaveConfResp)
KEL_EMCP_RESULT_GETTER(Response, StartRing, KelCsEmcpParserStartRingResp)
KEL_EMCP_RESULT_GETTER(Response, StopRing, KelCsEmcpParserStopRingResp)
KEL_EMCP_RESULT_GETTER(Response, StartAlert, KelCsEmcpParserStartAlertResp)
KEL_EMCP_RESULT_GETTER(Response, StopAlert, KelCsEmcpParserStopAlertResp)
KEL_EMCP_RESULT_GETTER(Response, Reset, KelCsEmcpParserResetResp)

KelBool KelCsEmcpMessageGetResponseEndpointStatus(const KelCsEmcpMessage *m, const KelString **conferenceId,
                                                  const KelString **routerId, KelBool *ringing,
                                                  KelCsEmcpParserLastRingReasonType *lastRing, KelBool *alerting,
                                                  KelCsEmcpParserLastAlertReasonType *lastAlert) {
    static constexpr char kName[] = "EmcpMessageGetResponseEndpointStatus";
    // The six outputs are checked here, ahead of ReadStatus, which writes through them without a
    // test.
    const auto *r = KEL_EMCP_ELEMENT(Response, EndpointStatus, KelCsEmcpParserEndpointStatusResp,
                                     conferenceId && routerId && ringing && lastRing && alerting && lastAlert);
    if (r == nullptr) {
        return false;
    }
    const auto *status = KelCsEmcpParserEndpointStatusRespGetStatus(r);
    // A failure of its own: the element is of the right kind but holds no status record. Element
    // has logged nothing in this case, so the line is written here.
    if (status == nullptr) {
        KEL_LOG_ERROR(Log(), "%s failed - KelCsEmcpParserEndpointStatusRespGetStatus failed.", kName);
        return false;
    }
    // The name goes along so that the shared function logs an incomplete status under the name of
    // this getter.
    return ReadStatus(status, kName, conferenceId, routerId, ringing, lastRing, alerting, lastAlert);
}

KelBool KelCsEmcpMessageGetResponseAppMsg(const KelCsEmcpMessage *m, KelCsEmcpParserResultCodeType *code,
                                          const KelDataBuffer **resultData) {
    static constexpr char kName[] = "EmcpMessageGetResponseAppMsg";
    // Nothing in this element is required, so once Element has found it the call succeeds. An
    // absent code reads as 0, and the caller has to test the data for null.
    const auto *r = KEL_EMCP_ELEMENT(Response, AppMsg, KelCsEmcpParserAppMsgResp, code && resultData);
    if (r == nullptr) {
        return false;
    }
    *code = ValueOr(KelCsEmcpParserAppMsgRespGetResultCode(r), KelCsEmcpParserResultCodeType{0});
    *resultData = KelCsEmcpParserAppMsgRespGetResultData(r);
    return true;
}

// ---- Notifications ----

KelBool KelCsEmcpMessageGetNotificationJoin(const KelCsEmcpMessage *m, const KelString **sysVersion,
                                            const KelString **localAddress, const KelString **sessionId,
                                            const KelString **endpointName, const KelString **locationTag,
                                            const KelString **externalAddress, KelUint *heartbeatTimeout) {
    static constexpr char kName[] = "EmcpMessageGetNotificationJoin";
    const auto *r = KEL_EMCP_ELEMENT(Notification, Join, KelCsEmcpParserJoinNot,
                                     sysVersion && localAddress && sessionId && endpointName && locationTag &&
                                         externalAddress && heartbeatTimeout);
    if (r == nullptr) {
        return false;
    }
    // The builder already raises small values, but a document can come from another sender, so the
    // limit is applied again on reading: 5 is raised to 20 with a warning, 45 passes, and an
    // absent or zero time-out stays 0.
    KelUint timeout = ValueOr(KelCsEmcpParserJoinNotGetHeartbeatTimeout(r), KelUint{0});
    if (timeout > 0 && timeout < 20) {
        KEL_LOG_WARNING(Log(),
                        "EmcpMessageGetNotificationJoin heartbeatTimeout (%u) below min value (%u), setting to min.",
                        timeout, 20u);
        timeout = 20;
    }
    *heartbeatTimeout = timeout;
    *sysVersion = KelCsEmcpParserJoinNotGetVersionWithString_(r);
    *localAddress = KelCsEmcpParserJoinNotGetLocalAddressWithString_(r);
    *sessionId = KelCsEmcpParserJoinNotGetSessionIdWithString_(r);
    *endpointName = KelCsEmcpParserJoinNotGetEndpointNameWithString_(r);
    *locationTag = KelCsEmcpParserJoinNotGetLocationTagWithString_(r);
    *externalAddress = KelCsEmcpParserJoinNotGetExternalAddressWithString_(r);
    // Only the version is required; the other five strings may be null on a true result. The
    // outputs have all been written by now, also when this returns false.
    return *sysVersion != nullptr ? true : Incomplete(kName);
}

// The connection check is read in every compatibility mode. Only the building side asks for the
// mode.
KEL_EMCP_EMPTY_GETTER(Notification, Exit)
KEL_EMCP_EMPTY_GETTER(Notification, Heartbeat)
KEL_EMCP_EMPTY_GETTER(Notification, ConnCheck)

KelBool KelCsEmcpMessageGetNotificationEndpointChanged(const KelCsEmcpMessage *m, const KelString **conferenceId,
                                                       const KelString **routerId, KelBool *ringing,
                                                       KelCsEmcpParserLastRingReasonType *lastRing,
                                                       KelBool *alerting,
                                                       KelCsEmcpParserLastAlertReasonType *lastAlert) {
    static constexpr char kName[] = "EmcpMessageGetNotificationEndpointChanged";
    const auto *r = KEL_EMCP_ELEMENT(Notification, EndpointChanged, KelCsEmcpParserEndpointChangedNot,
                                     conferenceId && routerId && ringing && lastRing && alerting && lastAlert);
    if (r == nullptr) {
        return false;
    }
    // The notification holds the same status record as the EndpointStatus response but has its own
    // function to reach it, so only this step and its log line differ between the two getters.
    const auto *status = KelCsEmcpParserEndpointChangedNotGetEndpointStatus(r);
    if (status == nullptr) {
        KEL_LOG_ERROR(Log(), "%s failed - KelCsEmcpParserEndpointChangedNotGetEndpointStatus failed.", kName);
        return false;
    }
    return ReadStatus(status, kName, conferenceId, routerId, ringing, lastRing, alerting, lastAlert);
}

KelBool KelCsEmcpMessageGetNotificationAppEvent(const KelCsEmcpMessage *m, const KelDataBuffer **appEventMsg) {
    static constexpr char kName[] = "EmcpMessageGetNotificationAppEvent";
    const auto *r = KEL_EMCP_ELEMENT(Notification, AppEvent, KelCsEmcpParserAppEventNot, appEventMsg != nullptr);
    if (r == nullptr) {
        return false;
    }
    *appEventMsg = KelCsEmcpParserAppEventNotGetAppEventMsg(r);
    // Null data makes the message incomplete, which matches the builder, where null is refused as
    // well.
    return *appEventMsg != nullptr ? true : Incomplete(kName);
}

// ---- Acknowledgements ----

KelBool KelCsEmcpMessageGetAcknowledgementJoin(const KelCsEmcpMessage *m, KelCsEmcpParserRejectCodeType *rejectCode,
                                               const KelString **sysVersion, const KelString **sessionId,
                                               const KelString **participantId) {
    static constexpr char kName[] = "EmcpMessageGetAcknowledgementJoin";
    // All four outputs have to be given, including the participant id that a sender may have left
    // out.
    const auto *r = KEL_EMCP_ELEMENT(Acknowledgement, Join, KelCsEmcpParserJoinAck,
                                     rejectCode && sysVersion && sessionId && participantId);
    if (r == nullptr) {
        return false;
    }
    *rejectCode = ValueOr(KelCsEmcpParserJoinAckGetRejectCode(r), KelCsEmcpParserRejectCodeType{3});
    *sysVersion = KelCsEmcpParserJoinAckGetVersionWithString_(r);
    *sessionId = KelCsEmcpParserJoinAckGetSessionIdWithString_(r);
    *participantId = KelCsEmcpParserJoinAckGetParticipantIdWithString_(r);
    // The && binds before the ?:, so both strings have to be present for a true result. The
    // participant id may be null, and an absent reject code has been stored as 3, the value that
    // the builder leaves out.
    return *sysVersion != nullptr && *sessionId != nullptr ? true : Incomplete(kName);
}

// As with the responses, the two kinds with a code succeed without one and give 0, while for the
// empty kinds the result is all there is to learn.
KEL_EMCP_EMPTY_GETTER(Acknowledgement, Exit)
KEL_EMCP_EMPTY_GETTER(Acknowledgement, ConnCheck)
KEL_EMCP_RESULT_GETTER(Acknowledgement, EndpointChanged, KelCsEmcpParserEndpointChangedAck)
KEL_EMCP_RESULT_GETTER(Acknowledgement, AppEvent, KelCsEmcpParserAppEventAck)

KelBool KelCsEmcpMessageGetAcknowledgementHeartbeat(const KelCsEmcpMessage *m,
                                                    KelCsEmcpParserHeartbeatStatusType *status) {
    static constexpr char kName[] = "EmcpMessageGetAcknowledgementHeartbeat";
    // Apart from the element itself nothing is required: a heartbeat acknowledgement without a
    // status still gives true, with the fallback 2 stored in *status.
    const auto *r = KEL_EMCP_ELEMENT(Acknowledgement, Heartbeat, KelCsEmcpParserHeartbeatAck, status != nullptr);
    if (r == nullptr) {
        return false;
    }
    *status = ValueOr(KelCsEmcpParserHeartbeatAckGetHeartbeatStatus(r), KelCsEmcpParserHeartbeatStatusType{2});
    return true;
}
