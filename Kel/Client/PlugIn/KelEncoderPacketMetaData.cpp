#include "Kel/Client/PlugIn/KelEncoderPacketMetaData.h"

KelEncoderPacketMetaData *KelEncoderPacketMetaDataConstruct(KelEncoderPacketMetaData *m, KelUint32 timestampIncrement,
                                                            KelBool marker, KelBool fecProtect, KelBool fecClose,
                                                            KelTime captureTime, KelBool cache, KelBool intra,
                                                            KelBool intraStart, KelUint32 precedenceClass,
                                                            KelUint8 priority) {
    m->timestampIncrement = timestampIncrement;
    m->marker = marker;
    m->fecProtect = fecProtect;
    m->fecClose = fecClose;
    m->captureTime = captureTime;
    m->cache = cache;
    m->intra = intra;
    m->intraStart = intraStart;
    m->precedenceClass = precedenceClass;
    m->priority = priority;
    return m;
}

KelEncoderPacketMetaData *KelEncoderPacketMetaDataConstructAudio(KelEncoderPacketMetaData *m,
                                                                 KelUint32 timestampIncrement, KelBool marker,
                                                                 KelTime captureTime) {
    return KelEncoderPacketMetaDataConstruct(m, timestampIncrement, marker, false, false, captureTime, false, false,
                                             false, 1, 0);
}
