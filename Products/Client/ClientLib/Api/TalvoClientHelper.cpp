#include "Products/Client/ClientLib/Api/TalvoClientHelper.h"

#include <stdio.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Logic/AppHelperServer.h"

namespace {

// Everything the helper holds while it runs; touched only by the thread that
// starts and stops the library.
struct HelperRig {
    bool transportsInitialized = false;
    bool mallocInitialized = false;
    bool loopBuilt = false;
    bool tcpBuilt = false;
    bool udpBuilt = false;
    bool tcpRegistered = false;
    bool udpRegistered = false;
    bool serverBuilt = false;
    KelSocketTimerLoop loop{};
    KelTcpTransport tcp{};
    KelUdpTransport udp{};
    AppHelperServer_ server{};
};

HelperRig rig;

void OnHelperEvent(KelUint32 event, const void *data, KelUint32 length, void *logic) {
    AppLogicOnHelperEvent(event, data, length, static_cast<AppLogic_ *>(logic));
}

// Brings the transports the helper listens through, unless they are there.
bool BringTransports() {
    KelAllocator *allocator = KelMallocAllocatorGet();
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelSocketTimerLoopConstruct(&rig.loop, "AppHelperServerLoop", priority, allocator) == nullptr) {
        return false;
    }
    rig.loopBuilt = true;
    KelSocketEngine *engine = KelSocketTimerLoopGetSocketEngine(&rig.loop);
    if (KelTcpTransportConstruct(&rig.tcp, engine, allocator) == nullptr) {
        return false;
    }
    rig.tcpBuilt = true;
    if (KelUdpTransportConstruct(&rig.udp, engine, allocator) == nullptr) {
        return false;
    }
    rig.udpBuilt = true;
    // A transport already registered under the name is used as it is.
    KelTransportManager *manager = KelTransportManagerGetDefault();
    rig.tcpRegistered = KelTransportManagerRegisterTransport(manager, KelTcpTransportGetTransport(&rig.tcp));
    rig.udpRegistered = KelTransportManagerRegisterTransport(manager, KelUdpTransportGetTransport(&rig.udp));
    return true;
}

void ReleaseRig() {
    if (rig.serverBuilt) {
        AppHelperServerStop(&rig.server);
        AppHelperServerDestruct(&rig.server);
        rig.serverBuilt = false;
    }
    KelTransportManager *manager = KelTransportManagerGetDefault();
    if (rig.tcpRegistered) {
        KelTransportManagerUnregisterTransport(manager, KelTcpTransportGetTransport(&rig.tcp));
    }
    if (rig.udpRegistered) {
        KelTransportManagerUnregisterTransport(manager, KelUdpTransportGetTransport(&rig.udp));
    }
    // The loop stops first so that no socket event reaches a transport being destroyed.
    if (rig.loopBuilt) {
        KelSocketTimerLoopStop(&rig.loop);
    }
    if (rig.udpBuilt) {
        KelUdpTransportDestruct(&rig.udp);
    }
    if (rig.tcpBuilt) {
        KelTcpTransportDestruct(&rig.tcp);
    }
    if (rig.loopBuilt) {
        KelSocketTimerLoopDestruct(&rig.loop);
    }
    if (rig.mallocInitialized) {
        KelMallocAllocatorUninitialize();
    }
    if (rig.transportsInitialized) {
        KelTransportUninitialize();
    }
    // The records stay; their constructors fill them again at the next start.
    rig.transportsInitialized = rig.mallocInitialized = rig.loopBuilt = rig.tcpBuilt = rig.udpBuilt = false;
    rig.tcpRegistered = rig.udpRegistered = false;
}

}  // namespace

bool TalvoClientHelperStart(AppLogic_ *logic, const char *endpointId, KelInt32 port, const char *buildTag,
                            KelUint32 *messageType, KelUint32 *code) {
    const KelInt app = AppLogicCategory();
    *messageType = 0;
    *code = 0;
    if (rig.serverBuilt) {
        return true;
    }
    AppHelperServerParameters_ parameters{};
    snprintf(parameters.endpointId, sizeof parameters.endpointId, "%s", endpointId != nullptr ? endpointId : "");
    snprintf(parameters.buildTag, sizeof parameters.buildTag, "%s", buildTag != nullptr ? buildTag : "");
    parameters.configuration = &appConfig;
    parameters.logic = logic;
    bool built = port > 0 && port <= 65535;
    if (built) {
        parameters.port = static_cast<KelUint16>(port);
        rig.transportsInitialized = KelTransportInitialize();
        rig.mallocInitialized = rig.transportsInitialized && KelMallocAllocatorInitialize();
        built = rig.mallocInitialized && BringTransports();
        parameters.timers = built ? KelSocketTimerLoopGetTimerManager(&rig.loop) : nullptr;
        built = built &&
                AppHelperServerConstruct(&rig.server, &parameters, OnHelperEvent, logic, KelMallocAllocatorGet()) !=
                    nullptr;
    }
    if (!built) {
        KEL_LOG_FATAL(app, "%s", "AppHelperServerConstruct() returned error!");
        *messageType = TALVO_CLIENT_USER_MESSAGE_TYPE_HELPER_CONSTRUCT_FAILED;
        *code = 16;
        ReleaseRig();
        return false;
    }
    rig.serverBuilt = true;
    KelUint32 result = APP_HELPER_SERVER_FAILED;
    if (!AppHelperServerStart(&rig.server, &result)) {
        KEL_LOG_FATAL(app, "%s", "AppHelperServerStart() returned error!");
        // No TCP listener: most likely another client holds the port.
        if (result != APP_HELPER_SERVER_NO_TCP) {
            *messageType = TALVO_CLIENT_USER_MESSAGE_TYPE_HELPER_START_FAILED;
            *code = 17;
        }
        ReleaseRig();
        return false;
    }
    return true;
}

void TalvoClientHelperStop(void) { ReleaseRig(); }

bool TalvoClientHelperRunning_(void) { return rig.serverBuilt; }
