/*
 * Wires the call engine into one participant object. A process-wide socket and timer loop with a
 * TCP and a UDP transport serves all participants, while each participant owns a signaling stack,
 * payload lists, a local participant, a statistics dialog and an echo suppressor. The module must
 * be initialised before a participant is constructed, since construction takes timers and
 * transports from the shared objects. Engine events come back through the hooks near the end,
 * which receive the handle as user data, inform the attached renderer and call the application's
 * callbacks.
 */
#include "Kel/AppFramework/KelAppParticipant.h"

#include <string.h>

#include <new>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRendererCallState.h"
#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Client/KelClient.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelIpAddress.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264ClientPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcDecoderPlugIn.h"
#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

namespace {

// ---- the framework module ----

KelSocketTimerLoop socketTimerLoop;
KelTcpTransport tcpTransport;
KelUdpTransport udpTransport;
// 1 while loop and transports are built and registered, otherwise 0. It lets
// KelAppTransportDestruct be called more than once, or after a failed start.
KelInt appTransport = 0;

// Pairs each module's start with its stop, so a new module needs both functions here. This
// source's own shared objects are one of the rows.
const KelInitTableEntry appFrameworkInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelUiInitialize, KelUiUninitialize},
    {KelClientInitialize, KelClientUninitialize},
    {KelDeviceManagerInitialize, KelDeviceManagerUninitialize},
    {KelScipPlugInInitialize, KelScipPlugInUninitialize},
    {KelH264ClientPlugInInitialize, KelH264ClientPlugInUninitialize},
    {KelAppParticipantInitialize_, KelAppParticipantUninitialize_},
    {KelAppFrameworkLogInit, KelAppFrameworkLogUninit_},
};
constexpr KelSizeT appFrameworkInitTableCount = sizeof appFrameworkInitTable / sizeof appFrameworkInitTable[0];
// Passed by address to both table helpers, so starting and stopping work on the same count.
KelInt appFrameworkInitCount = 0;

KelAllocator *Malloc() { return KelMallocAllocatorGet(); }
KelInt Category() { return KelAppFrameworkGetLogCategory(); }

// Null for a null handle and also for one whose participant was destructed, because the destructor
// clears *handle.
KelAppParticipantRecord *RecordOf(KelAppParticipant *handle) { return handle != nullptr ? *handle : nullptr; }

// ---- payload lists ----

struct PayloadRow {
    KelUint payloadType;
    const char *name;
    KelUint clockRate;
    KelUint binding;  // 0: none; otherwise RED carries it twice
};

// Used for the application connection as well as for video.
const PayloadRow videoPayloads[] = {{96, "H264-SVC", 90000, 0}};
// Each RED row is bound to the SPEEX row of the same clock rate: 96 to 99 at 32000, 97 to 100 at
// 16000, 98 to 101 at 8000. Renumbering a SPEEX row means changing the binding that points to it.
const PayloadRow audioPayloads[] = {
    {96, "RED", 32000, 99},  {97, "RED", 16000, 100}, {98, "RED", 8000, 101}, {99, "SPEEX", 32000, 0},
    {100, "SPEEX", 16000, 0}, {101, "SPEEX", 8000, 0}, {0, "PCMU", 8000, 0},
};

