#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsg.h"

#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"
#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

constexpr const char confMsgVersion[] = "1.0.2";

constexpr KelInitTableEntry confMsgInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
};
constexpr KelSizeT confMsgInitTableSize = sizeof(confMsgInitTable) / sizeof(confMsgInitTable[0]);

KelInt confMsgInitCount = 0;
KelInt confMsgLog = -1;
KelString confMsgVersionStr = {nullptr, nullptr, 0, 0};
KelUint confMsgVersionNums[4] = {0, 0, 0, 0};

void SetIfGiven(KelUint *out, KelUint value) {
    if (out != nullptr) {
        *out = value;
    }
}

// Wraps a finished command in the choice and the choice in the message; the
// command record is destructed here whatever happens. null after logging
// "<name> failed - <choiceStep> failed.".
template <typename T>
KelCsConfMsgParserMessage *WrapCommand(KelCsConfMsgParserMessage *message, KelUint messageId, T *command,
                                       KelCsConfMsgParserMsg *(*construct)(KelCsConfMsgParserMsg *, const T *,
                                                                           KelAllocator *),
                                       void (*destruct)(T *), const char *name, const char *choiceStep) {
    KelCsConfMsgParserMsg choice;
    const bool chosen = construct(&choice, command, KelMallocAllocatorGet()) != nullptr;
    destruct(command);
    if (!chosen) {
        KelCsConfMsgParserMsgDestruct(&choice);
        KEL_LOG_ERROR(confMsgLog, "%s failed - %s failed.", name, choiceStep);
        return nullptr;
    }
    KelCsConfMsgParserMessage *built =
        KelCsConfMsgParserMessageConstructWithString_(message, &confMsgVersionStr, messageId, &choice,
                                                      KelMallocAllocatorGet());
    KelCsConfMsgParserMsgDestruct(&choice);
    if (built == nullptr) {
        KEL_LOG_ERROR(confMsgLog, "%s failed - ParserMessageConstruct failed.", name);
    }
    return built;
}

KelCsConfMsgParserMessage *WrapCamera(KelCsConfMsgParserMessage *message, KelUint messageId,
                                      KelCsConfMsgParserCameraMsgType *camera, const char *name) {
    return WrapCommand(message, messageId, camera, KelCsConfMsgParserMsgConstructCamera,
                       KelCsConfMsgParserCameraMsgTypeDestruct, name, "ParserMsgConstructCamera");
}

// The camera command record with CameraId and the command; false after
// logging "<name> failed - ...".
bool ConstructCameraRecord(KelCsConfMsgParserCameraMsgType *camera, const KelString *cameraId, KelUint command,
                           const char *name) {
    if (KelCsConfMsgParserCameraMsgTypeConstructWithString_(camera, cameraId, command, KelMallocAllocatorGet()) ==
        nullptr) {
        KEL_LOG_ERROR(confMsgLog, "%s failed - ParserCameraMsgTypeConstructWithString_ failed.", name);
        return false;
    }
    return true;
}

// A camera command with CameraId and the command only.
KelCsConfMsgParserMessage *ConstructCameraPlain(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                const KelString *cameraId, KelUint command, const char *name) {
    if (message == nullptr || cameraId == nullptr) {
        return nullptr;
    }
    KelCsConfMsgParserCameraMsgType camera;
    if (!ConstructCameraRecord(&camera, cameraId, command, name)) {
        return nullptr;
    }
    return WrapCamera(message, messageId, &camera, name);
}

// The four camera commands that carry a source or preset number as Val.
KelCsConfMsgParserMessage *ConstructCameraSlot(KelCsConfMsgParserMessage *message, KelUint messageId,
                                               const KelString *cameraId, KelUint command, KelUint slot,
                                               const char *name) {
    if (message == nullptr || cameraId == nullptr || slot > kelCsConfMsgMaxSlot) {
        return nullptr;
    }
    KelCsConfMsgParserCameraMsgType camera;
    if (!ConstructCameraRecord(&camera, cameraId, command, name)) {
        return nullptr;
    }
    if (KelCsConfMsgParserCameraMsgTypeSetVal(&camera, slot) == nullptr) {
        KelCsConfMsgParserCameraMsgTypeDestruct(&camera);
        KEL_LOG_ERROR(confMsgLog, "%s failed - ParserCameraMsgTypeSetVal failed.", name);
        return nullptr;
    }
    return WrapCamera(message, messageId, &camera, name);
}

