/*
 * Keeps one participant's view of the conference tables and exchanges XML messages with the rest
 * of the conference. Incoming data enters through KelCsConfClientGenericDataReceived, which
 * applies router notifies to the store and passes participant commands to the callbacks. Outgoing
 * calls build a table or command message, take a number from the client and send the text through
 * the client's call engine. The client's lock guards the store and both counters and is not held
 * during callbacks or sends. KelCsConfClientInitialize has to succeed before a client is
 * constructed.
 */
#include "Kel/ConferenceServer/ConfClient/KelCsConfClient.h"

#include <cstring>

#include "Kel/Client/KelClient.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// Both ids are sent as they stand and matched exactly, case included, on receipt, so the two ends
// of a conference must agree on them.
constexpr const char confDataId[] = "ConfData";
constexpr const char confMsgId[] = "ConfMsg";
constexpr const char routerName[] = "TalvoRouter";

// Shared by KelCsConfClientInitialize and KelCsConfClientUninitialize, which must pass the same
// table and counter for their calls to balance.
KelInt confClientInitCount = 0;
// Holds -1 until ConfClientLogInit has run. That function treats a negative id as a failure, while
// 0 is a valid category.
KelInt confClientLog = -1;

// Runs on each first initialisation: the log module forgets its categories
// when it is last uninitialised.
KelBool ConfClientLogInit(void) {
    confClientLog = KelLogRegisterCategory("KelCsConfClient", "Conference Client");
    return confClientLog >= 0;
}

// Each entry pairs a start function with the one that undoes it. The log category comes last,
// behind the modules this client calls, and its second half is null because nothing here
// unregisters it.
constexpr KelInitTableEntry confClientInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelClientInitialize, KelClientUninitialize},
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
    {KelCsConfMsgInitialize, KelCsConfMsgUninitialize},
    {KelCsConfDataInitialize, KelCsConfDataUninitialize},
    {ConfClientLogInit, nullptr},
};
constexpr KelSizeT confClientInitTableSize = sizeof(confClientInitTable) / sizeof(confClientInitTable[0]);

// Serves as the engine's release function, so that a participant found through an engine is also
// given back through it, whichever engine is in use.
void ReleaseRemote(KelRemoteParticipant *remote) { KelRemoteParticipantDestruct(remote); }

// The initialisers are positional, so their order must follow the members of the struct: get the
// URI, send, find, release.
const KelCsConfClientCallEngine realEngine = {KelLocalParticipantGetUri, KelLocalParticipantSendConferenceGenericData,
                                              KelLocalParticipantFindRemoteParticipant_, ReleaseRemote};
// Read once per client, in KelCsConfClientConstruct. A later change does not reach clients that
// already exist.
const KelCsConfClientCallEngine *currentEngine = &realEngine;

// Replaces a null sender in log lines only. The callbacks still get the null itself, which is how
// they can tell the router from a participant.
const char *Shown(const char *from) { return from == nullptr ? routerName : from; }

// Returns the counter's present value and steps it under the lock, so two threads cannot take the
// same number before the counter wraps. The member pointer selects the ConfData or the ConfMsg
// counter, and each starts at 0. A number is spent even if its message later fails, so gaps are
// normal.
KelUint TakeNumber(KelCsConfClient *client, KelUint KelCsConfClient::*counter) {
    KelMutexLocker locked(&client->lock);
    return (client->*counter)++;
}

// The control text of a bit set: "" for 0, "Camera" and "Visca" for bits 0
// and 1, "Unknown" when neither is set.
bool CameraControlText(KelString *text, KelUint controls) {
    // On false the text is not left constructed, so a caller may destruct it only after true.
    if (KelStringConstructDefault(text, KelMallocAllocatorGet()) == nullptr) {
        return false;
    }
    bool ok = true;
    if (controls != 0) {
        // The two tests are independent: 3 adds "Camera" and then "Visca". An unknown bit beside a
        // known one, as in 5, is dropped without a word, and 4 alone gives "Unknown".
        if ((controls & KELCSCONFCLIENT_CONTROL_CAMERA) != 0) {
            ok = ok && KelCsConfDataCameraControlAdd(text, "Camera");
        }
        if ((controls & KELCSCONFCLIENT_CONTROL_VISCA) != 0) {
            ok = ok && KelCsConfDataCameraControlAdd(text, "Visca");
        }
        if ((controls & (KELCSCONFCLIENT_CONTROL_CAMERA | KELCSCONFCLIENT_CONTROL_VISCA)) == 0) {
            ok = KelCsConfDataCameraControlAdd(text, "Unknown");
        }
    }
    if (!ok) {
        KelStringDestruct(text);
    }
    return ok;
}

// Keeps a missing field apart from an empty one: a null string stays null instead of turning into
// "".
const char *TextOf(const KelString *s) { return s == nullptr ? nullptr : KelStringGetCStr(s); }

// Builds the Pub message with the table the caller adds, encodes and sends
// it to the whole conference; the number is taken first.
template <typename AddTable>
KelBool PublishConfData(KelCsConfClient *client, const char *name, const char *what, const char *id, AddTable add) {
    const KelInt log = confClientLog;
    // Taken before the message is built so that the log line of each failure below can name it.
    const KelUint number = TakeNumber(client, &KelCsConfClient::nextConfDataNumber);
    if (id != nullptr) {
        KEL_LOG_INFO(log, "%s: %s %s using message number %u.", name, what, id, number);
    } else {
        KEL_LOG_INFO(log, "%s: %s using message number %u.", name, what, number);
    }
    KelCsConfDataParserMessage message;
    // A null return means that there is no message to destruct, so this path leaves directly. The
    // later outcomes all pass through the destruct at the end.
    if (KelCsConfDataMessageConstruct(&message, number, KELCSCONFDATA_MESSAGE_PUB) == nullptr) {
        KEL_LOG_ERROR(log, "%s: ConfDataMessageConstruct failed to create message number %u.", name, number);
        return false;
    }
    bool ok = false;
    // Constructed by the encoder, and only when that succeeds, which is why its destruct sits in
    // the last branch alone.
    KelString text;
    if (!add(&message)) {
        // The function named in this log line is chosen from the caller's name:
        // "ConfClientRecorderPublish" gives the recorder text and "ConfClientCameraPublish" the
        // camera text. A new caller that adds a recorder table needs "Recorder" in its name.
        KEL_LOG_ERROR(log, "%s: %s failed for message number %u.", name,
                      std::strstr(name, "Recorder") ? "ConfDataMessageAddRecorderTable" : "ConfDataMessageAddCameraTable",
                      number);
    } else if (KelCsConfDataMessageEncodeToXml(&text, &message) == nullptr) {
        KEL_LOG_ERROR(log, "%s: ConfDataMessageEncodeToXml failed for message number %u.", name, number);
    } else {
        // A null remote participant addresses the whole conference. The engine reports success as
        // 0, which becomes true here.
        ok = client->engine->sendConferenceGenericData(client->localParticipant, nullptr, confDataId,
                                                       KelStringGetCStr(&text)) == 0;
        if (!ok) {
            KEL_LOG_ERROR(log, "%s: LocalParticipantSendConferenceGenericData failed for message number %u.", name,
                          number);
        }
        KelStringDestruct(&text);
    }
    KelCsConfDataParserMessageDestruct(&message);
    return ok;
}