KelBool BuildPayloadList(KelVector_KelMedia *list, const PayloadRow *rows, KelSizeT count) {
    // Constructed before anything can fail, so the caller has to destruct the list after a false
    // result too; it may then hold the rows added so far.
    KelVectorConstructDefault(list, Malloc());
    for (KelSizeT i = 0; i < count; ++i) {
        KelMedia media;
        if (!KelMediaConstruct(&media, rows[i].payloadType, rows[i].name, Malloc())) {
            return false;
        }
        KelMediaSetClockRate(&media, rows[i].clockRate);
        KelMediaSetNumberOfChannels(&media, 1);
        KelBool ok = true;
        if (rows[i].binding != 0) {
            ok = KelMediaAddBinding(&media, rows[i].binding) && KelMediaAddBinding(&media, rows[i].binding);
        }
        ok = ok && KelVectorPushBack(list, &media);
        // The local media is destructed whether or not the push worked, so neither way out leaks
        // it.
        KelMediaDestruct(&media);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// ---- media connections ----

// The local participant's code for the connection, or 5 when the SRTP
// descriptions could not be set (or the connection not built).
KelInt AddMediaConnection(KelAppParticipantRecord *record, KelInt id, KelSourceType type,
                          const KelVector_KelMedia *media, const KelVector_KelTransportAddress *addresses,
                          KelBool srtp) {
    KelConnection connection;
    if (!KelConnectionConstruct(&connection, id, type, KEL_PROFILE_AVPF, Malloc())) {
        // 5 is this helper's own failure code; any other value comes from the local participant.
        return 5;
    }
    KelBool ok = true;
    // Both components get the same addresses and, with SRTP, the same descriptions.
    for (KelInt componentType : {KEL_COMPONENT_RTP, KEL_COMPONENT_RTCP}) {
        KelComponent component;
        // Nothing was built when this fails, so the loop is left without destructing the
        // component.
        if (!KelComponentConstruct(&component, componentType, addresses, Malloc())) {
            ok = false;
            break;
        }
        if (srtp) {
            // These are the parameters of the SRTP suite AES_CM_128_HMAC_SHA1_80.
            ok = KelComponentSetEncryptionCStr(&component, "AES", "CM", 128) &&
                 KelComponentSetAuthenticationCStr(&component, "SHA-1", "HMAC", 160, 80);
        }
        ok = ok && KelConnectionAddComponent(&connection, &component);
        KelComponentDestruct(&component);
        if (!ok) {
            break;
        }
    }
    ok = ok && KelConnectionSetMedia(&connection, media);
    // The connection is offered to the participant only once components and media are complete. It
    // is destructed below on either outcome.
    const KelInt result = ok ? KelLocalParticipantAddMediaConnection(&record->localParticipant, &connection) : 5;
    KelConnectionDestruct(&connection);
    return result;
}

void ApplyMediaPrecedence(KelAppParticipantRecord *record, const KelAppParticipantIpPrecedence *precedence) {
    KelClientMediaSession *session = KelLocalParticipantGetMediaSession_(&record->localParticipant);
    // Pairs each media kind with its field. Signaling is absent because it belongs to the
    // signaling stack, where ConstructEx sets it.
    const struct {
        KelUint32 kind;
        KelUint value;
    } classes[] = {
        {KEL_SOURCETYPE_AUDIO, precedence->audio}, {KEL_SOURCETYPE_VIDEO, precedence->video},
        {KEL_SOURCETYPE_APPLICATION, precedence->application}, {4, precedence->message}, {3, precedence->text},
    };
    for (const auto &c : classes) {
        // A DSCP value has six bits, so 63 is the largest. Anything above leaves that class as it
        // was, which lets a caller pass 64 to skip one; 0 is applied like any other value.
        if (c.value <= 63) {
            const auto v = static_cast<KelInt32>(c.value);
            KelClientMediaSessionSetPrecedence(session, c.kind, v, v, v, v);
        }
    }
}

// The call is over for the renderer attached to the local participant, if any.
void ParticipantRendererLeft(KelLocalParticipant *lp) {
    if (auto *renderer = static_cast<KelAppRenderer *>(KelLocalParticipantGetAppRenderer_(lp))) {
        KelAppRendererOnLeft_(renderer);
    }
}

}  // namespace

// ---- framework module ----

KelBool KelAppFrameworkInitialize(void) {
    return KelInitTableInitializeEx(appFrameworkInitTable, appFrameworkInitTableCount, &appFrameworkInitCount);
}

void KelAppFrameworkUninitialize(void) {
    KelInitTableUninitializeEx(appFrameworkInitTable, appFrameworkInitTableCount, &appFrameworkInitCount);
}

// Builds the shared objects in order of dependence: allocator, loop, transports on the loop's
// engine, then registration. Each failure branch undoes all earlier steps in reverse, so a step
// added in the middle must also be undone in every branch after it.
KelBool KelAppParticipantInitialize_(void) {
    if (!KelMallocAllocatorInitialize()) {
        return false;
    }
    if (!KelSocketTimerLoopConstruct(&socketTimerLoop, "Socket/Timer loop", KelThreadGetPriorityMax(), Malloc())) {
        KelMallocAllocatorUninitialize();
        return false;
    }
    KelSocketEngine *engine = KelSocketTimerLoopGetSocketEngine(&socketTimerLoop);
    if (!KelTcpTransportConstruct(&tcpTransport, engine, Malloc())) {
        KelSocketTimerLoopDestruct(&socketTimerLoop);
        KelMallocAllocatorUninitialize();
        return false;
    }
    if (!KelUdpTransportConstruct(&udpTransport, engine, Malloc())) {
        KelTcpTransportDestruct(&tcpTransport);
        KelSocketTimerLoopDestruct(&socketTimerLoop);
        KelMallocAllocatorUninitialize();
        return false;
    }
    if (!KelAppParticipantRegisterTcpTransport()) {
        KelUdpTransportDestruct(&udpTransport);
        KelTcpTransportDestruct(&tcpTransport);
        KelSocketTimerLoopDestruct(&socketTimerLoop);
        KelMallocAllocatorUninitialize();
        return false;
    }
    if (!KelAppParticipantRegisterUdpTransport()) {
        KelAppParticipantUnregisterTcpTransport();
        KelUdpTransportDestruct(&udpTransport);
        KelTcpTransportDestruct(&tcpTransport);
        KelSocketTimerLoopDestruct(&socketTimerLoop);
        KelMallocAllocatorUninitialize();
        return false;
    }
    // Set last, so after a failed start KelAppTransportDestruct finds 0 and does not undo the
    // steps a second time.
    appTransport = 1;
    return true;
}

KelBool KelAppTransportDestruct(void) {
    // True is returned only by the call that really tears things down.
    if (appTransport != 1) {
        return false;
    }
    // Unregistering needs the transports intact, as it passes their addresses to the transport
    // manager.
    KelAppParticipantUnregisterUdpTransport();
    KelAppParticipantUnregisterTcpTransport();
    // The loop stops first so that no socket event reaches a transport being destroyed.
    KelSocketTimerLoopStop(&socketTimerLoop);
    // The transports were built on the loop's engine, so they go before the loop. The allocator
    // all three were given goes last.
    KelUdpTransportDestruct(&udpTransport);
    KelTcpTransportDestruct(&tcpTransport);
    KelSocketTimerLoopDestruct(&socketTimerLoop);
    KelMallocAllocatorUninitialize();
    appTransport = 0;
    return true;
}

// This and the next function share one teardown. Whichever runs second finds the flag cleared and
// does nothing.
void KelAppParticipantUninitialize_(void) { (void)KelAppTransportDestruct(); }
void KelAppParticipantTransportDestruct(void) { (void)KelAppTransportDestruct(); }

// This and the two getters below return the address of a static object or a part of it. The
// pointer is not null even before initialisation, so it does not tell whether the module is
// running.
KelSocketTimerLoop *KelAppParticipantGetSocketTimerLoop(void) { return &socketTimerLoop; }
KelTransport *KelAppParticipantGetTcpTransport(void) { return KelTcpTransportGetTransport(&tcpTransport); }
KelTransport *KelAppParticipantGetUdpTransport(void) { return KelUdpTransportGetTransport(&udpTransport); }

KelBool KelAppParticipantRegisterTcpTransport(void) {
    return KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelAppParticipantGetTcpTransport());
}
KelBool KelAppParticipantRegisterUdpTransport(void) {
    return KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelAppParticipantGetUdpTransport());
}
void KelAppParticipantUnregisterTcpTransport(void) {
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelAppParticipantGetTcpTransport());
}
void KelAppParticipantUnregisterUdpTransport(void) {
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelAppParticipantGetUdpTransport());
}