const KelCsConfMsgParserMsg *ChoiceOf(const KelCsConfMsgParserMessage *message) {
    return message == nullptr ? nullptr : KelCsConfMsgParserMessageGetMsg(message);
}

// The camera command of a message, when it is one with that command.
const KelCsConfMsgParserCameraMsgType *CameraWithCommand(const KelCsConfMsgParserMessage *message, KelUint command) {
    const KelCsConfMsgParserCameraMsgType *camera = KelCsConfMsgParserMsgGetCamera(ChoiceOf(message));
    if (camera == nullptr || camera->Command != command) {
        return nullptr;
    }
    return camera;
}

KelBool GetCameraSlot(const KelCsConfMsgParserMessage *message, KelUint *slot, KelUint command,
                      const char *failure) {
    if (slot == nullptr) {
        return false;
    }
    const KelCsConfMsgParserCameraMsgType *camera = CameraWithCommand(message, command);
    if (camera == nullptr) {
        return false;
    }
    const KelUint *val = KelCsConfMsgParserCameraMsgTypeGetVal(camera);
    if (val == nullptr || *val > kelCsConfMsgMaxSlot) {
        KEL_LOG_ERROR(confMsgLog, "%s", failure);
        return false;
    }
    *slot = *val;
    return true;
}

// Stream values outside the schema's list are what a missing (or unknown)
// Stream element reads as.
bool StreamKnown(KelUint stream) { return stream <= KELCSCONFMSG_STREAM_AUDIO; }

// The two stream commands (BlockMedia, MediaOff) differ only in their
// parser record, the name of their flag and their log texts.
template <typename T>
struct StreamCommandRow {
    T *(*construct)(T *, KelCsConfMsgParserStreamType, KelBool, KelAllocator *);
    KelBool *(*setBroadcast)(T *, KelBool);
    const KelBool *(*getBroadcast)(const T *);
    const T *(*get)(const KelCsConfMsgParserMsg *);
    KelCsConfMsgParserMsg *(*choose)(KelCsConfMsgParserMsg *, const T *, KelAllocator *);
    void (*destruct)(T *);
    KelBool T::*flag;
    const char *constructName;
    const char *constructStep;
    const char *choiceStep;
    const char *getFailure;
};

const StreamCommandRow<KelCsConfMsgParserBlockMediaType> blockMediaRow = {
    KelCsConfMsgParserBlockMediaTypeConstruct, KelCsConfMsgParserBlockMediaTypeSetBroadcast,
    KelCsConfMsgParserBlockMediaTypeGetBroadcast, KelCsConfMsgParserMsgGetBlockMedia,
    KelCsConfMsgParserMsgConstructBlockMedia, KelCsConfMsgParserBlockMediaTypeDestruct,
    &KelCsConfMsgParserBlockMediaType::Block, "ConfMsgConstructBlockMedia", "ParserBlockMediaTypeConstruct",
    "ParserMsgConstructBlockMedia", "ConfMsgGetBlockMedia failed - required stream parameter missing."};

const StreamCommandRow<KelCsConfMsgParserMediaOffType> mediaOffRow = {
    KelCsConfMsgParserMediaOffTypeConstruct, KelCsConfMsgParserMediaOffTypeSetBroadcast,
    KelCsConfMsgParserMediaOffTypeGetBroadcast, KelCsConfMsgParserMsgGetMediaOff,
    KelCsConfMsgParserMsgConstructMediaOff, KelCsConfMsgParserMediaOffTypeDestruct,
    &KelCsConfMsgParserMediaOffType::Off, "ConfMsgConstructMediaOff", "ParserMediaOffTypeConstruct",
    "ParserMsgConstructMediaOff", "GetMediaOff failed - required stream parameter missing."};

template <typename T>
KelCsConfMsgParserMessage *ConstructStreamCommand(const StreamCommandRow<T> &row, KelCsConfMsgParserMessage *message,
                                                  KelUint messageId, KelUint stream, KelBool flag,
                                                  KelBool broadcast) {
    if (message == nullptr) {
        return nullptr;
    }
    T command;
    if (row.construct(&command, stream, flag ? true : false, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_ERROR(confMsgLog, "%s failed - %s failed.", row.constructName, row.constructStep);
        return nullptr;
    }
    if (broadcast) {
        row.setBroadcast(&command, true);
    }
    return WrapCommand(message, messageId, &command, row.choose, row.destruct, row.constructName, row.choiceStep);
}

template <typename T>
KelBool GetStreamCommand(const StreamCommandRow<T> &row, const KelCsConfMsgParserMessage *message, KelUint *stream,
                         KelBool *flag, KelBool *broadcast) {
    const T *command = row.get(ChoiceOf(message));
    if (command == nullptr || stream == nullptr || flag == nullptr || broadcast == nullptr) {
        return false;
    }
    if (!StreamKnown(command->Stream)) {
        KEL_LOG_ERROR(confMsgLog, "%s", row.getFailure);
        return false;
    }
    *stream = command->Stream;
    *flag = command->*row.flag;
    const KelBool *all = row.getBroadcast(command);
    *broadcast = all != nullptr && *all;
    return true;
}

}  // namespace