// Common body of camera publish, update and remove. It turns the numeric fields into text, puts a
// single entry into a list and sends that list as a camera table. Null arguments travel on as null
// fields, so an update can name just some of them.
KelBool PublishCameraEntry(KelCsConfClient *client, const char *name, const char *what, KelBool full, KelUint type,
                           const KelString *cameraId, const KelString *cameraName, const KelString *cameraType,
                           const KelUint *controls, const KelString *cameraSource, const KelUint *status,
                           bool withUri) {
    const KelInt log = confClientLog;
    KelString control, statusText;
    // These flags record which of the two strings were constructed. Only those may be read or
    // destructed on the way out.
    bool haveControl = false, haveStatus = false;
    // A null pointer leaves the field null, while a pointer to 0 yields empty text, so "not given"
    // and "no controls" stay apart.
    if (controls != nullptr) {
        if (!CameraControlText(&control, *controls)) {
            KEL_LOG_ERROR(log, "%s: ConfClientCameraControlConstructString failed.", name);
            return false;
        }
        haveControl = true;
    }
    if (status != nullptr) {
        if (KelCsConfDataCameraStatusConstructString(&statusText, *status, KelMallocAllocatorGet()) == nullptr) {
            KEL_LOG_ERROR(log, "%s: ConfDataCameraStatusConstructString failed.", name);
            // This return skips the clean-up at the end, so the control text made above has to be
            // released here.
            if (haveControl) {
                KelStringDestruct(&control);
            }
            return false;
        }
        haveStatus = true;
    }
    KelVector_KelCsConfDataParserCameraType list;
    KelVectorConstructDefault(&list, KelMallocAllocatorGet());
    // altId and participantUri are read without the lock because KelCsConfClientConstruct sets
    // them and nothing changes them before the destruct.
    KelBool ok = KelCsConfDataMessageCameraListAdd(
        &list, type, KelStringGetCStr(&client->altId), TextOf(cameraId), TextOf(cameraName), TextOf(cameraType),
        haveControl ? KelStringGetCStr(&control) : nullptr, TextOf(cameraSource),
        haveStatus ? KelStringGetCStr(&statusText) : nullptr,
        withUri ? KelStringGetCStr(&client->participantUri) : nullptr);
    if (!ok) {
        KEL_LOG_ERROR(log, "%s: ConfDataMessageCameraListAdd failed.", name);
    } else {
        // The lambda borrows list and full by reference, which works because PublishConfData runs
        // it before returning and does not store it.
        ok = PublishConfData(client, name, what, TextOf(cameraId), [&](KelCsConfDataParserMessage *m) {
            return KelCsConfDataMessageAddCameraTable(m, full, &list);
        });
    }
    // The list goes first and the texts it was built from after it, so the list does not outlive
    // its sources.
    KelVectorDestruct(&list);
    if (haveControl) {
        KelStringDestruct(&control);
    }
    if (haveStatus) {
        KelStringDestruct(&statusText);
    }
    return ok;
}

// Recorder counterpart of PublishCameraEntry, with the same treatment of null arguments. The
// control value needs no constructed string, so the status text is the only one to track.
KelBool PublishRecorderEntry(KelCsConfClient *client, const char *name, const char *what, KelBool full, KelUint type,
                             const KelString *recorderId, const KelString *recorderName,
                             const KelString *recorderType, const KelUint *control, const KelString *recorderSource,
                             const KelUint *status, bool withUri) {
    const KelInt log = confClientLog;
    KelString statusText;
    bool haveStatus = false;
    if (status != nullptr) {
        // Nothing else has been constructed at this point, so a failure can return at once.
        if (KelCsConfDataRecorderStatusConstructString(&statusText, *status, KelMallocAllocatorGet()) == nullptr) {
            KEL_LOG_ERROR(log, "%s: ConfDataRecorderStatusConstructString failed.", name);
            return false;
        }
        haveStatus = true;
    }
    // Only zero or non-zero survives: 0 is sent as empty text, 5 as "Unknown", and null stays
    // null. KelCsConfClientRecorderListGetInfo reads non-empty text back as all bits set, so 5
    // does not come back as 5.
    const char *controlText = control == nullptr ? nullptr : (*control == 0 ? "" : "Unknown");
    KelVector_KelCsConfDataParserRecorderType list;
    KelVectorConstructDefault(&list, KelMallocAllocatorGet());
    KelBool ok = KelCsConfDataMessageRecorderListAdd(
        &list, type, KelStringGetCStr(&client->altId), TextOf(recorderId), TextOf(recorderName), TextOf(recorderType),
        controlText, TextOf(recorderSource), haveStatus ? KelStringGetCStr(&statusText) : nullptr,
        withUri ? KelStringGetCStr(&client->participantUri) : nullptr);
    if (!ok) {
        KEL_LOG_ERROR(log, "%s: ConfDataMessageRecorderListAdd failed.", name);
    } else {
        ok = PublishConfData(client, name, what, TextOf(recorderId), [&](KelCsConfDataParserMessage *m) {
            return KelCsConfDataMessageAddRecorderTable(m, full, &list);
        });
    }
    KelVectorDestruct(&list);
    if (haveStatus) {
        KelStringDestruct(&statusText);
    }
    return ok;
}

// Builds a conference message with the next number and sends it.
template <typename Build>
KelBool SendConfMsg(KelCsConfClient *client, const char *destination, const char *name, const char *construct,
                    Build build) {
    // ConfMsg numbers run separately from ConfData numbers, so a command and a table message may
    // carry the same number.
    const KelUint number = TakeNumber(client, &KelCsConfClient::nextConfMsgNumber);
    KelCsConfMsgParserMessage message;
    // The build function may return null only if it left the message unconstructed, since this
    // path skips the destruct.
    if (build(&message, number) == nullptr) {
        KEL_LOG_ERROR(confClientLog, "%s: %s failed for message number %u.", name, construct, number);
        return false;
    }
    // KelCsConfClientConfMsgSend logs encoding and lookup failures itself. The line below adds
    // what it does not know: the calling function's name and the message number.
    const KelBool sent = KelCsConfClientConfMsgSend(client, destination, &message);
    if (!sent) {
        KEL_LOG_ERROR(confClientLog, "%s: ConfClientConfMsgSend failed for message number %u.", name, number);
    }
    KelCsConfMsgParserMessageDestruct(&message);
    return sent;
}

// Offers one table of the result to its callback.
template <typename List, typename Callback>
void OfferTable(KelCsConfClient *client, KelCsConfDataParserMessage *result, Callback callback,
                KelBool (*has)(const KelCsConfDataParserMessage *, KelBool *),
                KelBool (*get)(KelCsConfDataParserMessage *, List **), const char *calling, const char *missing) {
    // The callback is tested first, so a client that did not set one skips the table without a log
    // line. The has function also fills full, which is passed on to the callback.
    KelBool full = false;
    if (callback == nullptr || !has(result, &full)) {
        return;
    }
    List *list = nullptr;
    // A table that is reported present but cannot be fetched is skipped with a warning. The other
    // tables of the same result are still offered.
    if (!get(result, &list)) {
        KEL_LOG_WARNING(confClientLog, "%s", missing);
        return;
    }
    KEL_LOG_INFO(confClientLog, "%s", calling);
    // The list comes out of result, which ConfDataReceived destructs after the offers, so a
    // callback should copy what it wants to keep.
    callback(client, client->userData, full, list);
}