// ---- construction ----

KelInt KelAppParticipantConstructEx(KelAppParticipant *handle, const char *displayName, const KelUri *signalingUri,
                                    const KelVector_KelTransportAddress *listeners,
                                    const KelVector_KelTransportAddress *mediaAddresses, KelBool useIce,
                                    const char *stunServer, KelUint lowAudioRate, KelBool precedenceEnabled,
                                    const KelAppParticipantIpPrecedence *precedence,
                                    KelRtpCryptoFactory *srtpFactory, void *userData) {
    // Builds a participant in stages and reports a failure as a code, with *handle null again. On
    // success the engine keeps the address of the caller's handle as user data, and the hooks read
    // the record through it. The handle variable must therefore stay in place for as long as the
    // participant lives; a copy at another address is not enough.
    void *block = KelAllocatorAllocate(Malloc(), sizeof(KelAppParticipantRecord));
    if (block == nullptr) {
        KEL_LOG_ERROR(Category(), "Failed to allocate memory");
        *handle = nullptr;
        return KEL_APPPARTICIPANT_NO_MEMORY;
    }
    // Zeroing is what makes unset callbacks null, which the hooks test for, and leaves aes null
    // until the suppressor is ready.
    auto *record = static_cast<KelAppParticipantRecord *>(memset(block, 0, sizeof(KelAppParticipantRecord)));
    *handle = record;
    KelTimerManager *timers = KelSocketTimerLoopGetTimerManager(&socketTimerLoop);

    // Unwinding, from the last step built.
    enum Built { nothing, stack, lists, participant, dialog };
    // Takes the last stage that is complete and destructs it and all before it, newest first. For
    // example, lists releases both payload lists and the stack but does not touch the participant.
    // It also frees the record, so callers must return at once with its result.
    auto unwind = [&](Built built, KelInt result) {
        if (built >= dialog) {
            KelClientStatisticsDialogDestruct(&record->statisticsDialog);
        }
        if (built >= participant) {
            KelLocalParticipantDestruct(&record->localParticipant);
        }
        if (built >= lists) {
            KelVectorDestruct(&record->audioMedia);
            KelVectorDestruct(&record->videoMedia);
        }
        if (built >= stack) {
            KelScipSignalingStackDestruct(&record->signalingStack);
        }
        KelAllocatorDeallocate(Malloc(), record, sizeof(KelAppParticipantRecord));
        *handle = nullptr;
        return result;
    };

    if (!KelScipSignalingStackConstruct(&record->signalingStack, timers, Malloc())) {
        KEL_LOG_ERROR(Category(), "SCIP Signaling stack construct failed");
        // The stack itself failed to build, so only the memory is released.
        return unwind(nothing, KEL_APPPARTICIPANT_SIGNALING_FAILED);
    }
    // The precedence argument is read only under this flag, here and for the media classes further
    // down, so it may be null when the flag is off.
    if (precedenceEnabled) {
        KelScipSignalingStackSetPrecedence(&record->signalingStack, static_cast<KelInt>(precedence->signaling));
    }
    // Every listener gets the same signaling URI. One that cannot be added fails the whole
    // construction.
    for (KelSizeT i = 0; i < KelVectorSize(listeners); ++i) {
        if (!KelScipSignalingStackAddListener(&record->signalingStack, signalingUri, KelVectorAtConst(listeners, i))) {
            KEL_LOG_ERROR(Category(), "Signaling stack add listner failed");
            return unwind(stack, KEL_APPPARTICIPANT_SIGNALING_FAILED);
        }
    }

    const KelBool listsBuilt =
        BuildPayloadList(&record->videoMedia, videoPayloads, sizeof videoPayloads / sizeof videoPayloads[0]) &&
        BuildPayloadList(&record->audioMedia, audioPayloads, sizeof audioPayloads / sizeof audioPayloads[0]);
    if (!listsBuilt) {
        KEL_LOG_ERROR(Category(), "Failed to allocate memory");
        return unwind(lists, KEL_APPPARTICIPANT_NO_MEMORY);
    }

    KelInt lpResult = 0;
    if (!KelLocalParticipantConstructEx(&record->localParticipant, displayName,
                                        KelScipSignalingStackGetSignalingStack(&record->signalingStack), nullptr,
                                        useIce, stunServer, timers, srtpFactory, handle, Malloc(), &lpResult)) {
        KEL_LOG_ERROR(Category(), "Local participant construct failed with %d", static_cast<int>(lpResult));
        // Code 1 is told apart as a media session failure; all others become the general
        // participant failure.
        return unwind(lists, lpResult == 1 ? KEL_APPPARTICIPANT_MEDIA_SESSION_FAILED
                                           : KEL_APPPARTICIPANT_LOCAL_PARTICIPANT_FAILED);
    }
    KelLocalParticipantAddProductInfo(&record->localParticipant, "Talvo_AppFramework", "2.0");

    if (precedenceEnabled) {
        ApplyMediaPrecedence(record, precedence);
        KEL_LOG_INFO(Category(), "Using media DSCP precedence audio = %d, video = %d, app = %d message = %d, text = %d",
                     static_cast<int>(precedence->audio), static_cast<int>(precedence->video),
                     static_cast<int>(precedence->application), static_cast<int>(precedence->message),
                     static_cast<int>(precedence->text));
    }
    // Stored before the signaling stack starts, because codec selection reads the rate and each
    // application callback is given the user data.
    record->lowAudioRate = lowAudioRate;
    record->userData = userData;

    // The presence of a factory decides SRTP for all three connections together; there is no mixed
    // mode.
    const KelBool srtp = srtpFactory != nullptr;
    KelInt code = AddMediaConnection(record, 1, KEL_SOURCETYPE_VIDEO, &record->videoMedia, mediaAddresses, srtp);
    if (code != 0) {
        KEL_LOG_ERROR(Category(), "Media connection for video failed with error code: %d", static_cast<int>(code));
        return unwind(participant, KEL_APPPARTICIPANT_CONNECTION_FAILED);
    }
    code = AddMediaConnection(record, 2, KEL_SOURCETYPE_AUDIO, &record->audioMedia, mediaAddresses, srtp);
    if (code != 0) {
        KEL_LOG_ERROR(Category(), "Media connection for audio failed with error code: %d", static_cast<int>(code));
        return unwind(participant, KEL_APPPARTICIPANT_CONNECTION_FAILED);
    }
    // The application stream reuses the video payload list, so a change to the video table affects
    // it too.
    code = AddMediaConnection(record, 3, KEL_SOURCETYPE_APPLICATION, &record->videoMedia, mediaAddresses, srtp);
    if (code != 0) {
        KEL_LOG_ERROR(Category(), "Media connection for application failed with error code: %d",
                      static_cast<int>(code));
        // Only here are codes 3 and 4 passed on as separate results. The video and audio
        // connections above report any failure as a failed connection.
        return unwind(participant, code == 3   ? KEL_APPPARTICIPANT_NO_INTERFACE_ADDRESSES
                                   : code == 4 ? KEL_APPPARTICIPANT_APPLICATION_CONNECTION_REFUSED
                                               : KEL_APPPARTICIPANT_CONNECTION_FAILED);
    }

    KelLocalParticipant *lp = &record->localParticipant;
    // The hooks are in place before the stack starts, so a call that arrives right after the start
    // already finds them.
    KelLocalParticipantRegisterCallReceivedCallback(lp, KelAppParticipantCallReceived_);
    KelLocalParticipantRegisterCallAnsweredCallback(lp, KelAppParticipantCallAnswered_);
    KelLocalParticipantRegisterCallEndedCallback(lp, KelAppParticipantCallEnded_);
    KelLocalParticipantRegisterConferenceJoinedCallback(lp, KelAppParticipantConferenceJoined_);
    KelLocalParticipantRegisterReferCallback(lp, KelAppParticipantOnRefer_);
    KelLocalParticipantRegisterSelectCodecCallback(lp, KelAppParticipantSelectCodecs_);
    KelLocalParticipantRegisterRtpSessionConnectivityCheckFailedCallback(
        lp, KelAppParticipantOnRtpSessionConnectivityCheckFailed_);

    KelClientMediaSession *session = KelLocalParticipantGetMediaSession_(lp);
    // Encoders are registered with the media session, decoders with the local participant. The
    // names must match the payload tables. Nothing is registered here for SPEEX or RED; the
    // application can add codecs through the two RegisterPlugIn functions.
    KelClientMediaSessionRegisterEncoderPlugIn(session, "H264-SVC", KelH264SvcEncoderPlugInGetPlugIn(), nullptr);
    KelLocalParticipantRegisterDecoderPlugIn(lp, "H264-SVC", KelH264SvcDecoderPlugInGetPlugIn(), nullptr);
    KelClientMediaSessionRegisterEncoderPlugIn(session, "PCMU", KelG711EncoderPlugInGetPlugIn(), nullptr);
    KelLocalParticipantRegisterDecoderPlugIn(lp, "PCMU", KelG711DecoderPlugInGetPlugIn(), nullptr);

    // Built on the local participant, so both unwinding and destruction remove the dialog first.
    if (!KelClientStatisticsDialogConstruct(&record->statisticsDialog, lp, Malloc())) {
        KEL_LOG_ERROR(Category(), "KelClientStatisticsDialogConstruct failed");
        return unwind(participant, KEL_APPPARTICIPANT_NO_MEMORY);
    }
    if (!KelScipSignalingStackStart(&record->signalingStack)) {
        KEL_LOG_ERROR(Category(), "KelScipSignalingStackStart failed");
        return unwind(dialog, KEL_APPPARTICIPANT_SIGNALING_START_FAILED);
    }

    // From here on the stack is running, and unwind has no stage for that. Each failure must stop
    // the stack itself before unwinding.
    void *aesBlock = KelAllocatorAllocate(Malloc(), sizeof(KelAudioAES));
    if (aesBlock == nullptr) {
        KEL_LOG_ERROR(Category(), "Memory allocate for audio AES failed");
        KelScipSignalingStackStop(&record->signalingStack);
        return unwind(dialog, KEL_APPPARTICIPANT_NO_MEMORY);
    }
    auto *aes = static_cast<KelAudioAES *>(aesBlock);
    if (!KelAudioAESConstruct(aes, 1280, 32000, 320, Malloc())) {
        KEL_LOG_ERROR(Category(), "KelAudioAESConstruct failed");
        // Construction failed, so the block is released without a destruct call.
        KelAllocatorDeallocate(Malloc(), aesBlock, sizeof(KelAudioAES));
        KelScipSignalingStackStop(&record->signalingStack);
        return unwind(dialog, KEL_APPPARTICIPANT_NO_MEMORY);
    }
    // The suppressor starts switched off; KelAppParticipantSetAesOn turns it on.
    KelAudioAesSetAesOff(aes);
    // Stored only when fully built, so a non-null pointer in the record can be destructed. Until
    // then the getter returns null.
    record->aes = aes;
    return KEL_APPPARTICIPANT_OK;
}

