#include "Kel/ProtocolStack/KelTransactionConfig.h"

namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000 * kMs;

}  // namespace

KelTransactionConfig *KelTransactionConfigConstructReliable(KelTransactionConfig *config) {
    config->RetransWindow = 0;
    config->RequestTimeout = 30 * kSec;
    config->SlowResponseWarningTime = 5 * kSec;
    config->RetransTimeoutInit = 0;
    config->RetransTimeoutMin = 0;
    config->RetransTimeoutMax = 0;
    config->MaxRetransmissions = 0;
    config->AppResponseTimeout = 29 * kSec;
    config->HistoryTime = 0;
    config->CompactEncoding = true;
    config->SendDelay = 20 * kMs;
    config->MaxPacketSize = 4294967295u;
    config->MaxTransPerPacket = 16;
    return config;
}

KelTransactionConfig *KelTransactionConfigConstructUnreliable(KelTransactionConfig *config) {
    config->RetransWindow = 20 * kSec;
    config->RequestTimeout = 30 * kSec;
    config->SlowResponseWarningTime = 5 * kSec;
    config->RetransTimeoutInit = 2 * kSec;
    config->RetransTimeoutMin = 20 * kMs;
    config->RetransTimeoutMax = 5 * kSec;
    config->MaxRetransmissions = 3;
    config->AppResponseTimeout = 29 * kSec;
    config->HistoryTime = 30 * kSec;
    config->CompactEncoding = true;
    config->SendDelay = 20 * kMs;
    config->MaxPacketSize = 65536;
    config->MaxTransPerPacket = 16;
    return config;
}

KelTransactionConfig *KelTransactionConfigConstructCopy(KelTransactionConfig *config,
                                                        const KelTransactionConfig *other) {
    *config = *other;
    return config;
}