// Applies a router notify to the store and tells the app what changed. The parsed message goes in,
// result collects the tables to report, and changed decides whether callbacks are considered at
// all. Text that cannot be parsed, or that is not a notify, is dropped with a warning and leaves
// the store as it was.
void ConfDataReceived(KelCsConfClient *client, const char *text) {
    const KelInt log = confClientLog;
    KelCsConfDataParserMessage *message = KelCsConfDataMessageCreateFromXml(text, std::strlen(text));
    if (message == nullptr) {
        KEL_LOG_WARNING(log, "ConfClientConfDataRecvd: Invalid ConfData message received, ignoring.");
        return;
    }
    if (KelCsConfDataMessageGetType(message) != KELCSCONFDATA_MESSAGE_NOTIFY) {
        KEL_LOG_WARNING(log, "ConfClientConfDataRecvd: ConfData message received was not a Notify, ignoring.");
        KelCsConfDataParserMessageDestroy(message);
        return;
    }
    // This message is not sent anywhere. It is the container that the store update fills for the
    // callbacks, so it gets the fixed number 0 and does not draw on the client's counter.
    KelCsConfDataParserMessage result;
    if (KelCsConfDataMessageConstruct(&result, 0, KELCSCONFDATA_MESSAGE_NOTIFY) == nullptr) {
        KEL_LOG_WARNING(log, "ConfClientConfDataRecvd: ConfDataMessageConstruct failed, ignoring Notify.");
        KelCsConfDataParserMessageDestroy(message);
        return;
    }
    KelBool changed = false;
    {
        // The lock covers the store update only. It has to be released before the callbacks run,
        // because they may call functions such as KelCsConfClientCameraGetList that take the same
        // lock.
        KelMutexLocker locked(&client->lock);
        if (!KelCsConfDataRecvdNotify(&client->store, message, nullptr, nullptr, &result, &changed)) {
            KEL_LOG_WARNING(log, "ConfClientConfDataRecvd: ConfDataRecvdNotify failed, ignoring Notify.");
        }
    }
    // The parsed message has done its work once the store is updated; the callbacks below are fed
    // from result.
    KelCsConfDataParserMessageDestroy(message);
    KEL_LOG_INFO(log, "ConfClientConfDataRecvd update notification processed.");
    // Without a change, the notify ends here and the app hears nothing.
    if (changed) {
        const KelCsConfClientCallbacks &cb = client->callbacks;
        // The offers run in a fixed order: cameras, recorders, routers, participants. Each one
        // checks for its own table, so a result that holds only a router table leads to at most
        // one call.
        OfferTable<KelVector_KelCsConfDataParserCameraType>(
            client, &result, cb.cameraListChanged, KelCsConfDataMessageHasCameraTable, KelCsConfDataMessageGetCameraTable,
            "ConfClientConfDataCameraNotifyApp: Camera list changed, calling app.",
            "ConfClientConfDataCameraNotifyApp: Update list missing, ignoring.");
        OfferTable<KelVector_KelCsConfDataParserRecorderType>(
            client, &result, cb.recorderListChanged, KelCsConfDataMessageHasRecorderTable,
            KelCsConfDataMessageGetRecorderTable, "ConfClientConfDataRecorderNotifyApp: Recording list changed, calling app.",
            "ConfClientConfDataRecorderNotifyApp: Update list missing, ignoring.");
        OfferTable<KelVector_KelCsConfDataParserRouterType>(
            client, &result, cb.routerListChanged, KelCsConfDataMessageHasRouterTable, KelCsConfDataMessageGetRouterTable,
            "ConfClientConfDataRouterNotifyApp: Router list changed, calling app.",
            "ConfClientConfDataRouterNotifyApp: Update list missing, ignoring.");
        OfferTable<KelVector_KelCsConfDataParserParticipantType>(
            client, &result, cb.participantListChanged, KelCsConfDataMessageHasParticipantTable,
            KelCsConfDataMessageGetParticipantTable,
            "ConfClientConfDataParticipantNotifyApp: Participant list changed, calling app.",
            "ConfClientConfDataParticipantNotifyApp: Update list missing, ignoring.");
    }
    KelCsConfDataParserMessageDestruct(&result);
}

// Checks a camera command and hands it to the callback for its kind. The kind and the camera id
// are checked ahead of the switch, so a command without an id is dropped even if it would only
// have been logged. The strings passed on come from the message, which ConfMsgReceived destroys
// after this returns, so callbacks should copy what they keep.
void CameraControlReceived(KelCsConfClient *client, const char *from, const KelCsConfMsgParserMessage *message) {
    static constexpr const char name[] = "ConfClientConfMsgRecvdCameraControl";
    const KelInt log = confClientLog;
    const KelCsConfClientCallbacks &cb = client->callbacks;
    // Starts at 0 so that the warning below has a defined value to print if the getter fails
    // without setting it.
    KelUint command = 0;
    if (!KelCsConfMsgGetCameraType(message, &command)) {
        KEL_LOG_WARNING(log, "%s: Invalid camera control message type (%d) received from %s, ignoring.", name,
                        static_cast<int>(command), Shown(from));
        return;
    }
    const KelString *cameraId = nullptr;
    if (!KelCsConfMsgGetCameraId(message, &cameraId)) {
        KEL_LOG_WARNING(log, "%s: CameraId missing from control message received from %s, ignoring.", name,
                        Shown(from));
        return;
    }
    switch (command) {
        case KELCSCONFMSG_CAMERA_START: {
            // Start is dropped before its log line and before its data is checked when no callback
            // is set. Continue and Stop log first and test the callback afterwards.
            if (cb.cameraControlStart == nullptr) {
                return;  // no one drives a camera here
            }
            KEL_LOG_INFO(log, "%s: Received Start command from %s.", name, Shown(from));
            // Left unset here. They are read only after KelCsConfMsgGetCameraStart has returned
            // true.
            const KelUint *pan, *tilt, *zoom, *focus;
            KelUint timeout = 0;
            if (!KelCsConfMsgGetCameraStart(message, &pan, &tilt, &zoom, &focus, &timeout)) {
                KEL_LOG_WARNING(log, "%s: Camera Start message received from %s missing required data, ignoring.",
                                name, Shown(from));
                return;
            }
            cb.cameraControlStart(client, client->userData, from, cameraId, pan, tilt, zoom, focus, timeout);
            return;
        }
        case KELCSCONFMSG_CAMERA_CONTINUE:
            KEL_LOG_INFO(log, "%s: Received Continue command from %s.", name, Shown(from));
            if (cb.cameraControlContinue != nullptr) {
                cb.cameraControlContinue(client, client->userData, from, cameraId);
            }
            return;
        case KELCSCONFMSG_CAMERA_STOP:
            KEL_LOG_INFO(log, "%s: Received Stop command from %s.", name, Shown(from));
            if (cb.cameraControlStop != nullptr) {
                cb.cameraControlStop(client, client->userData, from, cameraId);
            }
            return;
        // These commands are recognised but have no callback, so they are logged as information. A
        // value outside the list falls to the default case and a warning.
        case KELCSCONFMSG_CAMERA_SELECTSOURCE:
        case KELCSCONFMSG_CAMERA_SOURCESWITCHED:
        case KELCSCONFMSG_CAMERA_STOREPRESET:
        case KELCSCONFMSG_CAMERA_ACTIVATEPRESET:
        case KELCSCONFMSG_CAMERA_CUSTOM:
            KEL_LOG_INFO(log, "%s: Received %s command from %s, not currently supported, ignoring.", name,
                         KelCsConfMsgParserCameraCommandTypeToCStr(command), Shown(from));
            return;
        default:
            KEL_LOG_WARNING(log, "%s: Unknown Camera Control type (%d) received from %s, ignoring.", name,
                            static_cast<int>(command), Shown(from));
            return;
    }
}