// Simplified construction from a host, a port and an optional media interface. The media addresses
// come from that interface, or from all network interfaces when only a port range is given. With
// neither, null is passed on in their place. A null result gives no reason, only the log does. The
// early returns leave *handle unwritten, so success must be judged by the returned pointer.
KelAppParticipant *KelAppParticipantConstructWithMediaPortRange(KelAppParticipant *handle, const char *displayName,
                                                                const char *signalingHost, KelUint signalingPort,
                                                                const char *mediaInterface, KelUint mediaPortLow,
                                                                KelUint mediaPortHigh, const char *stunServer,
                                                                void *userData) {
    // The full range counts as no restriction, so no port limits are set on the addresses.
    const KelBool defaultRange = mediaPortLow == 0 && mediaPortHigh == 65535;
    KelVector_KelTransportAddress media;
    KelVectorConstructDefault(&media, Malloc());
    KelBool haveMedia = false;
    if (mediaInterface != nullptr) {
        KelIpAddress ip;
        if (!KelIpAddressConstructCStr(&ip, mediaInterface)) {
            KEL_LOG_ERROR(Category(), "Invalid media interface address: %s", mediaInterface);
            KelVectorDestruct(&media);
            return nullptr;
        }
        KelSocketAddress sa;
        // The address itself carries port 0; a restricted range is added to it further down.
        KelSocketAddressConstruct(&sa, &ip, 0);
        KelTransportAddress address;
        KelTransportAddressConstructFromSocketAddress(&address, KelAppParticipantGetUdpTransport(), &sa);
        haveMedia = KelVectorPushBack(&media, &address);
        // Destructed before the result is looked at, so both outcomes are covered.
        KelTransportAddressDestruct(&address);
        if (!haveMedia) {
            KelVectorDestruct(&media);
            return nullptr;
        }
    } else if (!defaultRange) {
        // Port limits are stored on addresses, so a range without a named interface needs the
        // machine's own addresses to hold them.
        KelVector_KelNetworkInterface interfaces;
        KelVectorConstructDefault(&interfaces, Malloc());
        haveMedia = KelNetworkInterfaceGetInterfaces(&interfaces, Malloc()) &&
                    KelTransportAddressBuildVectorFromNetworkInterfaces(&media, &interfaces,
                                                                        KelAppParticipantGetUdpTransport());
        // Needed after success and failure alike, hence ahead of the test.
        KelVectorDestruct(&interfaces);
        if (!haveMedia) {
            KelVectorDestruct(&media);
            return nullptr;
        }
    }
    if (haveMedia && !defaultRange) {
        for (KelSizeT i = 0; i < KelVectorSize(&media); ++i) {
            // The casts keep 16 bits, so both ports must lie within 0 to 65535.
            KelTransportAddressSetMinPort(KelVectorAt(&media, i), static_cast<KelUint16>(mediaPortLow));
            KelTransportAddressSetMaxPort(KelVectorAt(&media, i), static_cast<KelUint16>(mediaPortHigh));
        }
    }

    KelUri uri;
    // The host goes into the URI only. The listener below is built from a separate IPv4 address
    // and shares just the port with it.
    KelUriConstructScip(&uri, nullptr, signalingHost, signalingPort, "TCP", Malloc());
    KelVector_KelTransportAddress listeners;
    KelVectorConstructDefault(&listeners, Malloc());
    KelIpAddress any;
    KelIpAddressConstructV4(&any);
    KelSocketAddress sa;
    KelSocketAddressConstruct(&sa, &any, static_cast<KelUint16>(signalingPort));
    KelTransportAddress listener;
    KelTransportAddressConstructFromSocketAddress(&listener, KelAppParticipantGetTcpTransport(), &sa);
    const KelBool listed = KelVectorPushBack(&listeners, &listener);
    KelTransportAddressDestruct(&listener);

    // Only fills the parameter: precedence is passed as disabled, so its zeros are not applied as
    // DSCP values.
    const KelAppParticipantIpPrecedence none{};
    // The fixed choices are ICE on, lowAudioRate 0, which permits audio up to 32000, no precedence
    // and no SRTP factory. If the listener could not be stored, construction is skipped and counts
    // as out of memory.
    const KelInt result =
        listed ? KelAppParticipantConstructEx(handle, displayName, &uri, &listeners, haveMedia ? &media : nullptr,
                                              true, stunServer, 0, false, &none, nullptr, userData)
               : KEL_APPPARTICIPANT_NO_MEMORY;
    KelVectorDestruct(&listeners);
    KelUriDestruct(&uri);
    KelVectorDestruct(&media);
    return result == KEL_APPPARTICIPANT_OK ? handle : nullptr;
}

