// The transport module's start-up: its init table (log, the open-descriptor
// raise, network interfaces and their manager, the transport registry,
// sockets, host names).
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Transport/KelHost.h"
#include "Kel/Transport/KelNetworkInterface.h"
#include "Kel/Transport/KelNetworkInterfaceManager.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportLog.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// The target of the open-descriptor raise: enough for many simultaneous
// connections, never above what the hard limit allows.
constexpr rlim_t openFileTarget = 10240;

// Order matters: the log entry precedes the descriptor raise, which reports its failures under the
// transport log category. A null second member marks a step with nothing to undo.
constexpr KelInitTableEntry transportInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportLogInit, nullptr},
    {KelTransportOpenFileCountInit, nullptr},
    {KelNetworkInterfaceInit, KelNetworkInterfaceUninit},
    {KelNetworkInterfaceManagerInitialize, KelNetworkInterfaceManagerUninitialize},
    {KelTransportManagerInitialize, KelTransportManagerUninitialize},
    {KelSocketInit, KelSocketUninit},
    {KelHostInitialize, KelHostUninitialize},
};
constexpr KelSizeT transportInitTableSize = sizeof(transportInitTable) / sizeof(transportInitTable[0]);

// Shared by the initialise and uninitialise calls below, so both must pass this same counter with
// the same table.
KelInt transportInitCount = 0;

}  // namespace

KelBool KelTransportOpenFileCountInit(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // errno is saved at once, since later calls such as strerror may change it.
        int e = errno;
        KEL_LOG_ERROR(kelTransportLogCategory, "getrlimit(RLIMIT_NOFILE) failed: %s (errno=%d).", strerror(e), e);
        return false;
    }
    // With a hard limit of 4096 the target is 4096; with 1048576 it is 10240.
    rlim_t target = limit.rlim_max < openFileTarget ? limit.rlim_max : openFileTarget;
    // The soft limit is only ever raised. A process at 1024 with a high hard limit goes to 10240,
    // while one already at 65536 or unlimited is left alone. The hard limit is passed back
    // unchanged.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        limit.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            int e = errno;
            KEL_LOG_ERROR(kelTransportLogCategory, "setrlimit(RLIMIT_NOFILE, {cur=%llu, max=%llu} failed: %s (errno=%d)",
                          static_cast<unsigned long long>(limit.rlim_cur),
                          static_cast<unsigned long long>(limit.rlim_max), strerror(e), e);
            // A refused raise fails this init step, rather than carrying on with the lower limit.
            return false;
        }
    }
    return true;
}

KelBool KelTransportInitialize(void) {
    return KelInitTableInitializeEx(transportInitTable, transportInitTableSize, &transportInitCount);
}

void KelTransportUninitialize(void) {
    KelInitTableUninitializeEx(transportInitTable, transportInitTableSize, &transportInitCount);
}