// Passes a VISCA message to the command or the response callback. Camera id, type and data are
// fetched in one call, and if that fails the whole message is dropped. The data buffer comes from
// the message, so a callback that needs the bytes later has to copy them.
void ViscaReceived(KelCsConfClient *client, const char *from, const KelCsConfMsgParserMessage *message) {
    static constexpr const char name[] = "ConfClientConfMsgRecvdViscaControl";
    const KelInt log = confClientLog;
    const KelString *cameraId = nullptr;
    KelUint type = 0;
    const KelDataBuffer *data = nullptr;
    if (!KelCsConfMsgGetVisca(message, &cameraId, &type, &data)) {
        KEL_LOG_WARNING(log, "%s: Invalid Visca control message received from %s, ignoring.", name, Shown(from));
        return;
    }
    switch (type) {
        case KELCSCONFMSG_VISCA_COMMAND:
            KEL_LOG_INFO(log, "%s: Received Command from %s.", name, Shown(from));
            if (client->callbacks.viscaCommand != nullptr) {
                client->callbacks.viscaCommand(client, client->userData, from, cameraId, data);
            }
            return;
        // The same fields go to a separate callback, so the app learns from the function called,
        // not from an argument, that this is a reply.
        case KELCSCONFMSG_VISCA_RESPONSE:
            KEL_LOG_INFO(log, "%s: Received Response from %s.", name, Shown(from));
            if (client->callbacks.viscaResponse != nullptr) {
                client->callbacks.viscaResponse(client, client->userData, from, cameraId, data);
            }
            return;
        case KELCSCONFMSG_VISCA_CUSTOM:
            KEL_LOG_INFO(log, "%s: Received Custom VISCA from %s, not currently supported, ignoring.", name,
                         Shown(from));
            return;
        default:
            KEL_LOG_WARNING(log, "%s: Unknown VISCA type (%d) received from %s, ignoring.", name,
                            static_cast<int>(type), Shown(from));
            return;
    }
}

// Parses a command, dispatches on its type and owns the parsed message throughout. Unlike
// ConfDataReceived, it touches neither the store nor the lock. A null from is accepted and reaches
// the callbacks as null.
void ConfMsgReceived(KelCsConfClient *client, const char *from, const char *text) {
    static constexpr const char name[] = "ConfClientConfMsgRecvd";
    const KelInt log = confClientLog;
    KelCsConfMsgParserMessage *message = KelCsConfMsgCreateFromXml(text, std::strlen(text));
    if (message == nullptr) {
        KEL_LOG_WARNING(log, "%s: Invalid ConfMsg message received, ignoring.", name);
        return;
    }
    const KelUint type = KelCsConfMsgGetType(message);
    switch (type) {
        case KELCSCONFMSG_TYPE_UNKNOWN:
            KEL_LOG_WARNING(log, "%s: Empty ConfMsg received from %s, ignoring.", name, Shown(from));
            break;
        case KELCSCONFMSG_TYPE_CAMERA:
            KEL_LOG_INFO(log, "%s: Camera Control ConfMsg received from %s.", name, Shown(from));
            CameraControlReceived(client, from, message);
            break;
        case KELCSCONFMSG_TYPE_VISCA:
            KEL_LOG_INFO(log, "%s: VISCA Camera Control ConfMsg received from %s.", name, Shown(from));
            ViscaReceived(client, from, message);
            break;
        // The braces give this case a scope of its own, because a jump to a later label may not
        // pass over initialised variables.
        case KELCSCONFMSG_TYPE_TEXT: {
            KEL_LOG_INFO(log, "%s: Text ConfMsg received from %s.", name, Shown(from));
            const KelString *chat = nullptr;
            KelBool broadcast = false;
            // A failed read leaves the switch with break, not return, so that the message is still
            // destroyed below.
            if (!KelCsConfMsgGetText(message, &chat, &broadcast)) {
                KEL_LOG_WARNING(log, "ConfClientConfMsgRecvdText: Invalid Text message received from %s, ignoring.",
                                Shown(from));
                break;
            }
            KEL_LOG_INFO(log, "ConfClientConfMsgRecvdText: Received Text message from %s.", Shown(from));
            // A sending client sets the broadcast flag when it named no destination, as
            // KelCsConfClientTextMessageSend does, so the app can tell a private text from one
            // meant for everyone.
            if (client->callbacks.textReceived != nullptr) {
                client->callbacks.textReceived(client, client->userData, from, chat, broadcast);
            }
            break;
        }
        // A client can send this message through KelCsConfClientParticipantBlockMedia, but on
        // receipt it is only logged.
        case KELCSCONFMSG_TYPE_BLOCKMEDIA:
            KEL_LOG_INFO(log, "%s: BlockMedia ConfMsg received from %s, ignoring.", name, Shown(from));
            break;
        case KELCSCONFMSG_TYPE_MEDIAOFF: {
            KEL_LOG_INFO(log, "%s: MediaOff ConfMsg received from %s.", name, Shown(from));
            KelUint stream = 0;
            KelBool off = false, broadcast = false;
            // The getter also returns the broadcast flag, but mediaOffReceived has no parameter
            // for it, so it goes no further.
            if (!KelCsConfMsgGetMediaOff(message, &stream, &off, &broadcast)) {
                KEL_LOG_WARNING(log,
                                "ConfClientConfMsgRecvdMediaOff: Invalid Media Off message received from %s, ignoring.",
                                Shown(from));
                break;
            }
            KEL_LOG_INFO(log, "ConfClientConfMsgRecvdMediaOff: Received Media Off message (type=%d, off=%d) from %s.",
                         static_cast<int>(stream), off ? 1 : 0, Shown(from));
            if (client->callbacks.mediaOffReceived != nullptr) {
                client->callbacks.mediaOffReceived(client, client->userData, from, stream, off);
            }
            break;
        }
        case KELCSCONFMSG_TYPE_OTHER:
            KEL_LOG_INFO(log, "%s: Other ConfMsg received from %s, ignoring.", name, Shown(from));
            break;
        default:
            KEL_LOG_WARNING(log, "%s: Unknown ConfMsg type (%d) received from %s, ignoring.", name,
                            static_cast<int>(type), Shown(from));
            break;
    }
    // The one place that frees the message. A new case must leave the switch with break, as a
    // return would leak it.
    KelCsConfMsgParserMessageDestroy(message);
}

}  // namespace

// Call this before constructing a client, and pair each success with one call of
// KelCsConfClientUninitialize. The table decides what is started, so a module newly used by this
// code needs an entry there.
KelBool KelCsConfClientInitialize(void) {
    return KelInitTableInitializeEx(confClientInitTable, confClientInitTableSize, &confClientInitCount);
}

// Destruct the clients first, since their lock, store and strings depend on the modules that this
// may take down.
void KelCsConfClientUninitialize(void) {
    KelInitTableUninitializeEx(confClientInitTable, confClientInitTableSize, &confClientInitCount);
}

KelInt KelCsConfClientGetLog(void) { return confClientLog; }

// Null restores the real engine. Only the pointer is kept, here and in each client, so the engine
// must outlive the clients constructed while it was set.
void KelCsConfClientSetCallEngine_(const KelCsConfClientCallEngine *engine) {
    currentEngine = engine == nullptr ? &realEngine : engine;
}