KelAppParticipant *KelAppParticipantConstruct(KelAppParticipant *handle, const char *displayName,
                                              const char *signalingHost, KelUint signalingPort,
                                              const char *mediaInterface, const char *stunServer, void *userData) {
    // 0 to 65535 is the range the callee treats as unrestricted.
    return KelAppParticipantConstructWithMediaPortRange(handle, displayName, signalingHost, signalingPort,
                                                        mediaInterface, 0, 65535, stunServer, userData);
}

// A null handle, or one destructed before, is accepted and does nothing. Otherwise the parts are
// removed in the reverse of their construction order, and *handle is cleared at the end.
void KelAppParticipantDestruct(KelAppParticipant *handle) {
    KelAppParticipantRecord *record = RecordOf(handle);
    if (record == nullptr) {
        return;
    }
    if (record->aes != nullptr) {
        KelAudioAESDestruct(record->aes);
        KelAllocatorDeallocate(Malloc(), record->aes, sizeof(KelAudioAES));
        record->aes = nullptr;
    }
    // The stack is stopped while the local participant still exists, since a running stack could
    // still deliver events to it.
    KelScipSignalingStackStop(&record->signalingStack);
    KelClientStatisticsDialogDestruct(&record->statisticsDialog);
    KelLocalParticipantDestruct(&record->localParticipant);
    KelVectorDestruct(&record->audioMedia);
    KelVectorDestruct(&record->videoMedia);
    KelScipSignalingStackDestruct(&record->signalingStack);
    KelAllocatorDeallocate(Malloc(), record, sizeof(KelAppParticipantRecord));
    *handle = nullptr;
}

