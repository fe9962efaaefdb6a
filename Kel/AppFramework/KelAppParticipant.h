// The application participant: the endpoint through which the application
// takes part in one call. It bundles a SCIP signalling stack, the call
// engine's local participant with its video, audio and application media
// connections, the H.264 SVC and G.711 codec plug-ins, a statistics dialog,
// an echo suppressor that the capture pipeline and the renderer share, and
// six application callbacks fed from the call engine's events.
//
// The same module holds the framework's initialisation and the process-wide
// "Socket/Timer loop" with the TCP and UDP transports that every
// participant's signalling and media use.
#ifndef KEL_APPFRAMEWORK_KELAPPPARTICIPANT_H
#define KEL_APPFRAMEWORK_KELAPPPARTICIPANT_H

#include "Kel/Audio/KelAudioAES.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Rtp/KelRtpCrypto.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Ui/Qt/KelClientStatisticsDialog.h"
#include "Kel/Utils/KelUri.h"

struct KelAppParticipantRecord;
// The caller's cell: every operation takes its address (the handle), and
// every callback receives that same address.
using KelAppParticipant = KelAppParticipantRecord *;

// DSCP values, one per traffic class; values above 63 are skipped.
struct KelAppParticipantIpPrecedence {
    KelUint audio;
    KelUint video;
    KelUint application;
    KelUint message;
    KelUint text;
    KelUint oam;  // not used by the participant
    KelUint signaling;
};

using KelAppParticipantConnectCallback = void (*)(KelAppParticipant *handle, void *userData);
using KelAppParticipantConnectFailedCallback = void (*)(KelAppParticipant *handle, void *userData);
// flag: 1 when the far end stopped answering or failed, 0 when it hung up.
using KelAppParticipantRemoteDisconnectCallback = void (*)(KelAppParticipant *handle, KelUint flag, void *userData);
using KelAppParticipantLeaveCompletedCallback = void (*)(KelAppParticipant *handle, void *userData);
using KelAppParticipantReferCallback = void (*)(KelAppParticipant *handle, const char *refer, void *userData);
using KelAppParticipantConnectivityCheckFailedCallback = void (*)(KelAppParticipant *handle, KelUint reason,
                                                                  void *userData);

struct KelAppParticipantRecord {
    KelScipSignalingStack signalingStack;
    KelVector_KelMedia videoMedia;
    KelVector_KelMedia audioMedia;
    KelLocalParticipant localParticipant;
    KelClientStatisticsDialog statisticsDialog;
    KelAppParticipantConnectCallback connectCallback;
    KelAppParticipantConnectFailedCallback connectFailedCallback;
    KelAppParticipantRemoteDisconnectCallback remoteDisconnectCallback;
    KelAppParticipantLeaveCompletedCallback leaveCompletedCallback;
    KelAppParticipantReferCallback referCallback;
    KelAppParticipantConnectivityCheckFailedCallback rtpSessionConnectivityCheckFailedCallback;
    KelAudioAES *aes;
    KelUint lowAudioRate;  // 1: audio codecs up to 16,000 Hz; otherwise up to 32,000 Hz
    // 0 after construction, 2 once a call was received, 1 after that medium's
    // connectivity check failed. Written on the signalling and media threads.
    KelUint audioState;
    KelUint videoState;
    KelUint applicationState;
    void *userData;
};

// Results of KelAppParticipantConstructEx.
enum : KelInt {
    KEL_APPPARTICIPANT_OK = 0,
    KEL_APPPARTICIPANT_SIGNALING_FAILED = 1,
    KEL_APPPARTICIPANT_MEDIA_SESSION_FAILED = 2,
    KEL_APPPARTICIPANT_LOCAL_PARTICIPANT_FAILED = 3,
    KEL_APPPARTICIPANT_NO_INTERFACE_ADDRESSES = 4,
    KEL_APPPARTICIPANT_APPLICATION_CONNECTION_REFUSED = 5,
    KEL_APPPARTICIPANT_CONNECTION_FAILED = 6,
    KEL_APPPARTICIPANT_SIGNALING_START_FAILED = 7,
    KEL_APPPARTICIPANT_NO_MEMORY = 8,
};

// ---- the framework module ----
// Reference counted: the first call runs the initialisation table (utilities,
// Os, UI, call engine, devices, SCIP, H.264 plug-ins, the loop and transports,
// the log category), later calls only count.
KelBool KelAppFrameworkInitialize(void);
void KelAppFrameworkUninitialize(void);
// Table entries: the "Socket/Timer loop" and the registered "TCP" and "UDP"
// transports; undone in reverse order on failure.
KelBool KelAppParticipantInitialize_(void);
void KelAppParticipantUninitialize_(void);
// Unregisters and destroys the transports and the loop; false (touching
// nothing) when they do not exist.
KelBool KelAppTransportDestruct(void);
void KelAppParticipantTransportDestruct(void);
KelSocketTimerLoop *KelAppParticipantGetSocketTimerLoop(void);
KelTransport *KelAppParticipantGetTcpTransport(void);
KelTransport *KelAppParticipantGetUdpTransport(void);
KelBool KelAppParticipantRegisterTcpTransport(void);
KelBool KelAppParticipantRegisterUdpTransport(void);
void KelAppParticipantUnregisterTcpTransport(void);
void KelAppParticipantUnregisterUdpTransport(void);