KelBool KelCsRouterConstructAltIdFromUri(KelString *altId, const KelUri *uri) {
    if (altId == nullptr || uri == nullptr) {
        return false;
    }
    KelString authority;
    if (KelStringConstructDefault(&authority, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_FATAL(confClientLog, "ConstructAltIdFromUri: StringConstructDefault failed.");
        return false;
    }
    if (!KelUriGetAuthorityStr(uri, &authority)) {
        KEL_LOG_ERROR(confClientLog, "ConstructAltIdFromUri: Uri has no authority.");
        KelStringDestruct(&authority);
        return false;
    }
    const char *text = KelStringGetCStr(&authority);
    // strcspn returns the full length when neither mark occurs, so that case needs no branch. An
    // authority that begins with a mark gives length 0.
    const KelSizeT cut = std::strcspn(text, ":@");
    const bool made = KelStringConstructCStrLen(altId, text, cut, KelMallocAllocatorGet()) != nullptr;
    if (!made) {
        KEL_LOG_FATAL(confClientLog, "ConstructAltIdFromUri: StringConstructDefault failed.");
    }
    // Released only now because text points into authority and was still needed to make altId.
    KelStringDestruct(&authority);
    return made;
}

// Fills storage owned by the caller and returns it, or returns null with nothing left for the
// caller to destruct. The stages are lock, store, URI text and alt id, and a new stage must also
// be released on each failure path after it. localParticipant and userData are kept as bare
// pointers, so they must stay valid as long as the client is used.
KelCsConfClient *KelCsConfClientConstruct(KelCsConfClient *client, KelLocalParticipant *localParticipant,
                                          const KelCsConfClientCallbacks *callbacks, void *userData) {
    static constexpr const char name[] = "ConfClientConstruct construct failed";
    if (client == nullptr || localParticipant == nullptr || callbacks == nullptr) {
        return nullptr;
    }
    const KelInt log = confClientLog;
    // Fixed here for the client's whole life, so a participant is looked up, used and released
    // through one engine.
    client->engine = currentEngine;
    const KelUri *uri = client->engine->getUri(localParticipant);
    if (uri == nullptr) {
        KEL_LOG_ERROR(log, "%s - Local Participant does not have a URI.", name);
        return nullptr;
    }
    if (KelMutexConstruct(&client->lock) == nullptr) {
        KEL_LOG_ERROR(log, "%s - MutexConstruct failed.", name);
        return nullptr;
    }
    if (KelCsConfDataConstruct(&client->store) == nullptr) {
        KEL_LOG_ERROR(log, "%s - ConfDataConstruct failed.", name);
        KelMutexDestruct(&client->lock);
        return nullptr;
    }
    // The URI is kept as text because each published camera or recorder sends it along.
    if (KelStringConstructDefault(&client->participantUri, KelMallocAllocatorGet()) == nullptr ||
        !KelUriAppendToString(uri, &client->participantUri)) {
        KEL_LOG_ERROR(log, "%s - StringConstructDefault of participantUri failed.", name);
        KelStringDestruct(&client->participantUri);
        KelCsConfDataDestruct(&client->store);
        KelMutexDestruct(&client->lock);
        return nullptr;
    }
    // This id goes into the camera and recorder entries the client publishes, and it is the key by
    // which KelCsConfClientParticipantGetLocalInfo finds the client's own row.
    if (!KelCsRouterConstructAltIdFromUri(&client->altId, uri)) {
        KEL_LOG_ERROR(log, "%s - ConstructAltIdFromUri failed.", name);
        KelStringDestruct(&client->participantUri);
        KelCsConfDataDestruct(&client->store);
        KelMutexDestruct(&client->lock);
        return nullptr;
    }
    // The callbacks are copied by value, so the caller's struct may go away after this call.
    // Nothing from here on can fail, so no clean-up is needed below.
    client->callbacks = *callbacks;
    client->localParticipant = localParticipant;
    client->userData = userData;
    client->nextConfDataNumber = 0;
    client->nextConfMsgNumber = 0;
    return client;
}

// Releases the parts in the reverse order of construction. It does not take the lock, so no other
// thread may still be in a call on this client. The storage itself, the local participant and
// userData stay with the caller.
void KelCsConfClientDestruct(KelCsConfClient *client) {
    if (client == nullptr) {
        return;
    }
    KelStringDestruct(&client->altId);
    KelStringDestruct(&client->participantUri);
    KelCsConfDataDestruct(&client->store);
    KelMutexDestruct(&client->lock);
}

// Empties the tables but lets the message numbers run on, so a reset does not cause a number to be
// used again. No callback is called, so an app that shows the lists has to refresh them itself.
void KelCsConfClientReset(KelCsConfClient *client) {
    if (client == nullptr) {
        return;
    }
    KelMutexLocker locked(&client->lock);
    KelCsConfDataClear(&client->store);
}

// Entry point for data from the conference. ConfData and ConfMsg are handled here, and another id
// goes to relayGenericData if that is set. The text must be zero-terminated, since its length is
// taken with strlen. localParticipant must not be null even though only the relay uses it.
void KelCsConfClientGenericDataReceived(KelCsConfClient *client, KelLocalParticipant *localParticipant,
                                        const char *from, const char *id, const char *text, void *itemUserData) {
    if (client == nullptr || localParticipant == nullptr || id == nullptr || text == nullptr) {
        KEL_LOG_ERROR(confClientLog, "ConfClientGenericDataReceived invalid parameter.");
        return;
    }
    if (std::strcmp(id, confDataId) == 0) {
        if (from == nullptr) {  // only the conference's router speaks for the tables
            ConfDataReceived(client, text);
        }
        // Returns for both kinds of sender: a table message from a participant ends here without a
        // log line, and it must not fall through and be relayed as an unknown id.
        return;
    }
    if (std::strcmp(id, confMsgId) == 0) {
        ConfMsgReceived(client, from, text);
        return;
    }
    // The relay gets localParticipant and itemUserData, not the client and client->userData that
    // the other callbacks get.
    if (client->callbacks.relayGenericData != nullptr) {
        KEL_LOG_INFO(confClientLog, "ConfClientGenericDataReceived relaying to app unknown message id: %s", id);
        client->callbacks.relayGenericData(localParticipant, from, id, text, itemUserData);
    } else {
        KEL_LOG_INFO(confClientLog, "ConfClientGenericDataReceived unknown message id: %s", id);
    }
}

// Announces a camera with all its fields, so each string is required. controls and status are
// passed on by address, which makes them present even when 0: controls of 0 goes out as empty
// text. The participant URI is sent here but not with updates or removals. The local store is not
// touched; it changes when a notify comes in.
KelBool KelCsConfClientCameraPublish(KelCsConfClient *client, KelBool full, const KelString *cameraId,
                                     const KelString *cameraName, const KelString *cameraType, KelUint controls,
                                     const KelString *cameraSource, KelUint status) {
    if (client == nullptr || cameraId == nullptr || cameraName == nullptr || cameraType == nullptr ||
        cameraSource == nullptr) {
        return false;
    }
    return PublishCameraEntry(client, "ConfClientCameraPublish", "Publishing Camera", full, KELCSCONFDATA_ITEM_ADD,
                              cameraId, cameraName, cameraType, &controls, cameraSource, &status, true);
}

// Sends a change for one camera. Only the id is required, and a null argument stays a null field:
// to change just the status, pass null for the rest. A pointer to 0 is a value and is sent.
KelBool KelCsConfClientCameraUpdate(KelCsConfClient *client, const KelString *cameraId, const KelString *cameraName,
                                    const KelString *cameraType, const KelUint *controls,
                                    const KelString *cameraSource, const KelUint *status) {
    if (client == nullptr || cameraId == nullptr) {
        return false;
    }
    return PublishCameraEntry(client, "ConfClientCameraUpdate", "Updating Camera", false, KELCSCONFDATA_ITEM_CHANGE,
                              cameraId, cameraName, cameraType, controls, cameraSource, status, false);
}

// The entry carries the camera id and this client's alt id, and its other fields are null. The
// item type alone makes it a removal, though the log line says "Updating Camera".
KelBool KelCsConfClientCameraRemove(KelCsConfClient *client, const KelString *cameraId) {
    if (client == nullptr || cameraId == nullptr) {
        return false;
    }
    return PublishCameraEntry(client, "ConfClientCameraRemove", "Updating Camera", false, KELCSCONFDATA_ITEM_REMOVE,
                              cameraId, nullptr, nullptr, nullptr, nullptr, nullptr, false);
}

// Sends a camera table that is marked full and holds no entries, so the caller need not know the
// ids. The null id passed to PublishConfData selects the log line that names no item.
KelBool KelCsConfClientCameraRemoveAll(KelCsConfClient *client) {
    if (client == nullptr) {
        return false;
    }
    KelVector_KelCsConfDataParserCameraType empty;
    KelVectorConstructDefault(&empty, KelMallocAllocatorGet());
    const KelBool ok = PublishConfData(client, "ConfClientCameraRemoveAll", "Removing all cameras", nullptr,
                                       [&](KelCsConfDataParserMessage *m) {
                                           return KelCsConfDataMessageAddCameraTable(m, true, &empty);
                                       });
    KelVectorDestruct(&empty);
    return ok;
}

// Follows the rules of KelCsConfClientCameraPublish, except that control is reduced to zero or
// non-zero by PublishRecorderEntry.
KelBool KelCsConfClientRecorderPublish(KelCsConfClient *client, KelBool full, const KelString *recorderId,
                                       const KelString *recorderName, const KelString *recorderType, KelUint control,
                                       const KelString *recorderSource, KelUint status) {
    if (client == nullptr || recorderId == nullptr || recorderName == nullptr || recorderType == nullptr ||
        recorderSource == nullptr) {
        return false;
    }
    return PublishRecorderEntry(client, "ConfClientRecorderPublish", "Publishing Recorder", full,
                                KELCSCONFDATA_ITEM_ADD, recorderId, recorderName, recorderType, &control,
                                recorderSource, &status, true);
}

// Null control or status means "not given", while a pointer to 0 is sent as a value. The table is
// marked as not full, since it describes a change to one recorder.
KelBool KelCsConfClientRecorderUpdate(KelCsConfClient *client, const KelString *recorderId,
                                      const KelString *recorderName, const KelString *recorderType,
                                      const KelUint *control, const KelString *recorderSource, const KelUint *status) {
    if (client == nullptr || recorderId == nullptr) {
        return false;
    }
    return PublishRecorderEntry(client, "ConfClientRecorderUpdate", "Updating Recorder", false,
                                KELCSCONFDATA_ITEM_CHANGE, recorderId, recorderName, recorderType, control,
                                recorderSource, status, false);
}

// The null arguments are, in order, name, type, control, source and status. What remains is the id
// that says which recorder to remove.
KelBool KelCsConfClientRecorderRemove(KelCsConfClient *client, const KelString *recorderId) {
    if (client == nullptr || recorderId == nullptr) {
        return false;
    }
    return PublishRecorderEntry(client, "ConfClientRecorderRemove", "Updating Recorder", false,
                                KELCSCONFDATA_ITEM_REMOVE, recorderId, nullptr, nullptr, nullptr, nullptr, nullptr,
                                false);
}

// Uses a full table without entries, as KelCsConfClientCameraRemoveAll does. The name passed on
// has to contain "Recorder", or a failure to add the table would be logged under the camera
// function.
KelBool KelCsConfClientRecorderRemoveAll(KelCsConfClient *client) {
    if (client == nullptr) {
        return false;
    }
    KelVector_KelCsConfDataParserRecorderType empty;
    KelVectorConstructDefault(&empty, KelMallocAllocatorGet());
    const KelBool ok = PublishConfData(client, "ConfClientRecorderRemoveAll", "Removing all recorders", nullptr,
                                       [&](KelCsConfDataParserMessage *m) {
                                           return KelCsConfDataMessageAddRecorderTable(m, true, &empty);
                                       });
    KelVectorDestruct(&empty);
    return ok;
}

// Camera control is meant for one participant, so a null destination is refused; passed on, it
// would address the whole conference. The axis pointers and the timeout are not checked here. True
// means that the engine took the message, not that the camera moved.
KelBool KelCsConfClientCameraDefaultControlStart(KelCsConfClient *client, const char *destination,
                                                 const KelString *cameraId, const KelUint *pan, const KelUint *tilt,
                                                 const KelUint *zoom, const KelUint *focus, KelUint timeout) {
    if (client == nullptr || destination == nullptr || cameraId == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientCameraDefaultControlStart", "ConfMsgConstructCameraStart",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructCameraStart(m, n, cameraId, pan, tilt, zoom, focus, timeout);
                       });
}

