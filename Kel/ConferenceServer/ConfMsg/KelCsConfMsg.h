// Conference messages: the commands participants send each other as
// conference generic data "ConfMsg" (far-end camera control, VISCA
// pass-through, chat text, block-media, media-off). One constructor per
// command fills a whole message (version "1.0.2", the caller's message
// number, malloc allocator) in caller storage; one reader per command checks
// a received message and hands out its values. Readers return false, without
// a log line, for a message of another kind or command; their log lines mark
// a message of the right kind whose values are missing or out of range.
#ifndef KEL_CONFERENCESERVER_CONFMSG_KELCSCONFMSG_H
#define KEL_CONFERENCESERVER_CONFMSG_KELCSCONFMSG_H

#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsgParser.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// The kind of a message: its choice's selector.
enum : KelUint {
    KELCSCONFMSG_TYPE_UNKNOWN = 0,
    KELCSCONFMSG_TYPE_CAMERA = 1,
    KELCSCONFMSG_TYPE_VISCA = 2,
    KELCSCONFMSG_TYPE_TEXT = 3,
    KELCSCONFMSG_TYPE_BLOCKMEDIA = 4,
    KELCSCONFMSG_TYPE_MEDIAOFF = 5,
    KELCSCONFMSG_TYPE_OTHER = 6,
};

// Enumeration values of the schema used by the constructors and readers.
enum : KelUint {
    KELCSCONFMSG_CAMERA_START = 0,
    KELCSCONFMSG_CAMERA_STOP = 1,
    KELCSCONFMSG_CAMERA_CUSTOM = 2,
    KELCSCONFMSG_CAMERA_STOREPRESET = 3,
    KELCSCONFMSG_CAMERA_ACTIVATEPRESET = 4,
    KELCSCONFMSG_CAMERA_CONTINUE = 5,
    KELCSCONFMSG_CAMERA_SOURCESWITCHED = 6,
    KELCSCONFMSG_CAMERA_SELECTSOURCE = 7,
};
enum : KelUint { KELCSCONFMSG_VISCA_RESPONSE = 0, KELCSCONFMSG_VISCA_COMMAND = 1, KELCSCONFMSG_VISCA_CUSTOM = 2 };
enum : KelUint { KELCSCONFMSG_STREAM_VIDEO = 0, KELCSCONFMSG_STREAM_SHARE = 1, KELCSCONFMSG_STREAM_AUDIO = 2 };
enum : KelUint { KELCSCONFMSG_PAN_RIGHT = 0, KELCSCONFMSG_PAN_LEFT = 1 };
enum : KelUint { KELCSCONFMSG_TILT_DOWN = 0, KELCSCONFMSG_TILT_UP = 1 };
enum : KelUint { KELCSCONFMSG_ZOOM_OUT = 0, KELCSCONFMSG_ZOOM_IN = 1 };
enum : KelUint { KELCSCONFMSG_FOCUS_OUT = 0, KELCSCONFMSG_FOCUS_IN = 1 };

// A camera Start moves for 1 to 800 (a requested 0 means the longest).
inline constexpr KelUint kelCsConfMsgMaxTimeout = 800;
// Sources and presets are numbered 0 to 15.
inline constexpr KelUint kelCsConfMsgMaxSlot = 15;

// Module: reference counted (core utilities, operating-system layer, XML
// layer, conference-server utilities); the first call registers the category
// "KelCsConfMsg" and builds the version. False with everything undone.
KelBool KelCsConfMsgInitialize(void);
void KelCsConfMsgUninitialize(void);
KelInt KelCsConfMsgGetLog(void);
// "1.0.2".
const char *KelCsConfMsgGetVersion(void);
const KelString *KelCsConfMsgGetVersionStr(void);
void KelCsConfMsgGetVersionNums(KelUint *major, KelUint *minor, KelUint *third, KelUint *fourth);
KelBool KelCsConfMsgVersionStrToNums(const char *version, KelUint *major, KelUint *minor, KelUint *third,
                                     KelUint *fourth);
// True when the text parses and its first two numbers are this module's.
KelBool KelCsConfMsgVersionCheck(const char *version);