// ---- registration and control ----

void KelAppParticipantRegisterConnectCallback(KelAppParticipant *handle, KelAppParticipantConnectCallback fn) {
    (*handle)->connectCallback = fn;
}
// Like the other callback registrations, this is a plain store into the record without a null
// check, so the handle must hold a constructed participant. Passing null switches the callback
// off, because the hooks test for it.
void KelAppParticipantRegisterConnectFailedCallback(KelAppParticipant *handle,
                                                    KelAppParticipantConnectFailedCallback fn) {
    (*handle)->connectFailedCallback = fn;
}
void KelAppParticipantRegisterRemoteDisconnectCallback(KelAppParticipant *handle,
                                                       KelAppParticipantRemoteDisconnectCallback fn) {
    (*handle)->remoteDisconnectCallback = fn;
}
void KelAppParticipantRegisterLeaveCompletedCallback(KelAppParticipant *handle,
                                                     KelAppParticipantLeaveCompletedCallback fn) {
    (*handle)->leaveCompletedCallback = fn;
}
void KelAppParticipantRegisterReferCallback(KelAppParticipant *handle, KelAppParticipantReferCallback fn) {
    (*handle)->referCallback = fn;
}
void KelAppParticipantRegisterRtpSessionConnectivityCheckFailedCallback(
    KelAppParticipant *handle, KelAppParticipantConnectivityCheckFailedCallback fn) {
    (*handle)->rtpSessionConnectivityCheckFailedCallback = fn;
}

KelCodecPlugInInfo *KelAppParticipantRegisterEncoderPlugIn(KelAppParticipant *handle, const char *mimeName,
                                                           const KelEncoderPlugIn *plugIn, void *plugInUserData) {
    return KelClientMediaSessionRegisterEncoderPlugIn(KelLocalParticipantGetMediaSession_(&(*handle)->localParticipant),
                                                      mimeName, plugIn, plugInUserData);
}

KelCodecPlugInInfo *KelAppParticipantRegisterDecoderPlugIn(KelAppParticipant *handle, const char *mimeName,
                                                           const KelDecoderPlugIn *plugIn, void *plugInUserData) {
    return KelLocalParticipantRegisterDecoderPlugIn(&(*handle)->localParticipant, mimeName, plugIn, plugInUserData);
}