// Names the camera again but carries no axes and no timeout, unlike Start. The destination must be
// given here too.
KelBool KelCsConfClientCameraDefaultControlContinue(KelCsConfClient *client, const char *destination,
                                                    const KelString *cameraId) {
    if (client == nullptr || destination == nullptr || cameraId == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientCameraDefaultControlContinue",
                       "ConfMsgConstructCameraContinue", [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructCameraContinue(m, n, cameraId);
                       });
}

// Needs the same destination and camera id as the Start it is to end, because this client keeps no
// record of running movements.
KelBool KelCsConfClientCameraDefaultControlStop(KelCsConfClient *client, const char *destination,
                                                const KelString *cameraId) {
    if (client == nullptr || destination == nullptr || cameraId == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientCameraDefaultControlStop", "ConfMsgConstructCameraStop",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructCameraStop(m, n, cameraId);
                       });
}

// The type constant is what makes the receiving client call viscaCommand and not viscaResponse.
// The buffer is required, but its contents are not inspected here.
KelBool KelCsConfClientCameraViscaControlCommand(KelCsConfClient *client, const char *destination,
                                                 const KelString *cameraId, const KelDataBuffer *data) {
    if (client == nullptr || destination == nullptr || cameraId == nullptr || data == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientCameraViscaControlCommand", "ConfMsgConstructVisca",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructVisca(m, n, cameraId, KELCSCONFMSG_VISCA_COMMAND, data);
                       });
}

// Differs from the command only in its type. To answer a command, use the from value given to
// viscaCommand as the destination, provided it is not null.
KelBool KelCsConfClientCameraViscaControlResponse(KelCsConfClient *client, const char *destination,
                                                  const KelString *cameraId, const KelDataBuffer *data) {
    if (client == nullptr || destination == nullptr || cameraId == nullptr || data == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientCameraViscaControlResponse", "ConfMsgConstructVisca",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructVisca(m, n, cameraId, KELCSCONFMSG_VISCA_RESPONSE, data);
                       });
}