// ---- construction ----
// 0 on success or a result code above (the cell is then empty).
KelInt KelAppParticipantConstructEx(KelAppParticipant *handle, const char *displayName, const KelUri *signalingUri,
                                    const KelVector_KelTransportAddress *listeners,
                                    const KelVector_KelTransportAddress *mediaAddresses, KelBool useIce,
                                    const char *stunServer, KelUint lowAudioRate, KelBool precedenceEnabled,
                                    const KelAppParticipantIpPrecedence *precedence,
                                    KelRtpCryptoFactory *srtpFactory, void *userData);
// Listens for SCIP on TCP at signalingPort of every IPv4 address; media on
// UDP at mediaInterface (numeric) or on every interface within the port
// range. Null on failure.
KelAppParticipant *KelAppParticipantConstructWithMediaPortRange(KelAppParticipant *handle, const char *displayName,
                                                                const char *signalingHost, KelUint signalingPort,
                                                                const char *mediaInterface, KelUint mediaPortLow,
                                                                KelUint mediaPortHigh, const char *stunServer,
                                                                void *userData);
KelAppParticipant *KelAppParticipantConstruct(KelAppParticipant *handle, const char *displayName,
                                              const char *signalingHost, KelUint signalingPort,
                                              const char *mediaInterface, const char *stunServer, void *userData);
void KelAppParticipantDestruct(KelAppParticipant *handle);

// ---- registration and control ----
void KelAppParticipantRegisterConnectCallback(KelAppParticipant *handle, KelAppParticipantConnectCallback fn);
void KelAppParticipantRegisterConnectFailedCallback(KelAppParticipant *handle,
                                                    KelAppParticipantConnectFailedCallback fn);
void KelAppParticipantRegisterRemoteDisconnectCallback(KelAppParticipant *handle,
                                                       KelAppParticipantRemoteDisconnectCallback fn);
void KelAppParticipantRegisterLeaveCompletedCallback(KelAppParticipant *handle,
                                                     KelAppParticipantLeaveCompletedCallback fn);
void KelAppParticipantRegisterReferCallback(KelAppParticipant *handle, KelAppParticipantReferCallback fn);
void KelAppParticipantRegisterRtpSessionConnectivityCheckFailedCallback(
    KelAppParticipant *handle, KelAppParticipantConnectivityCheckFailedCallback fn);
KelCodecPlugInInfo *KelAppParticipantRegisterEncoderPlugIn(KelAppParticipant *handle, const char *mimeName,
                                                           const KelEncoderPlugIn *plugIn, void *plugInUserData);
KelCodecPlugInInfo *KelAppParticipantRegisterDecoderPlugIn(KelAppParticipant *handle, const char *mimeName,
                                                           const KelDecoderPlugIn *plugIn, void *plugInUserData);
// True when the call could be started; the outcome comes through the callbacks.
KelBool KelAppParticipantJoin(KelAppParticipant *handle, const KelUri *callUri);
// True when a call was ended; the leave-completed callback follows.
KelBool KelAppParticipantLeave(KelAppParticipant *handle);
KelBool KelAppParticipantMove(KelAppParticipant *handle);
void KelAppParticipantShowStatistics(KelAppParticipant *handle);
KelBool KelAppParticipantAddProductInfo(KelAppParticipant *handle, const char *name, const char *version);
void *KelAppParticipantGetUserData(KelAppParticipant *handle);
KelLocalParticipant *KelAppParticipantGetLocalParticipant(KelAppParticipant *handle);
// Re-applies the media classes (not signalling); nothing when either is null.
void KelAppParticipantSetIpPrecedence(KelAppParticipant *handle, const KelAppParticipantIpPrecedence *precedence);

// ---- echo suppressor: safe with a null handle or without a suppressor ----
KelAudioAES *KelAppParticipantGetAudioAes(KelAppParticipant *handle);
void KelAppParticipantSetAesOn(KelAppParticipant *handle);
void KelAppParticipantSetAesOff(KelAppParticipant *handle);
KelBool KelAppParticipantIsAesOn(KelAppParticipant *handle);
void KelAppParticipantResetAes(KelAppParticipant *handle);
KelInt KelAppParticipantGetAesEchoCoupling(KelAppParticipant *handle);

// ---- the hooks installed in the local participant (user data: the handle) ----
void KelAppParticipantCallReceived_(KelLocalParticipant *lp, KelCall *call, KelBool conference, void *handle);
void KelAppParticipantCallAnswered_(KelLocalParticipant *lp, KelBool conference, void *handle);
void KelAppParticipantCallEnded_(KelLocalParticipant *lp, void *unused, KelLocalParticipantCallEndReason reason,
                                 void *handle);
void KelAppParticipantConferenceJoined_(KelLocalParticipant *lp, void *handle);
void KelAppParticipantOnRefer_(KelLocalParticipant *lp, const char *refer, void *handle);
KelUint32 KelAppParticipantSelectCodecs_(KelLocalParticipant *lp, KelLocalSource *source,
                                         const KelVector_KelMedia *candidates, void *handle);
void KelAppParticipantOnRtpSessionConnectivityCheckFailed_(KelLocalParticipant *lp, KelUint32 mediaType,
                                                           void *handle);

#endif