KelBool KelCsConfMsgInitialize(void) {
    if (!KelInitTableInitializeEx(confMsgInitTable, confMsgInitTableSize, &confMsgInitCount)) {
        return false;
    }
    if (confMsgInitCount != 1) {
        return true;
    }
    confMsgLog = KelLogRegisterCategory("KelCsConfMsg", "Conference Message");
    if (KelStringConstructCStr(&confMsgVersionStr, confMsgVersion, KelMallocAllocatorGet()) == nullptr) {
        KelInitTableUninitializeEx(confMsgInitTable, confMsgInitTableSize, &confMsgInitCount);
        return false;
    }
    if (!KelCsConfMsgVersionStrToNums(confMsgVersion, &confMsgVersionNums[0], &confMsgVersionNums[1],
                                      &confMsgVersionNums[2], &confMsgVersionNums[3])) {
        KelStringDestruct(&confMsgVersionStr);
        KelInitTableUninitializeEx(confMsgInitTable, confMsgInitTableSize, &confMsgInitCount);
        return false;
    }
    return true;
}

void KelCsConfMsgUninitialize(void) {
    if (confMsgInitCount == 1) {
        KelStringDestruct(&confMsgVersionStr);
        confMsgVersionStr = {nullptr, nullptr, 0, 0};
    }
    KelInitTableUninitializeEx(confMsgInitTable, confMsgInitTableSize, &confMsgInitCount);
}

KelInt KelCsConfMsgGetLog(void) { return confMsgLog; }

const char *KelCsConfMsgGetVersion(void) { return confMsgVersion; }

const KelString *KelCsConfMsgGetVersionStr(void) { return &confMsgVersionStr; }

void KelCsConfMsgGetVersionNums(KelUint *major, KelUint *minor, KelUint *third, KelUint *fourth) {
    SetIfGiven(major, confMsgVersionNums[0]);
    SetIfGiven(minor, confMsgVersionNums[1]);
    SetIfGiven(third, confMsgVersionNums[2]);
    SetIfGiven(fourth, confMsgVersionNums[3]);
}

KelBool KelCsConfMsgVersionStrToNums(const char *version, KelUint *major, KelUint *minor, KelUint *third,
                                     KelUint *fourth) {
    // The same dotted-number rule as the conference-data version.
    return KelCsConfDataVersionStrToNums(version, major, minor, third, fourth);
}

KelBool KelCsConfMsgVersionCheck(const char *version) {
    KelUint major = 0;
    KelUint minor = 0;
    return KelCsConfMsgVersionStrToNums(version, &major, &minor, nullptr, nullptr) &&
           major == confMsgVersionNums[0] && minor == confMsgVersionNums[1];
}

KelCsConfMsgParserMessage *KelCsConfMsgCreateFromXml(const char *text, KelSizeT length) {
    if (text == nullptr || length == 0) {
        return nullptr;
    }
    return KelCsConfMsgParserMessageCreateFromXmlWithLength(text, length, KelMallocAllocatorGet());
}