KelBool KelAppParticipantJoin(KelAppParticipant *handle, const KelUri *callUri) {
    // True says only that the call was started. How it went arrives later through the connect or
    // connect-failed callback.
    return KelLocalParticipantMakeCall(&(*handle)->localParticipant, callUri) == KEL_MAKECALL_OK;
}

KelBool KelAppParticipantLeave(KelAppParticipant *handle) {
    // The renderer is told here because the hook for reason 0, which reports a completed leave,
    // does not do it.
    ParticipantRendererLeft(&(*handle)->localParticipant);
    return KelLocalParticipantEndCall(&(*handle)->localParticipant);
}

KelBool KelAppParticipantMove(KelAppParticipant *) { return true; }

void KelAppParticipantShowStatistics(KelAppParticipant *handle) {
    KelClientStatisticsDialogShowDialog(&(*handle)->statisticsDialog);
}

KelBool KelAppParticipantAddProductInfo(KelAppParticipant *handle, const char *name, const char *version) {
    return KelLocalParticipantAddProductInfo(&(*handle)->localParticipant, name, version);
}

void *KelAppParticipantGetUserData(KelAppParticipant *handle) { return (*handle)->userData; }

KelLocalParticipant *KelAppParticipantGetLocalParticipant(KelAppParticipant *handle) {
    // Points into the record, so it is no longer valid once the participant is destructed.
    return &(*handle)->localParticipant;
}

void KelAppParticipantSetIpPrecedence(KelAppParticipant *handle, const KelAppParticipantIpPrecedence *precedence) {
    KelAppParticipantRecord *record = RecordOf(handle);
    if (record == nullptr || precedence == nullptr) {
        return;
    }
    // Changes the media classes only. The signaling field is not used here; it takes effect at
    // construction.
    ApplyMediaPrecedence(record, precedence);
}

// ---- echo suppressor ----

KelAudioAES *KelAppParticipantGetAudioAes(KelAppParticipant *handle) {
    // Null for a null or destructed handle. The echo suppressor functions below pass the result on
    // without checking it.
    KelAppParticipantRecord *record = RecordOf(handle);
    return record != nullptr ? record->aes : nullptr;
}
void KelAppParticipantSetAesOn(KelAppParticipant *handle) { KelAudioAesSetAesOn(KelAppParticipantGetAudioAes(handle)); }
void KelAppParticipantSetAesOff(KelAppParticipant *handle) {
    KelAudioAesSetAesOff(KelAppParticipantGetAudioAes(handle));
}
KelBool KelAppParticipantIsAesOn(KelAppParticipant *handle) {
    return KelAudioAesIsAesOn(KelAppParticipantGetAudioAes(handle));
}
void KelAppParticipantResetAes(KelAppParticipant *handle) { KelAudioAESReset(KelAppParticipantGetAudioAes(handle)); }
KelInt KelAppParticipantGetAesEchoCoupling(KelAppParticipant *handle) {
    return KelAudioAesGetEchoCoupling(KelAppParticipantGetAudioAes(handle));
}

// ---- hooks ----

void KelAppParticipantCallReceived_(KelLocalParticipant *lp, KelCall *call, KelBool conference, void *handle) {
    auto *h = static_cast<KelAppParticipant *>(handle);
    KelAppParticipantRecord *record = *h;
    // An incoming call is answered at once; the application is not asked and first hears of it
    // through the connect callback.
    KelLocalParticipantAnswerCall(lp, call);
    KelLocalParticipantSetDynamicViewPolicy(lp, 0);
    if (auto *renderer = static_cast<KelAppRenderer *>(KelLocalParticipantGetAppRenderer_(lp))) {
        KelAppRendererOnConnected_(renderer, conference);
    }
    // Puts all media back to 2, so a failure noted as 1 during an earlier call no longer counts
    // towards the test for all media having failed. Relaxed order is enough for the flags
    // themselves, as they publish no other data.
    __atomic_store_n(&record->audioState, 2u, __ATOMIC_RELAXED);
    __atomic_store_n(&record->videoState, 2u, __ATOMIC_RELAXED);
    __atomic_store_n(&record->applicationState, 2u, __ATOMIC_RELAXED);
    // Comes last, so the renderer already knows of the connection when the application reacts.
    if (record->connectCallback != nullptr) {
        record->connectCallback(h, record->userData);
    }
}

void KelAppParticipantCallAnswered_(KelLocalParticipant *lp, KelBool conference, void *handle) {
    auto *h = static_cast<KelAppParticipant *>(handle);
    // The same renderer notice and connect callback as for an incoming call, so the application
    // cannot tell the two apart by the callback.
    if (auto *renderer = static_cast<KelAppRenderer *>(KelLocalParticipantGetAppRenderer_(lp))) {
        KelAppRendererOnConnected_(renderer, conference);
    }
    KelLocalParticipantSetDynamicViewPolicy(lp, 0);
    if ((*h)->connectCallback != nullptr) {
        (*h)->connectCallback(h, (*h)->userData);
    }
}