// A null destination is allowed and means everyone. The same test sets the broadcast flag inside
// the message, so the address and the flag cannot disagree.
KelBool KelCsConfClientTextMessageSend(KelCsConfClient *client, const char *destination, const KelString *text) {
    if (client == nullptr || text == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientTextMessageSend", "ConfMsgConstructText",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructText(m, n, text, destination == nullptr);
                       });
}

// As with text, a null destination reaches everyone and sets the broadcast flag. The stream value
// is passed on unchecked.
KelBool KelCsConfClientParticipantBlockMedia(KelCsConfClient *client, const char *destination, KelUint stream,
                                             KelBool block) {
    if (client == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientParticipantBlockMedia", "ConfMsgConstructBlockMedia",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructBlockMedia(m, n, stream, block, destination == nullptr);
                       });
}

// The receiving client hands stream and off to its mediaOffReceived callback and switches nothing
// off itself, so the effect depends on the app there.
KelBool KelCsConfClientParticipantMediaOff(KelCsConfClient *client, const char *destination, KelUint stream,
                                           KelBool off) {
    if (client == nullptr) {
        return false;
    }
    return SendConfMsg(client, destination, "ConfClientParticipantMediaOff", "ConfMsgConstructMediaOff",
                       [&](KelCsConfMsgParserMessage *m, KelUint n) {
                           return KelCsConfMsgConstructMediaOff(m, n, stream, off, destination == nullptr);
                       });
}

// Encodes the message, resolves the destination to a participant in the conference and sends the
// text. The message stays with the caller, who still has to destruct it. A null destination sends
// to everyone.
KelBool KelCsConfClientConfMsgSend(KelCsConfClient *client, const char *destination,
                                   const KelCsConfMsgParserMessage *message) {
    if (client == nullptr || message == nullptr) {
        return false;
    }
    const KelInt log = confClientLog;
    KelString text;
    if (KelCsConfMsgEncodeToXml(&text, message) == nullptr) {
        KEL_LOG_ERROR(log, "ConfClientConfMsgSend: ConfMsgEncodeToXm failed.");
        return false;
    }
    // Starts out empty. Only when found is true does it hold a participant that may be sent to and
    // must be released.
    KelRemoteParticipant remote = {nullptr};
    bool found = false;
    if (destination != nullptr) {
        KelUri uri;
        if (KelUriConstructCStr(&uri, destination, KelMallocAllocatorGet()) == nullptr) {
            KEL_LOG_ERROR(log, "ConfClientConfMsgSend: Could not convert destination (%s) to uri.", destination);
            KelStringDestruct(&text);
            return false;
        }
        // The URI serves the lookup alone, so it is released before the result is tested, which
        // covers both outcomes with one call.
        found = client->engine->findRemoteParticipant(client->localParticipant, &remote, &uri) != nullptr;
        KelUriDestruct(&uri);
        // An unknown destination has to stop here. With found false, the send below would pass a
        // null participant, and a message meant for one person would go to the whole conference.
        if (!found) {
            KEL_LOG_ERROR(log, "ConfClientConfMsgSend: Could not find destination (%s) in conference.", destination);
            KelStringDestruct(&text);
            return false;
        }
    }
    const KelInt sent = client->engine->sendConferenceGenericData(client->localParticipant, found ? &remote : nullptr,
                                                                  confMsgId, KelStringGetCStr(&text));
    // The participant is held until the send has returned, and it is released whether or not the
    // send worked.
    if (found) {
        client->engine->releaseRemoteParticipant(&remote);
    }
    KelStringDestruct(&text);
    return sent == 0;
}

// Fills the caller's list from the store under the lock; the caller constructs the list before and
// destructs it after. True means that the arguments were valid, even if there are no cameras. The
// store follows the router's notifies, so a camera just published appears only after one has
// reported it.
KelBool KelCsConfClientCameraGetList(KelCsConfClient *client, KelVector_KelCsConfDataParserCameraType *list) {
    if (client == nullptr || list == nullptr) {
        return false;
    }
    KelMutexLocker locked(&client->lock);
    KelCsConfDataCameraTableGetListAll(&client->store.cameras.table, list);
    return true;
}

KelBool KelCsConfClientRecorderGetList(KelCsConfClient *client, KelVector_KelCsConfDataParserRecorderType *list) {
    if (client == nullptr || list == nullptr) {
        return false;
    }
    KelMutexLocker locked(&client->lock);
    KelCsConfDataRecorderTableGetListAll(&client->store.recorders.table, list);
    return true;
}

// Lists the participants the store knows from notifies. The list has to be constructed by the
// caller, as for the cameras.
KelBool KelCsConfClientParticipantGetList(KelCsConfClient *client,
                                          KelVector_KelCsConfDataParserParticipantType *list) {
    if (client == nullptr || list == nullptr) {
        return false;
    }
    KelMutexLocker locked(&client->lock);
    KelCsConfDataParticipantTableGetListAll(&client->store.participants.table, list);
    return true;
}

KelBool KelCsConfClientRouterGetList(KelCsConfClient *client, KelVector_KelCsConfDataParserRouterType *list) {
    if (client == nullptr || list == nullptr) {
        return false;
    }
    KelMutexLocker locked(&client->lock);
    KelCsConfDataRouterTableGetListAll(&client->store.routers.table, list);
    return true;
}

// Uses the counts kept by the store instead of walking the table: counts of 2 and 0 give true and
// false. A null client reports false for both, and either output may be null.
void KelCsConfClientRecorderGetSummary(KelCsConfClient *client, KelBool *recording, KelBool *webcasting) {
    bool isRecording = false, isWebcasting = false;
    if (client != nullptr) {
        // The lock ends with this block, so the caller's outputs are written after it is released.
        KelMutexLocker locked(&client->lock);
        isRecording = client->store.recorders.recordingCount > 0;
        isWebcasting = client->store.recorders.webcastingCount > 0;
    }
    if (recording != nullptr) {
        *recording = isRecording;
    }
    if (webcasting != nullptr) {
        *webcasting = isWebcasting;
    }
}

// Reports for each on-join rule whether it is active. False covers several cases: a null client,
// no router found for the rule, and an indication other than active. Null outputs are skipped.
void KelCsConfClientRouterGetSummary(KelCsConfClient *client, KelBool *videoBlockOnJoin, KelBool *audioBlockOnJoin,
                                     KelBool *shareBlockOnJoin, KelBool *videoOffOnJoin, KelBool *audioOffOnJoin) {
    // The position in this array is also the rule number used for the lookup and for the rules
    // index, so the order must match the rule constants. Position 0 is the video block and
    // position 4 is audio off.
    KelBool *const outs[KELCSCONFDATA_RULE_COUNT] = {videoBlockOnJoin, audioBlockOnJoin, shareBlockOnJoin,
                                                     videoOffOnJoin, audioOffOnJoin};
    for (KelUint rule = 0; rule < KELCSCONFDATA_RULE_COUNT; ++rule) {
        if (outs[rule] == nullptr) {
            continue;
        }
        *outs[rule] = false;
        if (client != nullptr) {
            KelMutexLocker locked(&client->lock);
            // The lookup is made per rule, so the answers may come from different routers. The row
            // belongs to the store, which is why its indication is read while the lock is still
            // held.
            const KelCsConfDataRouter *recent = KelCsConfDataRouterTableGetRecent(&client->store.routers.table, rule);
            *outs[rule] = recent != nullptr && recent->rules[rule].indication == KELCSCONFDATA_ONJOIN_ACTIVE;
        }
    }
}

