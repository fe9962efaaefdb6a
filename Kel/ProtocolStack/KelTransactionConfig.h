// Timing and packing settings of transactions and packets, with the presets
// for reliable (stream) and unreliable (datagram) transports.
#ifndef KEL_PROTOCOLSTACK_KELTRANSACTIONCONFIG_H
#define KEL_PROTOCOLSTACK_KELTRANSACTIONCONFIG_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

// Every time is a KelTime in nanoseconds.
struct KelTransactionConfig {
    KelTime RetransWindow;            // retransmissions are scheduled only this long after the first send
    KelTime RequestTimeout;           // a request fails this long after its creation
    KelTime SlowResponseWarningTime;  // slower responses are logged as warnings
    KelTime RetransTimeoutInit;       // round-trip estimate until a response was timed
    KelTime RetransTimeoutMin;        // bounds of a retransmission timeout
    KelTime RetransTimeoutMax;
    KelUint32 MaxRetransmissions;     // 0 also means: responses are not acknowledged
    KelTime AppResponseTimeout;       // the application must answer a request within this
    KelTime HistoryTime;              // a server transaction stays this long after its creation
    KelBool CompactEncoding;
    KelTime SendDelay;                // how long the first transaction of a packet waits for companions
    KelUint32 MaxPacketSize;          // bytes of packet text
    KelUint32 MaxTransPerPacket;
};

KelTransactionConfig *KelTransactionConfigConstructReliable(KelTransactionConfig *config);
KelTransactionConfig *KelTransactionConfigConstructUnreliable(KelTransactionConfig *config);
KelTransactionConfig *KelTransactionConfigConstructCopy(KelTransactionConfig *config,
                                                        const KelTransactionConfig *other);
inline void KelTransactionConfigDestruct(KelTransactionConfig *) {}

#define KEL_TRANSACTION_CONFIG_FIELD_(Type, Field)                                                   \
    inline Type KelTransactionConfigGet##Field(const KelTransactionConfig *c) { return c->Field; } \
    inline void KelTransactionConfigSet##Field(KelTransactionConfig *c, Type v) { c->Field = v; }
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, RetransWindow)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, RequestTimeout)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, SlowResponseWarningTime)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, RetransTimeoutInit)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, RetransTimeoutMin)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, RetransTimeoutMax)
KEL_TRANSACTION_CONFIG_FIELD_(KelUint32, MaxRetransmissions)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, AppResponseTimeout)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, HistoryTime)
KEL_TRANSACTION_CONFIG_FIELD_(KelBool, CompactEncoding)
KEL_TRANSACTION_CONFIG_FIELD_(KelTime, SendDelay)
KEL_TRANSACTION_CONFIG_FIELD_(KelUint32, MaxPacketSize)
KEL_TRANSACTION_CONFIG_FIELD_(KelUint32, MaxTransPerPacket)
#undef KEL_TRANSACTION_CONFIG_FIELD_

#endif