void KelAppParticipantCallEnded_(KelLocalParticipant *lp, void *, KelLocalParticipantCallEndReason reason,
                                 void *handle) {
    auto *h = static_cast<KelAppParticipant *>(handle);
    KelAppParticipantRecord *record = *h;
    // Sorts the reasons into three outcomes: 0 is a completed leave, 1, 3, 4, 6 and 7 a failed
    // connection, and 2, 5 and 9 a disconnect from the other side. Any other reason, such as 8, is
    // dropped without a callback.
    switch (reason) {
        case 0:
            if (record->leaveCompletedCallback != nullptr) {
                record->leaveCompletedCallback(h, record->userData);
            }
            break;
        case 1:
        case 3:
        case 4:
        case 6:
        case 7:
            if (record->connectFailedCallback != nullptr) {
                record->connectFailedCallback(h, record->userData);
            }
            break;
        case 2:
        case 5:
        case 9:
            // Only this group informs the renderer from here. For a leave, KelAppParticipantLeave
            // has done so before ending the call.
            ParticipantRendererLeft(lp);
            if (record->remoteDisconnectCallback != nullptr) {
                // The second argument is 0 for reason 5 and 1 for reasons 2 and 9.
                record->remoteDisconnectCallback(h, reason == 5 ? 0 : 1, record->userData);
            }
            break;
        default: break;
    }
}

void KelAppParticipantConferenceJoined_(KelLocalParticipant *lp, void *) {
    // Goes to the renderer alone; the application has no callback for joining a conference.
    if (auto *renderer = static_cast<KelAppRenderer *>(KelLocalParticipantGetAppRenderer_(lp))) {
        KelAppRendererOnJoined_(renderer);
    }
}

void KelAppParticipantOnRefer_(KelLocalParticipant *, const char *refer, void *handle) {
    auto *h = static_cast<KelAppParticipant *>(handle);
    // Without a registered callback the refer is dropped.
    if ((*h)->referCallback != nullptr) {
        (*h)->referCallback(h, refer, (*h)->userData);
    }
}

KelUint32 KelAppParticipantSelectCodecs_(KelLocalParticipant *, KelLocalSource *source,
                                         const KelVector_KelMedia *candidates, void *handle) {
    const auto count = static_cast<KelUint32>(KelVectorSize(candidates));
    // Returning count, one past the last index, means that no candidate was picked. For anything
    // but audio that is the answer straight away.
    if (KelLocalSourceGetType(source) != KEL_SOURCETYPE_AUDIO) {
        return count;
    }
    // Only the value 1 lowers the cap to 16000; any other lowAudioRate leaves 32000.
    const KelUint cap = (*static_cast<KelAppParticipant *>(handle))->lowAudioRate == 1 ? 16000 : 32000;
    KelUint32 best = count;
    KelUint bestRate = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        const KelMedia *media = KelVectorAtConst(candidates, i);
        const char *name = KelMediaGetCodecMimeTypeCStr(media);
        const KelUint rate = KelMediaGetClockRate(media);
        // Keeps the mono RED candidate with the highest rate within the cap. Offered 32000, 16000
        // and 8000 in that order, a cap of 16000 gives index 1 and a cap of 32000 index 0. Equal
        // rates keep the earlier one, and audio without a matching RED entry ends with count.
        if (name != nullptr && strcmp(name, "RED") == 0 && KelMediaGetNumberOfChannels(media) == 1 && rate <= cap &&
            (best == count || rate > bestRate)) {
            best = i;
            bestRate = rate;
        }
    }
    return best;
}

void KelAppParticipantOnRtpSessionConnectivityCheckFailed_(KelLocalParticipant *lp, KelUint32 mediaType,
                                                           void *handle) {
    auto *h = static_cast<KelAppParticipant *>(handle);
    KelAppParticipantRecord *record = *h;
    // Notes the failure for one medium as 1. Other media types change nothing, but the test below
    // still runs.
    switch (mediaType) {
        case KEL_SOURCETYPE_VIDEO:
            KEL_LOG_INFO(Category(), "RTP Session connectivity check failed for video");
            __atomic_store_n(&record->videoState, 1u, __ATOMIC_RELAXED);
            break;
        case KEL_SOURCETYPE_AUDIO:
            KEL_LOG_INFO(Category(), "RTP Session connectivity check failed for audio");
            __atomic_store_n(&record->audioState, 1u, __ATOMIC_RELAXED);
            break;
        case KEL_SOURCETYPE_APPLICATION:
            KEL_LOG_INFO(Category(), "RTP Session connectivity check failed for application");
            __atomic_store_n(&record->applicationState, 1u, __ATOMIC_RELAXED);
            break;
        default: break;
    }
    // One or two failed media leave the call alone. Once all three are at 1, the renderer is told
    // first and then the application's callback runs.
    if (__atomic_load_n(&record->videoState, __ATOMIC_RELAXED) == 1 &&
        __atomic_load_n(&record->audioState, __ATOMIC_RELAXED) == 1 &&
        __atomic_load_n(&record->applicationState, __ATOMIC_RELAXED) == 1) {
        KEL_LOG_INFO(Category(), "RTP Session connectivity check failed for all media. Disconnecting the whole call "
                                 "session");
        ParticipantRendererLeft(lp);
        if (record->rtpSessionConnectivityCheckFailedCallback != nullptr) {
            record->rtpSessionConnectivityCheckFailedCallback(h, 3, record->userData);
        }
    }
}
