#include "Kel/Transport/KelTransportLog.h"

#include "Kel/Os/KelLog.h"

KelInt kelTransportLogCategory = -1;
KelInt kelSocketEngineLogCategory = -1;

KelBool KelTransportLogInit(void) {
    kelTransportLogCategory = KelLogRegisterCategory("KelTransport", "Networking and transport of data");
    kelSocketEngineLogCategory =
        KelLogRegisterCategory("KelSocketEngine", "The loop that listens for network events");
    return kelTransportLogCategory != -1 && kelSocketEngineLogCategory != -1;
}