// Finds the client's own row by its alt id and reports what the conference has recorded about it.
// With a null client or no such row, the outputs are 0 and false, which look the same as a row
// that holds those values.
void KelCsConfClientParticipantGetLocalInfo(KelCsConfClient *client, KelUint *clearance, KelUint *job,
                                            KelBool *videoBlocked, KelBool *audioBlocked, KelBool *shareBlocked) {
    KelUint c = 0, j = 0;
    KelBool v = false, a = false, s = false;
    if (client != nullptr) {
        KelMutexLocker locked(&client->lock);
        const KelCsConfDataParticipant *p =
            KelCsConfDataParticipantTableFind(&client->store.participants.table, KelStringGetCStr(&client->altId));
        // The row belongs to the table, so its fields are copied to locals under the lock. The
        // outputs are written from the locals afterwards, also when no row was found.
        if (p != nullptr) {
            c = p->clearance;
            j = p->job;
            v = p->videoBlocked;
            a = p->audioBlocked;
            s = p->shareBlocked;
        }
    }
    if (clearance != nullptr) *clearance = c;
    if (job != nullptr) *job = j;
    if (videoBlocked != nullptr) *videoBlocked = v;
    if (audioBlocked != nullptr) *audioBlocked = a;
    if (shareBlocked != nullptr) *shareBlocked = s;
}

// Turns space-separated control words into bits. "Camera Visca" sets bit 0 and then bit 1, giving
// 3, and null or empty text gives 0. Any other word, such as "Unknown", sets every bit except
// those two, and CameraControlText turns that value back into "Unknown".
KelUint KelCsConfClientCameraControlBits(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    KelUint bits = 0;
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ') {
            ++p;
        }
        const char *word = p;
        while (*p != '\0' && *p != ' ') {
            ++p;
        }
        const KelSizeT n = static_cast<KelSizeT>(p - word);
        // An empty word means that only spaces were left, as after "Camera ", so the scan ends
        // without setting the unknown bits.
        if (n == 0) {
            break;
        }
        // Only the word's own length is compared, so a leading part such as "Cam" counts as
        // Camera. "Cameras" has 7 characters and ends up in the unknown case, and so does
        // "camera", because case matters.
        if (n <= 6 && std::strncmp("Camera", word, n) == 0) {
            bits |= KELCSCONFCLIENT_CONTROL_CAMERA;
        } else if (n <= 5 && std::strncmp("Visca", word, n) == 0) {
            bits |= KELCSCONFCLIENT_CONTROL_VISCA;
        } else {
            bits |= ~(KELCSCONFCLIENT_CONTROL_CAMERA | KELCSCONFCLIENT_CONTROL_VISCA);
        }
    }
    return bits;
}

// Reads one entry and converts its control and status texts to numbers. The two flags and the two
// values are required, while the other pointers are passed on unchecked. The values are written
// only when their flag is set, so a caller must test the flag before reading them.
KelBool KelCsConfClientCameraListGetInfo(const KelVector_KelCsConfDataParserCameraType *list, KelUint index,
                                         KelUint *infoType, const char **altId, const char **cameraId,
                                         const char **cameraName, const char **cameraType, KelBool *hasControls,
                                         KelUint *controls, const char **cameraSource, KelBool *hasStatus,
                                         KelUint *status, const char **participantUri) {
    if (hasControls == nullptr || controls == nullptr || hasStatus == nullptr || status == nullptr) {
        return false;
    }
    *hasControls = false;
    *hasStatus = false;
    // Start as null so that a field the reader does not fill counts as absent.
    const char *control = nullptr, *statusText = nullptr;
    const KelBool ok = KelCsConfDataMessageCameraListGetInfo(list, index, infoType, altId, cameraId, cameraName,
                                                             cameraType, &control, cameraSource, &statusText,
                                                             participantUri);
    // Empty text still counts as present and gives true with controls 0. Null text means that the
    // entry had no control field.
    if (control != nullptr) {
        *controls = KelCsConfClientCameraControlBits(control);
        *hasControls = true;
    }
    if (statusText != nullptr) {
        *status = KelCsConfDataCameraStatusGetFromString(statusText);
        *hasStatus = true;
    }
    return ok;
}

// Follows the rules of KelCsConfClientCameraListGetInfo for required pointers and flags, but
// recorder controls are not read word by word.
KelBool KelCsConfClientRecorderListGetInfo(const KelVector_KelCsConfDataParserRecorderType *list, KelUint index,
                                           KelUint *infoType, const char **altId, const char **recorderId,
                                           const char **recorderName, const char **recorderType,
                                           KelBool *hasControls, KelUint *controls, const char **recorderSource,
                                           KelBool *hasStatus, KelUint *status, const char **participantUri) {
    if (hasControls == nullptr || controls == nullptr || hasStatus == nullptr || status == nullptr) {
        return false;
    }
    *hasControls = false;
    *hasStatus = false;
    const char *control = nullptr, *statusText = nullptr;
    const KelBool ok = KelCsConfDataMessageRecorderListGetInfo(list, index, infoType, altId, recorderId,
                                                               recorderName, recorderType, &control, recorderSource,
                                                               &statusText, participantUri);
    // Mirrors PublishRecorderEntry, which writes only "" or "Unknown": empty text gives 0, and
    // other text gives all bits set. Compare the result with 0 and do not test single bits.
    if (control != nullptr) {
        *controls = control[0] != '\0' ? 0xFFFFFFFFu : 0;
        *hasControls = true;
    }
    if (statusText != nullptr) {
        *status = KelCsConfDataRecorderStatusGetFromString(statusText);
        *hasStatus = true;
    }
    return ok;
}

// The outputs here are ordered video, share, audio, but the call below passes video, audio, share.
// The three pointers have the same type, so a mix-up would compile without complaint.
KelBool KelCsConfClientParticipantListGetInfo(const KelVector_KelCsConfDataParserParticipantType *list,
                                              KelUint index, KelUint *infoType, const char **altId,
                                              const char **endpointId, const char **userId,
                                              const KelUint **clientType, const KelUint **clearance,
                                              const KelUint **job, const KelBool **videoBlocked,
                                              const KelBool **shareBlocked, const KelBool **audioBlocked,
                                              const char **participantUri) {
    return KelCsConfDataMessageParticipantListGetInfo(list, index, infoType, altId, endpointId, userId, clientType,
                                                      clearance, job, videoBlocked, audioBlocked, shareBlocked,
                                                      participantUri);
}

// The null after each rule declines a further output of the inner function that callers of this
// one do not get. The nulls alternate with the rules, so a new argument has to keep that pairing.
KelBool KelCsConfClientRouterListGetInfo(const KelVector_KelCsConfDataParserRouterType *list, KelUint index,
                                         KelUint *infoType, const char **routerId,
                                         const KelUint **videoBlockOnJoin, const KelUint **audioBlockOnJoin,
                                         const KelUint **shareBlockOnJoin, const KelUint **videoOffOnJoin,
                                         const KelUint **audioOffOnJoin) {
    return KelCsConfDataMessageRouterListGetInfo(list, index, infoType, routerId, videoBlockOnJoin, nullptr,
                                                 audioBlockOnJoin, nullptr, shareBlockOnJoin, nullptr, videoOffOnJoin,
                                                 nullptr, audioOffOnJoin, nullptr);
}
