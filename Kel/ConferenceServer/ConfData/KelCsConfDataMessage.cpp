/*
 * Builds and reads conference data messages on top of the generated-style parser types, so that
 * callers deal in plain texts, numbers and item lists. A sender fills a list with the list Add
 * functions, puts it into a message with the table Add functions and encodes the message; a
 * receiver parses the XML, asks whether a table is there, gets its list and reads the items by
 * index. The four table kinds share templates driven by tables of function pointers, and cameras
 * and recorders also share their item code. Items and tables are built in local storage, copied
 * into their target and then destroyed, so the caller's inputs stay the caller's.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataMessage.h"

#include <cstring>

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

// The shared constants the participant readers point to.
constexpr KelUint confDataEnumValues[] = {0, 1, 2, 3, 4};
// The position of a text is its number, so "Recorder" is 2 and the order must stay as it is.
// TextToNumber uses the same position in confDataEnumValues, which has five entries; a sixth name
// here needs a sixth value there.
constexpr const char *confDataClientTypes[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
constexpr const char *confDataClearances[] = {"None", "Owner", "Admin", "Moderator"};
constexpr const char *confDataJobs[] = {"None", "Lecturer"};

// Returns a pointer rather than a number so that null can say "no text given", which is different
// from 0. With the clearances, "Admin" gives a pointer to 2, a text not in the list gives a
// pointer to 0 ("None"), and null gives null. The pointer is to a constant, so it stays valid and
// must not be freed.
template <KelSizeT N>
const KelUint *TextToNumber(const char *text, const char *const (&names)[N]) {
    if (text == nullptr) {
        return nullptr;
    }
    for (KelSizeT i = 0; i < N; ++i) {
        // The match is exact and case-sensitive: "admin" is not "Admin" and falls through to 0.
        if (std::strcmp(text, names[i]) == 0) {
            return &confDataEnumValues[i];
        }
    }
    return &confDataEnumValues[0];
}

// The reverse of TextToNumber for numbers in range. There are two jobs, so 1 gives "Lecturer" and
// 2 gives "Unknown". "Unknown" is in none of the name lists, so reading it back yields 0 and the
// original number is lost.
template <KelSizeT N>
const char *NumberToText(KelUint number, const char *const (&names)[N]) {
    return number < N ? names[number] : "Unknown";
}

// For the optional ids and uris, where an empty text means the same as none and the field is left
// unset.
bool MessageTextGiven(const char *text) { return text != nullptr && text[0] != '\0'; }

// Appends a finished item, growing the list to twice its size (2 when
// empty) when it is full. The item stays the caller's.
template <typename T>
KelBool AppendItem(KelVector<T> *list, const T *item) {
    const KelSizeT size = KelVectorSize(list);
    // Only a full list grows. If each reserve gives just what it is asked for, an empty list asks
    // for 2 at the first item, 4 at the third and 8 at the fifth. Growing may move the items, so
    // do not keep pointers obtained from a list across an append.
    if (size == KelVectorCapacity(list) && !KelVectorReserve(list, size == 0 ? 2 : 2 * size)) {
        return false;
    }
    return KelVectorPushBack(list, item);
}

template <typename T>
KelBool RemoveItem(KelVector<T> *list, KelUint index) {
    // An index equal to the size is already outside: a list of three accepts 0 to 2, and an empty
    // list refuses every index. The list is untouched when false is returned.
    if (list == nullptr || index >= KelVectorSize(list)) {
        return false;
    }
    KelVectorErase(list, list->begin + index);
    return true;
}

// A null list counts as empty, so a loop from 0 up to the count simply does not run.
template <typename T>
KelUint CountItems(const KelVector<T> *list) {
    return list == nullptr ? 0 : static_cast<KelUint>(KelVectorSize(list));
}

// What the table functions of one kind need of the binding.
template <typename Item, typename ListRecord, typename Table>
struct TableKind {
    // These seven texts serve only the log lines; nothing is looked up by them.
    const char *addName;  // "ConfDataMessageAddCameraTable"
    const char *getName;
    const char *noTable;  // "no camera table in message."
    const char *listConstruct;
    const char *listSet;
    const char *tableConstruct;
    const char *messageSet;
    // Null when the message has no table of this kind; the three table templates below all rest on
    // that.
    const Table *(*get)(const KelCsConfDataParserMessage *);
    // Makes an empty list record in the caller's storage. Once it has succeeded, listDestruct must
    // be called on that record, whatever happens next.
    ListRecord *(*listDefault)(ListRecord *, KelAllocator *);
    // Puts the caller's items into the list record; null means failure, and the record still has
    // to be destroyed then.
    KelVector<Item> *(*setItems)(ListRecord *, const KelVector<Item> *);
    void (*listDestruct)(ListRecord *);
    Table *(*construct)(Table *, KelBool, const ListRecord *, KelAllocator *);
    void (*tableDestruct)(Table *);
    // Puts the table into the message. The message must keep its own copy, because AddTable
    // destroys its local table straight afterwards.
    Table *(*set)(KelCsConfDataParserMessage *, const Table *);
};

// Tests for a table without logging, so it is the call to make before GetTable when the table may
// be absent.
template <typename Item, typename ListRecord, typename Table>
KelBool HasTable(const TableKind<Item, ListRecord, Table> &kind, const KelCsConfDataParserMessage *message,
                 KelBool *full) {
    // A null message is treated like a message without the table.
    const Table *table = message == nullptr ? nullptr : kind.get(message);
    if (table == nullptr) {
        return false;
    }
    // Written only when the table exists. On false the caller's variable keeps its old value, so
    // do not read it without checking the result.
    if (full != nullptr) {
        *full = table->Full;
    }
    return true;
}

// Wraps a list as a table in three layers: the items go into a list record, the record into a
// table, and the table into the message. Each layer is destroyed as soon as the next one has taken
// it over, and each failure destroys what exists so far, so no path leaves a local object behind.
template <typename Item, typename ListRecord, typename Table>
KelBool AddTable(const TableKind<Item, ListRecord, Table> &kind, KelCsConfDataParserMessage *message, KelBool full,
                 const KelVector<Item> *list) {
    // A message holds one table of a kind at most. A second one is refused, not merged or swapped
    // in, and this refusal is not logged, unlike the failures further down.
    if (message == nullptr || list == nullptr || kind.get(message) != nullptr) {
        return false;
    }
    const KelInt log = KelCsConfDataGetLog();
    ListRecord updates;
    if (kind.listDefault(&updates, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_ERROR(log, "%s failed - %s failed.", kind.addName, kind.listConstruct);
        return false;
    }
    // From here on updates is constructed, so both early returns below have to destroy it before
    // leaving.
    if (kind.setItems(&updates, list) == nullptr) {
        kind.listDestruct(&updates);
        KEL_LOG_ERROR(log, "%s failed - %s failed.", kind.addName, kind.listSet);
        return false;
    }
    Table table;
    // KelBool may carry a value other than 0 and 1; the conditional turns every nonzero value into
    // plain true.
    if (kind.construct(&table, full ? true : false, &updates, KelMallocAllocatorGet()) == nullptr) {
        kind.listDestruct(&updates);
        KEL_LOG_ERROR(log, "%s failed - %s failed.", kind.addName, kind.tableConstruct);
        return false;
    }
    // The list record goes before the table is used, which relies on the table having its own copy
    // of the items.
    kind.listDestruct(&updates);
    // The outcome is kept in a variable so that the table is destroyed on success and on failure
    // alike, before the result is looked at.
    const bool set = kind.set(message, &table) != nullptr;
    kind.tableDestruct(&table);
    if (!set) {
        KEL_LOG_ERROR(log, "%s failed - %s failed.", kind.addName, kind.messageSet);
    }
    return set;
}

// The items argument is a pointer to member because each list record names its vector differently
// (Cameras, Recorders, Participants, Routers); the rest of the path to the vector is the same for
// all four.
template <typename Item, typename ListRecord, typename Table>
KelBool GetTable(const TableKind<Item, ListRecord, Table> &kind, KelCsConfDataParserMessage *message,
                 KelVector<Item> **list, KelVector<Item> ListRecord::*items) {
    // Null arguments fail quietly, while a missing table is logged as an error.
    if (message == nullptr || list == nullptr) {
        return false;
    }
    const Table *table = kind.get(message);
    if (table == nullptr) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "%s failed - %s", kind.getName, kind.noTable);
        return false;
    }
    // The message is the caller's to change: hand out its own list.
    *list = &(const_cast<Table *>(table)->Updates.*items);
    // The pointer handed out leads into the message itself. Changes made through it change the
    // message, it must not be destroyed by the caller, and it is good only as long as the message
    // keeps this table.
    return true;
}

// The initialisers follow the member order of TableKind. Swapping two functions of different types
// does not compile, but swapping two of the texts does, and would make the log name the wrong
// step.
const TableKind<KelCsConfDataParserCameraType, KelCsConfDataParserCameraListType, KelCsConfDataParserCameraTableType>
    cameraKind = {"ConfDataMessageAddCameraTable",
                  "ConfDataMessageGetCameraTable",
                  "no camera table in message.",
                  "ConfDataParserCameraListTypeConstructDefaultInternal_",
                  "ConfDataParserCameraListTypeSetCameras",
                  "ConfDataParserCameraTableTypeConstruct",
                  "ConfDataParserMessageSetCameraTable",
                  KelCsConfDataParserMessageGetCameraTable,
                  KelCsConfDataParserCameraListTypeConstructDefaultInternal_,
                  KelCsConfDataParserCameraListTypeSetCameras,
                  KelCsConfDataParserCameraListTypeDestruct,
                  KelCsConfDataParserCameraTableTypeConstruct,
                  KelCsConfDataParserCameraTableTypeDestruct,
                  KelCsConfDataParserMessageSetCameraTable};
const TableKind<KelCsConfDataParserRecorderType, KelCsConfDataParserRecorderListType,
                KelCsConfDataParserRecorderTableType>
    recorderKind = {"ConfDataMessageAddRecorderTable",
                    "ConfDataMessageGetRecorderTable",
                    "no recorder table in message.",
                    "ConfDataParserRecorderListTypeConstructDefaultInternal_",
                    "ConfDataParserRecorderListTypeSetRecorders",
                    "ConfDataParserRecorderTableTypeConstruct",
                    "ConfDataParserMessageSetRecorderTable",
                    KelCsConfDataParserMessageGetRecorderTable,
                    KelCsConfDataParserRecorderListTypeConstructDefaultInternal_,
                    KelCsConfDataParserRecorderListTypeSetRecorders,
                    KelCsConfDataParserRecorderListTypeDestruct,
                    KelCsConfDataParserRecorderTableTypeConstruct,
                    KelCsConfDataParserRecorderTableTypeDestruct,
                    KelCsConfDataParserMessageSetRecorderTable};
// Participants share the table handling with cameras and recorders but not the item handling,
// since their items carry other fields; see the participant list functions below.
const TableKind<KelCsConfDataParserParticipantType, KelCsConfDataParserParticipantListType,
                KelCsConfDataParserParticipantTableType>
    participantKind = {"ConfDataMessageAddParticipantTable",
                       "ConfDataMessageGetParticipantTable",
                       "no participant table in message.",
                       "ConfDataParserParticipantListTypeConstructDefaultInternal_",
                       "ConfDataParserParticipantListTypeSetParticipants",
                       "ConfDataParserParticipantTableTypeConstruct",
                       "ConfDataParserMessageSetParticipantTable",
                       KelCsConfDataParserMessageGetParticipantTable,
                       KelCsConfDataParserParticipantListTypeConstructDefaultInternal_,
                       KelCsConfDataParserParticipantListTypeSetParticipants,
                       KelCsConfDataParserParticipantListTypeDestruct,
                       KelCsConfDataParserParticipantTableTypeConstruct,
                       KelCsConfDataParserParticipantTableTypeDestruct,
                       KelCsConfDataParserMessageSetParticipantTable};
// Routers too use only the shared table handling. Their items have no altId; the routerId takes
// its place.
const TableKind<KelCsConfDataParserRouterType, KelCsConfDataParserRouterListType, KelCsConfDataParserRouterTableType>
    routerKind = {"ConfDataMessageAddRouterTable",
                  "ConfDataMessageGetRouterTable",
                  "no router table in message.",
                  "ConfDataParserRouterListTypeConstructDefaultInternal_",
                  "ConfDataParserRouterListTypeSetRouters",
                  "ConfDataParserRouterTableTypeConstruct",
                  "ConfDataParserMessageSetRouterTable",
                  KelCsConfDataParserMessageGetRouterTable,
                  KelCsConfDataParserRouterListTypeConstructDefaultInternal_,
                  KelCsConfDataParserRouterListTypeSetRouters,
                  KelCsConfDataParserRouterListTypeDestruct,
                  KelCsConfDataParserRouterTableTypeConstruct,
                  KelCsConfDataParserRouterTableTypeDestruct,
                  KelCsConfDataParserMessageSetRouterTable};

// Camera and recorder items share their shape.
template <typename T>
struct DeviceFields {
    // The getters all have the same type, as do the setters, so a binding with two of them in the
    // wrong order still compiles and silently mixes up fields. InfoType and AltId have no entry
    // here: DeviceGetInfo reads them as members, so both item types must have them under these
    // names.
    const char *(*getId)(const T *);
    const char *(*getName)(const T *);
    const char *(*getType)(const T *);
    const char *(*getControl)(const T *);
    const char *(*getSource)(const T *);
    const char *(*getStatus)(const T *);
    const char *(*getUri)(const T *);
    // Takes the fields every item must have: the info type, the altId and the device's own id. The
    // remaining ones are added by the setters and may be missing.
    T *(*construct)(T *, KelUint, const char *, const char *, KelAllocator *);
    void (*destruct)(T *);
    const char *(*setName)(T *, const char *);
    const char *(*setType)(T *, const char *);
    const char *(*setControl)(T *, const char *);
    const char *(*setSource)(T *, const char *);
    const char *(*setStatus)(T *, const char *);
    const char *(*setUri)(T *, const char *);
};

// Copies no texts: the altId points into the list's item, and the others are whatever the item's
// getters return. Treat them as valid only while the item stays unchanged in its list.
template <typename T>
KelBool DeviceGetInfo(const DeviceFields<T> &f, const KelVector<T> *list, KelUint index, KelUint *infoType,
                      const char **altId, const char **id, const char **name, const char **type,
                      const char **control, const char **source, const char **status, const char **uri) {
    // The info type and the two ids must have somewhere to go; each of the other outputs may be
    // null when the caller has no use for it. On this early false nothing has been written.
    if (list == nullptr || index >= KelVectorSize(list) || infoType == nullptr || altId == nullptr || id == nullptr) {
        return false;
    }
    const T *item = &list->begin[index];
    *infoType = item->InfoType;
    *altId = KelStringGetCStr(&item->AltId);
    *id = f.getId(item);
    // The two arrays run in step: entry i of getters fills entry i of outs, so control, at index
    // 2, must be third in both. A new field needs an entry in each and a higher loop limit.
    const char *(*const getters[])(const T *) = {f.getName, f.getType, f.getControl, f.getSource, f.getStatus,
                                                 f.getUri};
    const char **const outs[] = {name, type, control, source, status, uri};
    for (KelSizeT i = 0; i < 6; ++i) {
        if (outs[i] != nullptr) {
            *outs[i] = getters[i](item);
        }
    }
    // An item counts as usable only with both ids filled in. This false comes after the outputs
    // were written, so an item with altId "a" and an empty id returns false although infoType and
    // altId are already set.
    return (*altId)[0] != '\0' && (*id)[0] != '\0';
}

// Builds the item locally and appends it only when it is complete, so a setter that fails midway
// never leaves a partly filled item in the list.
template <typename T>
KelBool DeviceAdd(const DeviceFields<T> &f, KelVector<T> *list, KelUint infoType, const char *altId, const char *id,
                  const char *name, const char *type, const char *control, const char *source, const char *status,
                  const char *uri) {
    // Only null ids are refused here. Empty ones get past this check, but an item holding one is
    // reported as false by DeviceGetInfo.
    if (list == nullptr || altId == nullptr || id == nullptr) {
        return false;
    }
    T item;
    if (f.construct(&item, infoType, altId, id, KelMallocAllocatorGet()) == nullptr) {
        return false;
    }
    // The chain stops at the first setter that fails. A null argument skips its setter and leaves
    // the field unset, which is no failure. An empty text is still set for name, type, control,
    // source and status, but counts as not given for the uri.
    bool ok = (name == nullptr || f.setName(&item, name) != nullptr) &&
              (type == nullptr || f.setType(&item, type) != nullptr) &&
              (control == nullptr || f.setControl(&item, control) != nullptr) &&
              (source == nullptr || f.setSource(&item, source) != nullptr) &&
              (status == nullptr || f.setStatus(&item, status) != nullptr) &&
              (!MessageTextGiven(uri) || f.setUri(&item, uri) != nullptr);
    ok = ok && AppendItem(list, &item);
    // Needed on success as well: the list has taken its own copy and the local item is still ours.
    f.destruct(&item);
    return ok;
}

// The entries follow the member order of DeviceFields: the id getter, six getters, construct and
// destruct, then six setters in the order of the getters.
const DeviceFields<KelCsConfDataParserCameraType> cameraFields = {
    KelCsConfDataParserCameraTypeGetCameraId,
    KelCsConfDataParserCameraTypeGetCameraName,   KelCsConfDataParserCameraTypeGetCameraType,
    KelCsConfDataParserCameraTypeGetCameraControl, KelCsConfDataParserCameraTypeGetCameraSource,
    KelCsConfDataParserCameraTypeGetCameraStatus, KelCsConfDataParserCameraTypeGetParticipantUri,
    KelCsConfDataParserCameraTypeConstruct,       KelCsConfDataParserCameraTypeDestruct,
    KelCsConfDataParserCameraTypeSetCameraName,   KelCsConfDataParserCameraTypeSetCameraType,
    KelCsConfDataParserCameraTypeSetCameraControl, KelCsConfDataParserCameraTypeSetCameraSource,
    KelCsConfDataParserCameraTypeSetCameraStatus, KelCsConfDataParserCameraTypeSetParticipantUri};
// The same order as for cameras. Keep the setters aligned with the getters, or a value written as
// one field is read back as another.
const DeviceFields<KelCsConfDataParserRecorderType> recorderFields = {
    KelCsConfDataParserRecorderTypeGetRecorderId,
    KelCsConfDataParserRecorderTypeGetRecorderName,    KelCsConfDataParserRecorderTypeGetRecorderType,
    KelCsConfDataParserRecorderTypeGetRecorderControl, KelCsConfDataParserRecorderTypeGetRecorderSource,
    KelCsConfDataParserRecorderTypeGetRecorderStatus,  KelCsConfDataParserRecorderTypeGetParticipantUri,
    KelCsConfDataParserRecorderTypeConstruct,          KelCsConfDataParserRecorderTypeDestruct,
    KelCsConfDataParserRecorderTypeSetRecorderName,    KelCsConfDataParserRecorderTypeSetRecorderType,
    KelCsConfDataParserRecorderTypeSetRecorderControl, KelCsConfDataParserRecorderTypeSetRecorderSource,
    KelCsConfDataParserRecorderTypeSetRecorderStatus,  KelCsConfDataParserRecorderTypeSetParticipantUri};

// The router's five on-join requests, in their order.
const KelCsConfDataParserOnJoinRequestType *(*const onJoinGetters[5])(const KelCsConfDataParserRouterType *) = {
    KelCsConfDataParserRouterTypeGetVideoBlockOnJoin, KelCsConfDataParserRouterTypeGetAudioBlockOnJoin,
    KelCsConfDataParserRouterTypeGetShareBlockOnJoin, KelCsConfDataParserRouterTypeGetVideoOffOnJoin,
    KelCsConfDataParserRouterTypeGetAudioOffOnJoin};
// Must keep the order of onJoinGetters and of the arrays in the router GetInfo and Add functions,
// as one index selects from all of them: index 3 is video off in each.
KelCsConfDataParserOnJoinRequestType *(*const onJoinSetters[5])(KelCsConfDataParserRouterType *,
                                                                const KelCsConfDataParserOnJoinRequestType *) = {
    KelCsConfDataParserRouterTypeSetVideoBlockOnJoin, KelCsConfDataParserRouterTypeSetAudioBlockOnJoin,
    KelCsConfDataParserRouterTypeSetShareBlockOnJoin, KelCsConfDataParserRouterTypeSetVideoOffOnJoin,
    KelCsConfDataParserRouterTypeSetAudioOffOnJoin};

}  // namespace

// Constructs into the caller's storage and stamps the message with the version from
// KelCsConfDataGetVersion, so callers do not choose it. Null means there is no message to use.
KelCsConfDataParserMessage *KelCsConfDataMessageConstruct(KelCsConfDataParserMessage *message, KelUint messageId,
                                                          KelUint messageType) {
    if (message == nullptr) {
        return nullptr;
    }
    return KelCsConfDataParserMessageConstruct(message, KelCsConfDataGetVersion(), messageId, messageType,
                                               KelMallocAllocatorGet());
}

// Null or empty input gives null without reaching the parser. The length is passed on as given, so
// it has to match the text.
KelCsConfDataParserMessage *KelCsConfDataMessageCreateFromXml(const char *text, KelSizeT length) {
    if (text == nullptr || length == 0) {
        return nullptr;
    }
    return KelCsConfDataParserMessageCreateFromXmlWithLength(text, length, KelMallocAllocatorGet());
}

// Constructs the string itself, so pass storage that holds no live string; the contents of one
// already constructed would be overwritten without being released. After success the caller has to
// destruct it, and after null there is nothing to destruct.
KelString *KelCsConfDataMessageEncodeToXml(KelString *string, const KelCsConfDataParserMessage *message) {
    if (string == nullptr || message == nullptr) {
        return nullptr;
    }
    if (KelStringConstructDefault(string, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(), "ConfDataMessageEncodeToXml failed - StringConstructDefault failed.");
        return nullptr;
    }
    if (!KelCsConfDataParserMessageEncodeRoot(message, true, false, string)) {
        // The encoder may already have written part of the text. Destroying the string here keeps
        // the rule that a null result leaves nothing to release.
        KelStringDestruct(string);
        KEL_LOG_ERROR(KelCsConfDataGetLog(),
                      "ConfDataMessageEncodeToXml failed - ConfDataParserMessageEncodeRoot failed.");
        return nullptr;
    }
    return string;
}

const char *KelCsConfDataMessageGetVersion(const KelCsConfDataParserMessage *message) {
    return message == nullptr ? nullptr : KelCsConfDataParserMessageGetVersion(message);
}

// 0 stands for a null message, for a message without an id and for a real id of 0; a caller that
// must tell them apart cannot do it with this function.
KelUint KelCsConfDataMessageGetId(const KelCsConfDataParserMessage *message) {
    const KelUint *id = message == nullptr ? nullptr : KelCsConfDataParserMessageGetMessageId(message);
    return id == nullptr ? 0 : *id;
}

// The two fallbacks differ: a null message is reported as a notify, and a message without a type
// as "other". Check for null first if it must not be handled as a notify.
KelUint KelCsConfDataMessageGetType(const KelCsConfDataParserMessage *message) {
    if (message == nullptr) {
        return KELCSCONFDATA_MESSAGE_NOTIFY;
    }
    const KelCsConfDataParserMessageTypes *type = KelCsConfDataParserMessageGetMessageType(message);
    return type == nullptr ? static_cast<KelUint>(KELCSCONFDATA_MESSAGE_OTHER) : *type;
}

// The result says whether the sub info is present, and activate says what it holds. A message that
// asks for deactivation therefore returns true with activate false. When the result is false,
// activate is not written.
KelBool KelCsConfDataMessageSubGetActivate(const KelCsConfDataParserMessage *message, KelBool *activate) {
    const KelCsConfDataParserSubInfoType *sub =
        message == nullptr ? nullptr : KelCsConfDataParserMessageGetSubInfo(message);
    if (sub == nullptr) {
        return false;
    }
    if (activate != nullptr) {
        *activate = sub->Activate;
    }
    return true;
}

KelBool KelCsConfDataMessageSubAddActivate(KelCsConfDataParserMessage *message, KelBool activate) {
    // An existing sub info is never overwritten; a caller that wants another value needs a new
    // message.
    if (message == nullptr || KelCsConfDataParserMessageGetSubInfo(message) != nullptr) {
        return false;
    }
    KelCsConfDataParserSubInfoType sub;
    if (KelCsConfDataParserSubInfoTypeConstruct(&sub, activate ? true : false, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(),
                      "ConfDataMessageSubAddActivate failed - ConfDataParserSubInfoTypeConstruct failed.");
        return false;
    }
    // As with the tables, the message keeps its own copy, so the local sub info is destroyed
    // whether or not it was taken, and only then is the outcome logged.
    const bool set = KelCsConfDataParserMessageSetSubInfo(message, &sub) != nullptr;
    KelCsConfDataParserSubInfoTypeDestruct(&sub);
    if (!set) {
        KEL_LOG_ERROR(KelCsConfDataGetLog(),
                      "ConfDataMessageSubAddActivate failed - ConfDataParserMessageSetSubInfo failed.");
    }
    return set;
}

// These three return null for null and a pointer to 0 for a text they do not know. Test the
// pointer before reading it.
const KelUint *KelCsConfDataMessageClientTypePtr(const char *text) { return TextToNumber(text, confDataClientTypes); }
const KelUint *KelCsConfDataMessageClearancePtr(const char *text) { return TextToNumber(text, confDataClearances); }
const KelUint *KelCsConfDataMessageJobPtr(const char *text) { return TextToNumber(text, confDataJobs); }
// For example 4 gives "Control" and 5 gives "Unknown". The text is a constant and not to be freed.
const char *KelCsConfDataMessageClientTypeStr(KelUint clientType) {
    return NumberToText(clientType, confDataClientTypes);
}
const char *KelCsConfDataMessageClearanceStr(KelUint clearance) { return NumberToText(clearance, confDataClearances); }
const char *KelCsConfDataMessageJobStr(KelUint job) { return NumberToText(job, confDataJobs); }

KelUint KelCsConfDataMessageCameraListGetNumCameras(const KelVector_KelCsConfDataParserCameraType *list) {
    return CountItems(list);
}

// The outputs follow the order DeviceGetInfo expects. They are all texts apart from the info type,
// so a swap in this call would compile and go unnoticed.
KelBool KelCsConfDataMessageCameraListGetInfo(const KelVector_KelCsConfDataParserCameraType *list, KelUint index,
                                              KelUint *infoType, const char **altId, const char **cameraId,
                                              const char **cameraName, const char **cameraType,
                                              const char **cameraControl, const char **cameraSource,
                                              const char **cameraStatus, const char **participantUri) {
    return DeviceGetInfo(cameraFields, list, index, infoType, altId, cameraId, cameraName, cameraType, cameraControl,
                         cameraSource, cameraStatus, participantUri);
}

// The list gains one item or stays without it; a false result covers null arguments and failed
// storage alike, and nothing is logged for either.
KelBool KelCsConfDataMessageCameraListAdd(KelVector_KelCsConfDataParserCameraType *list, KelUint infoType,
                                          const char *altId, const char *cameraId, const char *cameraName,
                                          const char *cameraType, const char *cameraControl,
                                          const char *cameraSource, const char *cameraStatus,
                                          const char *participantUri) {
    return DeviceAdd(cameraFields, list, infoType, altId, cameraId, cameraName, cameraType, cameraControl,
                     cameraSource, cameraStatus, participantUri);
}

// The index is the position in the list at the time of the call, so look it up afresh after any
// other change to the list.
KelBool KelCsConfDataMessageCameraListRemove(KelVector_KelCsConfDataParserCameraType *list, KelUint index) {
    return RemoveItem(list, index);
}

KelUint KelCsConfDataMessageRecorderListGetNumRecorders(const KelVector_KelCsConfDataParserRecorderType *list) {
    return CountItems(list);
}

KelBool KelCsConfDataMessageRecorderListGetInfo(const KelVector_KelCsConfDataParserRecorderType *list, KelUint index,
                                                KelUint *infoType, const char **altId, const char **recorderId,
                                                const char **recorderName, const char **recorderType,
                                                const char **recorderControl, const char **recorderSource,
                                                const char **recorderStatus, const char **participantUri) {
    return DeviceGetInfo(recorderFields, list, index, infoType, altId, recorderId, recorderName, recorderType,
                         recorderControl, recorderSource, recorderStatus, participantUri);
}

// As for cameras, infoType is stored as given, without a check that it is one of the known item
// kinds.
KelBool KelCsConfDataMessageRecorderListAdd(KelVector_KelCsConfDataParserRecorderType *list, KelUint infoType,
                                            const char *altId, const char *recorderId, const char *recorderName,
                                            const char *recorderType, const char *recorderControl,
                                            const char *recorderSource, const char *recorderStatus,
                                            const char *participantUri) {
    return DeviceAdd(recorderFields, list, infoType, altId, recorderId, recorderName, recorderType, recorderControl,
                     recorderSource, recorderStatus, participantUri);
}

KelBool KelCsConfDataMessageRecorderListRemove(KelVector_KelCsConfDataParserRecorderType *list, KelUint index) {
    return RemoveItem(list, index);
}

KelUint KelCsConfDataMessageParticipantListGetNumParticipants(
    const KelVector_KelCsConfDataParserParticipantType *list) {
    return CountItems(list);
}

// Gives the enumerated fields as pointers to shared constants instead of their texts: a
// participant with clearance "Owner" yields a pointer to 1, one with an unfamiliar clearance a
// pointer to 0, and one without any a null pointer.
KelBool KelCsConfDataMessageParticipantListGetInfo(const KelVector_KelCsConfDataParserParticipantType *list,
                                                   KelUint index, KelUint *infoType, const char **altId,
                                                   const char **endpointId, const char **userId,
                                                   const KelUint **clientType, const KelUint **clearance,
                                                   const KelUint **job, const KelBool **videoBlocked,
                                                   const KelBool **audioBlocked, const KelBool **shareBlocked,
                                                   const char **participantUri) {
    // The three enumerated outputs are required along with the info type and the altId, because
    // they are written without a further check. The ids, the uri and the blocked flags are
    // optional.
    if (list == nullptr || index >= KelVectorSize(list) || infoType == nullptr || altId == nullptr ||
        clientType == nullptr || clearance == nullptr || job == nullptr) {
        return false;
    }
    const KelCsConfDataParserParticipantType *item = &list->begin[index];
    *infoType = item->InfoType;
    *altId = KelStringGetCStr(&item->AltId);
    if (endpointId != nullptr) {
        *endpointId = KelCsConfDataParserParticipantTypeGetEndpointId(item);
    }
    if (userId != nullptr) {
        *userId = KelCsConfDataParserParticipantTypeGetUserId(item);
    }
    if (participantUri != nullptr) {
        *participantUri = KelCsConfDataParserParticipantTypeGetParticipantUri(item);
    }
    *clientType = KelCsConfDataMessageClientTypePtr(KelCsConfDataParserParticipantTypeGetClientType(item));
    *clearance = KelCsConfDataMessageClearancePtr(KelCsConfDataParserParticipantTypeGetClearance(item));
    *job = KelCsConfDataMessageJobPtr(KelCsConfDataParserParticipantTypeGetJob(item));
    // The flags too are handed out as pointers, in the same form the Add function accepts. What is
    // returned belongs to the item, so copy the value if it must outlast it.
    if (videoBlocked != nullptr) {
        *videoBlocked = KelCsConfDataParserParticipantTypeGetVideoBlocked(item);
    }
    if (audioBlocked != nullptr) {
        *audioBlocked = KelCsConfDataParserParticipantTypeGetAudioBlocked(item);
    }
    if (shareBlocked != nullptr) {
        *shareBlocked = KelCsConfDataParserParticipantTypeGetShareBlocked(item);
    }
    // Only the altId decides. A participant without endpointId or userId is still valid, whereas a
    // camera or recorder also needs its second id.
    return (*altId)[0] != '\0';
}

// Takes the optional numbers and flags by pointer so that null can mean "leave unset", which 0 or
// false could not express.
KelBool KelCsConfDataMessageParticipantListAdd(KelVector_KelCsConfDataParserParticipantType *list, KelUint infoType,
                                               const char *altId, const char *endpointId, const char *userId,
                                               const KelUint *clientType, const KelUint *clearance,
                                               const KelUint *job, const KelBool *videoBlocked,
                                               const KelBool *audioBlocked, const KelBool *shareBlocked,
                                               const char *participantUri) {
    if (list == nullptr || altId == nullptr) {
        return false;
    }
    KelCsConfDataParserParticipantType item;
    if (KelCsConfDataParserParticipantTypeConstruct(&item, infoType, altId, KelMallocAllocatorGet()) == nullptr) {
        return false;
    }
    // Stops at the first failure. The endpointId and participantUri are skipped when empty, but an
    // empty userId is set. Numbers are stored as texts: client type 2 becomes "Recorder", while 9
    // becomes "Unknown" and is later read as 0. Flags are reduced to true or false before they are
    // stored.
    bool ok =
        (!MessageTextGiven(endpointId) || KelCsConfDataParserParticipantTypeSetEndpointId(&item, endpointId) != nullptr) &&
        (!MessageTextGiven(participantUri) ||
         KelCsConfDataParserParticipantTypeSetParticipantUri(&item, participantUri) != nullptr) &&
        (userId == nullptr || KelCsConfDataParserParticipantTypeSetUserId(&item, userId) != nullptr) &&
        (clientType == nullptr || KelCsConfDataParserParticipantTypeSetClientType(
                                      &item, KelCsConfDataMessageClientTypeStr(*clientType)) != nullptr) &&
        (clearance == nullptr || KelCsConfDataParserParticipantTypeSetClearance(
                                     &item, KelCsConfDataMessageClearanceStr(*clearance)) != nullptr) &&
        (job == nullptr ||
         KelCsConfDataParserParticipantTypeSetJob(&item, KelCsConfDataMessageJobStr(*job)) != nullptr) &&
        (videoBlocked == nullptr ||
         KelCsConfDataParserParticipantTypeSetVideoBlocked(&item, *videoBlocked ? true : false) != nullptr) &&
        (audioBlocked == nullptr ||
         KelCsConfDataParserParticipantTypeSetAudioBlocked(&item, *audioBlocked ? true : false) != nullptr) &&
        (shareBlocked == nullptr ||
         KelCsConfDataParserParticipantTypeSetShareBlocked(&item, *shareBlocked ? true : false) != nullptr);
    // The append comes last and only for a complete item, and the local item is destroyed in
    // either case.
    ok = ok && AppendItem(list, &item);
    KelCsConfDataParserParticipantTypeDestruct(&item);
    return ok;
}

KelBool KelCsConfDataMessageParticipantListRemove(KelVector_KelCsConfDataParserParticipantType *list, KelUint index) {
    return RemoveItem(list, index);
}

KelUint KelCsConfDataMessageRouterListGetNumRouters(const KelVector_KelCsConfDataParserRouterType *list) {
    return CountItems(list);
}

// Each on-join request gives a pair of pointers, the indication and its age. Both are null when
// the router carries no such request, so a null indication means "not asked", not 0.
KelBool KelCsConfDataMessageRouterListGetInfo(
    const KelVector_KelCsConfDataParserRouterType *list, KelUint index, KelUint *infoType, const char **routerId,
    const KelUint **videoBlockIndication, const KelInt64 **videoBlockAge, const KelUint **audioBlockIndication,
    const KelInt64 **audioBlockAge, const KelUint **shareBlockIndication, const KelInt64 **shareBlockAge,
    const KelUint **videoOffIndication, const KelInt64 **videoOffAge, const KelUint **audioOffIndication,
    const KelInt64 **audioOffAge) {
    if (list == nullptr || index >= KelVectorSize(list) || infoType == nullptr || routerId == nullptr) {
        return false;
    }
    const KelCsConfDataParserRouterType *item = &list->begin[index];
    *infoType = item->InfoType;
    *routerId = KelStringGetCStr(&item->RouterId);
    // Gathers the caller's ten outputs into two arrays in the order of onJoinGetters, so that one
    // loop serves all five requests.
    const KelUint **const indications[5] = {videoBlockIndication, audioBlockIndication, shareBlockIndication,
                                            videoOffIndication, audioOffIndication};
    const KelInt64 **const ages[5] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    for (int i = 0; i < 5; ++i) {
        const KelCsConfDataParserOnJoinRequestType *request = onJoinGetters[i](item);
        // Each half of a pair can be left out on its own. The addresses point into the request
        // held by the router item, so they go stale with it.
        if (indications[i] != nullptr) {
            *indications[i] = request == nullptr ? nullptr : &request->Indication;
        }
        if (ages[i] != nullptr) {
            *ages[i] = request == nullptr ? nullptr : &request->Age;
        }
    }
    // As in the other GetInfo functions, the outputs are already written when an empty routerId
    // makes the result false.
    return (*routerId)[0] != '\0';
}

// Adds a request for each indication given and appends the router once all of them are in place. A
// router without any request is a valid item.
KelBool KelCsConfDataMessageRouterListAdd(
    KelVector_KelCsConfDataParserRouterType *list, KelUint infoType, const char *routerId,
    const KelUint *videoBlockIndication, const KelInt64 *videoBlockAge, const KelUint *audioBlockIndication,
    const KelInt64 *audioBlockAge, const KelUint *shareBlockIndication, const KelInt64 *shareBlockAge,
    const KelUint *videoOffIndication, const KelInt64 *videoOffAge, const KelUint *audioOffIndication,
    const KelInt64 *audioOffAge) {
    if (list == nullptr || routerId == nullptr) {
        return false;
    }
    KelCsConfDataParserRouterType item;
    if (KelCsConfDataParserRouterTypeConstruct(&item, infoType, routerId, KelMallocAllocatorGet()) == nullptr) {
        return false;
    }
    const KelUint *const indications[5] = {videoBlockIndication, audioBlockIndication, shareBlockIndication,
                                           videoOffIndication, audioOffIndication};
    const KelInt64 *const ages[5] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
        // The indication decides whether there is a request at all; an age passed without one is
        // ignored.
        if (indications[i] == nullptr) {
            continue;
        }
        KelCsConfDataParserOnJoinRequestType request;
        // A missing age is stored as 0. An indication of 1 with a null age therefore reads back as
        // 1 and 0, and the reader cannot see that the age was not given.
        if (KelCsConfDataParserOnJoinRequestTypeConstruct(&request, *indications[i],
                                                          ages[i] == nullptr ? 0 : *ages[i],
                                                          KelMallocAllocatorGet()) == nullptr) {
            // The request was not constructed, so leave before the destruct below can touch it.
            // The router item itself is still destroyed after the loop.
            ok = false;
            break;
        }
        // The router keeps its own copy, so the local request ends with each round. A failed
        // setter also passes through the destruct, and the loop condition then stops the next
        // round.
        ok = onJoinSetters[i](&item, &request) != nullptr;
        KelCsConfDataParserOnJoinRequestTypeDestruct(&request);
    }
    ok = ok && AppendItem(list, &item);
    KelCsConfDataParserRouterTypeDestruct(&item);
    return ok;
}

KelBool KelCsConfDataMessageRouterListRemove(KelVector_KelCsConfDataParserRouterType *list, KelUint index) {
    return RemoveItem(list, index);
}

// The full flag is as the sender set it: it tells whether the table was marked as a complete
// picture or as a set of changes, and is not worked out from the items.
KelBool KelCsConfDataMessageHasCameraTable(const KelCsConfDataParserMessage *message, KelBool *full) {
    return HasTable(cameraKind, message, full);
}
KelBool KelCsConfDataMessageHasRecorderTable(const KelCsConfDataParserMessage *message, KelBool *full) {
    return HasTable(recorderKind, message, full);
}
KelBool KelCsConfDataMessageHasParticipantTable(const KelCsConfDataParserMessage *message, KelBool *full) {
    return HasTable(participantKind, message, full);
}
KelBool KelCsConfDataMessageHasRouterTable(const KelCsConfDataParserMessage *message, KelBool *full) {
    return HasTable(routerKind, message, full);
}

// Fails for a message without a camera table and logs that as an error; it does not create an
// empty table.
KelBool KelCsConfDataMessageGetCameraTable(KelCsConfDataParserMessage *message,
                                           KelVector_KelCsConfDataParserCameraType **list) {
    return GetTable(cameraKind, message, list, &KelCsConfDataParserCameraListType::Cameras);
}
KelBool KelCsConfDataMessageGetRecorderTable(KelCsConfDataParserMessage *message,
                                             KelVector_KelCsConfDataParserRecorderType **list) {
    return GetTable(recorderKind, message, list, &KelCsConfDataParserRecorderListType::Recorders);
}
KelBool KelCsConfDataMessageGetParticipantTable(KelCsConfDataParserMessage *message,
                                                KelVector_KelCsConfDataParserParticipantType **list) {
    return GetTable(participantKind, message, list, &KelCsConfDataParserParticipantListType::Participants);
}
KelBool KelCsConfDataMessageGetRouterTable(KelCsConfDataParserMessage *message,
                                           KelVector_KelCsConfDataParserRouterType **list) {
    return GetTable(routerKind, message, list, &KelCsConfDataParserRouterListType::Routers);
}

// The list is only read and stays with the caller, who still has to destroy it. An empty list is
// accepted, which is how a full table without cameras is sent.
KelBool KelCsConfDataMessageAddCameraTable(KelCsConfDataParserMessage *message, KelBool full,
                                           const KelVector_KelCsConfDataParserCameraType *list) {
    return AddTable(cameraKind, message, full, list);
}
KelBool KelCsConfDataMessageAddRecorderTable(KelCsConfDataParserMessage *message, KelBool full,
                                             const KelVector_KelCsConfDataParserRecorderType *list) {
    return AddTable(recorderKind, message, full, list);
}
KelBool KelCsConfDataMessageAddParticipantTable(KelCsConfDataParserMessage *message, KelBool full,
                                                const KelVector_KelCsConfDataParserParticipantType *list) {
    return AddTable(participantKind, message, full, list);
}
// Items must be in the list before this call: the message gets a copy, and routers appended to the
// caller's list later do not reach it. To change the table afterwards, get the message's own list
// with KelCsConfDataMessageGetRouterTable.
KelBool KelCsConfDataMessageAddRouterTable(KelCsConfDataParserMessage *message, KelBool full,
                                           const KelVector_KelCsConfDataParserRouterType *list) {
    return AddTable(routerKind, message, full, list);
}