KelString *KelCsConfMsgEncodeToXml(KelString *out, const KelCsConfMsgParserMessage *message) {
    if (out == nullptr || message == nullptr) {
        return nullptr;
    }
    if (KelStringConstructDefault(out, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgMessageEncodeToXml failed - StringConstructDefault failed.");
        return nullptr;
    }
    if (!KelCsConfMsgParserMessageEncodeRoot(message, true, false, out)) {
        KelStringDestruct(out);
        KEL_LOG_ERROR(confMsgLog, "ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed.");
        return nullptr;
    }
    return out;
}

const KelString *KelCsConfMsgGetMessageVersion(const KelCsConfMsgParserMessage *message) {
    return message == nullptr ? nullptr : KelCsConfMsgParserMessageGetVersionWithString_(message);
}

KelUint KelCsConfMsgGetId(const KelCsConfMsgParserMessage *message) {
    const KelUint *id = message == nullptr ? nullptr : KelCsConfMsgParserMessageGetMessageId(message);
    return id == nullptr ? 0 : *id;
}

KelUint KelCsConfMsgGetType(const KelCsConfMsgParserMessage *message) {
    const KelCsConfMsgParserMsg *choice = ChoiceOf(message);
    return choice == nullptr ? static_cast<KelUint>(KELCSCONFMSG_TYPE_UNKNOWN)
                             : static_cast<KelUint>(KelCsConfMsgParserMsgGetSelector(choice));
}

const char *KelCsConfMsgGetTypeStr(KelUint type) {
    switch (type) {
        case KELCSCONFMSG_TYPE_CAMERA:
            return "Camera";
        case KELCSCONFMSG_TYPE_VISCA:
            return "Visca";
        case KELCSCONFMSG_TYPE_TEXT:
            return "Text";
        case KELCSCONFMSG_TYPE_BLOCKMEDIA:
            return "BlockMedia";
        case KELCSCONFMSG_TYPE_MEDIAOFF:
            return "MediaOff";
        case KELCSCONFMSG_TYPE_OTHER:
            return "Other";
        default:
            return "Unknown";
    }
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraStart(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                            const KelString *cameraId, const KelUint *pan,
                                                            const KelUint *tilt, const KelUint *zoom,
                                                            const KelUint *focus, KelUint timeout) {
    static constexpr const char name[] = "ConfMsgConstructCameraStart";
    if (message == nullptr || cameraId == nullptr || timeout > kelCsConfMsgMaxTimeout) {
        return nullptr;
    }
    KelCsConfMsgParserCameraMsgType camera;
    if (!ConstructCameraRecord(&camera, cameraId, KELCSCONFMSG_CAMERA_START, name)) {
        return nullptr;
    }
    const char *failedStep = nullptr;
    if (KelCsConfMsgParserCameraMsgTypeSetTimeout(&camera, timeout == 0 ? kelCsConfMsgMaxTimeout : timeout) ==
        nullptr) {
        failedStep = "ParserCameraMsgTypeSetTimeout failed";
    } else if (pan != nullptr && KelCsConfMsgParserCameraMsgTypeSetPan(&camera, *pan) == nullptr) {
        failedStep = "ParserCameraMsgTypeSetPan failed";
    } else if (tilt != nullptr && KelCsConfMsgParserCameraMsgTypeSetTilt(&camera, *tilt) == nullptr) {
        failedStep = "ParserCameraMsgTypeSetTilt failed";
    } else if (zoom != nullptr && KelCsConfMsgParserCameraMsgTypeSetZoom(&camera, *zoom) == nullptr) {
        failedStep = "ParserCameraMsgTypeSetZoom failed";
    } else if (focus != nullptr && KelCsConfMsgParserCameraMsgTypeSetFocus(&camera, *focus) == nullptr) {
        failedStep = "ParserCameraMsgTypeSetFocus failed";
    } else if (pan == nullptr && tilt == nullptr && zoom == nullptr && focus == nullptr) {
        failedStep = "No parameters set";
    }
    if (failedStep != nullptr) {
        KelCsConfMsgParserCameraMsgTypeDestruct(&camera);
        KEL_LOG_ERROR(confMsgLog, "%s failed - %s.", name, failedStep);
        return nullptr;
    }
    return WrapCamera(message, messageId, &camera, name);
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraContinue(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                               const KelString *cameraId) {
    return ConstructCameraPlain(message, messageId, cameraId, KELCSCONFMSG_CAMERA_CONTINUE,
                                "ConfMsgConstructCameraContinue");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraStop(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                           const KelString *cameraId) {
    return ConstructCameraPlain(message, messageId, cameraId, KELCSCONFMSG_CAMERA_STOP, "ConfMsgConstructCameraStop");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraSelectSource(KelCsConfMsgParserMessage *message,
                                                                   KelUint messageId, const KelString *cameraId,
                                                                   KelUint source) {
    return ConstructCameraSlot(message, messageId, cameraId, KELCSCONFMSG_CAMERA_SELECTSOURCE, source,
                               "ConfMsgConstructCameraSelectSource");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraSourceSwitched(KelCsConfMsgParserMessage *message,
                                                                     KelUint messageId, const KelString *cameraId,
                                                                     KelUint source) {
    return ConstructCameraSlot(message, messageId, cameraId, KELCSCONFMSG_CAMERA_SOURCESWITCHED, source,
                               "ConfMsgConstructCameraSourceSwitched");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraStorePreset(KelCsConfMsgParserMessage *message,
                                                                  KelUint messageId, const KelString *cameraId,
                                                                  KelUint preset) {
    return ConstructCameraSlot(message, messageId, cameraId, KELCSCONFMSG_CAMERA_STOREPRESET, preset,
                               "ConfMsgConstructCameraStorePreset");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraActivatePreset(KelCsConfMsgParserMessage *message,
                                                                     KelUint messageId, const KelString *cameraId,
                                                                     KelUint preset) {
    return ConstructCameraSlot(message, messageId, cameraId, KELCSCONFMSG_CAMERA_ACTIVATEPRESET, preset,
                               "ConfMsgConstructCameraActivatePreset");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructVisca(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                      const KelString *cameraId, KelUint type,
                                                      const KelDataBuffer *data) {
    if (message == nullptr || cameraId == nullptr || data == nullptr) {
        return nullptr;
    }
    KelCsConfMsgParserViscaMsgType visca;
    if (KelCsConfMsgParserViscaMsgTypeConstructWithString_(&visca, cameraId, type, data, KelMallocAllocatorGet()) ==
        nullptr) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgConstructVisca failed - ParserViscaMsgTypeConstruct failed.");
        return nullptr;
    }
    return WrapCommand(message, messageId, &visca, KelCsConfMsgParserMsgConstructVisca,
                       KelCsConfMsgParserViscaMsgTypeDestruct, "ConfMsgConstructVisca", "ParserMsgConstructVisca");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructText(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                     const KelString *text, KelBool broadcast) {
    if (message == nullptr || text == nullptr) {
        return nullptr;
    }
    KelCsConfMsgParserTextMsgType chat;
    if (KelCsConfMsgParserTextMsgTypeConstructWithString_(&chat, text, KelMallocAllocatorGet()) == nullptr) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgConstructText failed - ParserTextMsgTypeConstructWithString_ failed.");
        return nullptr;
    }
    if (broadcast) {
        KelCsConfMsgParserTextMsgTypeSetBroadcast(&chat, true);
    }
    return WrapCommand(message, messageId, &chat, KelCsConfMsgParserMsgConstructTextMsg,
                       KelCsConfMsgParserTextMsgTypeDestruct, "ConfMsgConstructText", "ParserMsgConstructTextMsg");
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructBlockMedia(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                           KelUint stream, KelBool block, KelBool broadcast) {
    return ConstructStreamCommand(blockMediaRow, message, messageId, stream, block, broadcast);
}

KelCsConfMsgParserMessage *KelCsConfMsgConstructMediaOff(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                         KelUint stream, KelBool off, KelBool broadcast) {
    if (message != nullptr && stream == KELCSCONFMSG_STREAM_SHARE) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgConstructMediaOff failed - Share stream type not allwoed.");
        return nullptr;
    }
    return ConstructStreamCommand(mediaOffRow, message, messageId, stream, off, broadcast);
}

KelBool KelCsConfMsgGetCameraId(const KelCsConfMsgParserMessage *message, const KelString **cameraId) {
    const KelCsConfMsgParserCameraMsgType *camera = KelCsConfMsgParserMsgGetCamera(ChoiceOf(message));
    if (camera == nullptr || cameraId == nullptr) {
        return false;
    }
    *cameraId = KelCsConfMsgParserCameraMsgTypeGetCameraIdWithString_(camera);
    return true;
}

KelBool KelCsConfMsgGetCameraType(const KelCsConfMsgParserMessage *message, KelUint *command) {
    const KelCsConfMsgParserCameraMsgType *camera = KelCsConfMsgParserMsgGetCamera(ChoiceOf(message));
    if (camera == nullptr || command == nullptr) {
        return false;
    }
    *command = camera->Command;
    return true;
}

KelBool KelCsConfMsgGetCameraStart(const KelCsConfMsgParserMessage *message, const KelUint **pan,
                                   const KelUint **tilt, const KelUint **zoom, const KelUint **focus,
                                   KelUint *timeout) {
    if (pan == nullptr || tilt == nullptr || zoom == nullptr || focus == nullptr || timeout == nullptr) {
        return false;
    }
    const KelCsConfMsgParserCameraMsgType *camera = CameraWithCommand(message, KELCSCONFMSG_CAMERA_START);
    if (camera == nullptr) {
        return false;
    }
    const KelUint *limit = KelCsConfMsgParserCameraMsgTypeGetTimeout(camera);
    if (limit == nullptr || *limit == 0 || *limit > kelCsConfMsgMaxTimeout) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgGetCameraStart failed - timeout parameter missing or out of range.");
        return false;
    }
    *timeout = *limit;
    *pan = KelCsConfMsgParserCameraMsgTypeGetPan(camera);
    *tilt = KelCsConfMsgParserCameraMsgTypeGetTilt(camera);
    *zoom = KelCsConfMsgParserCameraMsgTypeGetZoom(camera);
    *focus = KelCsConfMsgParserCameraMsgTypeGetFocus(camera);
    if (*pan == nullptr && *tilt == nullptr && *zoom == nullptr && *focus == nullptr) {
        KEL_LOG_ERROR(confMsgLog,
                      "ConfMsgGetCameraStart failed - message did not contain at least one directional parameter.");
        return false;
    }
    return true;
}

KelBool KelCsConfMsgGetCameraSelectSource(const KelCsConfMsgParserMessage *message, KelUint *source) {
    return GetCameraSlot(message, source, KELCSCONFMSG_CAMERA_SELECTSOURCE,
                         "ConfMsgGetCameraSelectSource failed - source number parameter missing or out of range.");
}

KelBool KelCsConfMsgGetCameraSourceSwitched(const KelCsConfMsgParserMessage *message, KelUint *source) {
    return GetCameraSlot(message, source, KELCSCONFMSG_CAMERA_SOURCESWITCHED,
                         "ConfMsgGetSourceSwitched failed - source number parameter missing or out of range.");
}

KelBool KelCsConfMsgGetCameraStorePreset(const KelCsConfMsgParserMessage *message, KelUint *preset) {
    return GetCameraSlot(message, preset, KELCSCONFMSG_CAMERA_STOREPRESET,
                         "ConfMsgGetStorePreset failed - preset number parameter missing or out of range.");
}

KelBool KelCsConfMsgGetCameraActivatePreset(const KelCsConfMsgParserMessage *message, KelUint *preset) {
    return GetCameraSlot(message, preset, KELCSCONFMSG_CAMERA_ACTIVATEPRESET,
                         "ConfMsgGetActivatePreset failed - preset number parameter missing or out of range.");
}

KelBool KelCsConfMsgGetVisca(const KelCsConfMsgParserMessage *message, const KelString **cameraId, KelUint *type,
                             const KelDataBuffer **data) {
    const KelCsConfMsgParserViscaMsgType *visca = KelCsConfMsgParserMsgGetVisca(ChoiceOf(message));
    if (visca == nullptr || cameraId == nullptr || type == nullptr || data == nullptr) {
        return false;
    }
    // A required element the peer left off keeps its empty start value: an
    // unlisted message type, an empty camera id, no bytes.
    if (visca->MsgType > KELCSCONFMSG_VISCA_CUSTOM) {
        return false;
    }
    *type = visca->MsgType;
    *cameraId = KelCsConfMsgParserViscaMsgTypeGetCameraIdWithString_(visca);
    *data = KelCsConfMsgParserViscaMsgTypeGetMsg(visca);
    if ((*cameraId)->length == 0 || (*data)->length == 0) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgGetVisca failed - required parameter missing.");
        return false;
    }
    return true;
}

KelBool KelCsConfMsgGetText(const KelCsConfMsgParserMessage *message, const KelString **text, KelBool *broadcast) {
    const KelCsConfMsgParserTextMsgType *chat = KelCsConfMsgParserMsgGetTextMsg(ChoiceOf(message));
    if (chat == nullptr || text == nullptr || broadcast == nullptr) {
        return false;
    }
    *text = KelCsConfMsgParserTextMsgTypeGetTextWithString_(chat);
    if ((*text)->length == 0) {
        KEL_LOG_ERROR(confMsgLog, "ConfMsgGetText failed - required parameter missing.");
        return false;
    }
    const KelBool *all = KelCsConfMsgParserTextMsgTypeGetBroadcast(chat);
    *broadcast = all != nullptr && *all;
    return true;
}

KelBool KelCsConfMsgGetBlockMedia(const KelCsConfMsgParserMessage *message, KelUint *stream, KelBool *block,
                                  KelBool *broadcast) {
    return GetStreamCommand(blockMediaRow, message, stream, block, broadcast);
}

KelBool KelCsConfMsgGetMediaOff(const KelCsConfMsgParserMessage *message, KelUint *stream, KelBool *off,
                                KelBool *broadcast) {
    return GetStreamCommand(mediaOffRow, message, stream, off, broadcast);
}