// Conversion. The parsed message is the caller's (KelCsConfMsgParserMessageDestroy).
KelCsConfMsgParserMessage *KelCsConfMsgCreateFromXml(const char *text, KelSizeT length);
// out is constructed (malloc allocator) and holds the document with its
// namespace; null (out destructed) on failure.
KelString *KelCsConfMsgEncodeToXml(KelString *out, const KelCsConfMsgParserMessage *message);
const KelString *KelCsConfMsgGetMessageVersion(const KelCsConfMsgParserMessage *message);
KelUint KelCsConfMsgGetId(const KelCsConfMsgParserMessage *message);
KelUint KelCsConfMsgGetType(const KelCsConfMsgParserMessage *message);
const char *KelCsConfMsgGetTypeStr(KelUint type);

// Constructors: the message (destructed by the caller with
// KelCsConfMsgParserMessageDestruct), or null with nothing to destroy.
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraStart(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                            const KelString *cameraId, const KelUint *pan,
                                                            const KelUint *tilt, const KelUint *zoom,
                                                            const KelUint *focus, KelUint timeout);
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraContinue(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                               const KelString *cameraId);
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraStop(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                           const KelString *cameraId);
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraSelectSource(KelCsConfMsgParserMessage *message,
                                                                   KelUint messageId, const KelString *cameraId,
                                                                   KelUint source);
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraSourceSwitched(KelCsConfMsgParserMessage *message,
                                                                     KelUint messageId, const KelString *cameraId,
                                                                     KelUint source);
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraStorePreset(KelCsConfMsgParserMessage *message,
                                                                  KelUint messageId, const KelString *cameraId,
                                                                  KelUint preset);
KelCsConfMsgParserMessage *KelCsConfMsgConstructCameraActivatePreset(KelCsConfMsgParserMessage *message,
                                                                     KelUint messageId, const KelString *cameraId,
                                                                     KelUint preset);
KelCsConfMsgParserMessage *KelCsConfMsgConstructVisca(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                      const KelString *cameraId, KelUint type,
                                                      const KelDataBuffer *data);
KelCsConfMsgParserMessage *KelCsConfMsgConstructText(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                     const KelString *text, KelBool broadcast);
KelCsConfMsgParserMessage *KelCsConfMsgConstructBlockMedia(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                           KelUint stream, KelBool block, KelBool broadcast);
KelCsConfMsgParserMessage *KelCsConfMsgConstructMediaOff(KelCsConfMsgParserMessage *message, KelUint messageId,
                                                         KelUint stream, KelBool off, KelBool broadcast);

// Readers: pointers handed out point into the message.
KelBool KelCsConfMsgGetCameraId(const KelCsConfMsgParserMessage *message, const KelString **cameraId);
KelBool KelCsConfMsgGetCameraType(const KelCsConfMsgParserMessage *message, KelUint *command);
KelBool KelCsConfMsgGetCameraStart(const KelCsConfMsgParserMessage *message, const KelUint **pan,
                                   const KelUint **tilt, const KelUint **zoom, const KelUint **focus,
                                   KelUint *timeout);
KelBool KelCsConfMsgGetCameraSelectSource(const KelCsConfMsgParserMessage *message, KelUint *source);
KelBool KelCsConfMsgGetCameraSourceSwitched(const KelCsConfMsgParserMessage *message, KelUint *source);
KelBool KelCsConfMsgGetCameraStorePreset(const KelCsConfMsgParserMessage *message, KelUint *preset);
KelBool KelCsConfMsgGetCameraActivatePreset(const KelCsConfMsgParserMessage *message, KelUint *preset);
KelBool KelCsConfMsgGetVisca(const KelCsConfMsgParserMessage *message, const KelString **cameraId, KelUint *type,
                             const KelDataBuffer **data);
KelBool KelCsConfMsgGetText(const KelCsConfMsgParserMessage *message, const KelString **text, KelBool *broadcast);
KelBool KelCsConfMsgGetBlockMedia(const KelCsConfMsgParserMessage *message, KelUint *stream, KelBool *block,
                                  KelBool *broadcast);
KelBool KelCsConfMsgGetMediaOff(const KelCsConfMsgParserMessage *message, KelUint *stream, KelBool *off,
                                KelBool *broadcast);

#endif
