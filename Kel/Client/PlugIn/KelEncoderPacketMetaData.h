// KelEncoderPacketMetaData: what an encoder hands over with every encoded RTP
// payload, so that the sender can stamp, protect, cache and pace the packet.
#ifndef KEL_CLIENT_PLUGIN_KELENCODERPACKETMETADATA_H
#define KEL_CLIENT_PLUGIN_KELENCODERPACKETMETADATA_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

struct KelEncoderPacketMetaData {
    KelUint32 timestampIncrement;  // added to the stream's RTP timestamp before this packet; 0 inside a frame
    KelBool marker;                // RTP marker bit
    KelBool fecProtect;            // protect this packet with ULP FEC
    KelBool fecClose;              // the FEC packet protecting it is complete after it
    KelTime captureTime;           // capture time of the packet's frame
    KelBool cache;                 // keep the payload for retransmission
    KelBool intra;                 // part of an intra picture
    KelBool intraStart;            // starts a stream decodable without older packets
    KelUint32 precedenceClass;     // index the media session maps to a precedence per source type
    KelUint8 priority;             // handed to the bandwidth manager
};

// Fills the fields in declaration order; cannot fail.
KelEncoderPacketMetaData *KelEncoderPacketMetaDataConstruct(KelEncoderPacketMetaData *m, KelUint32 timestampIncrement,
                                                            KelBool marker, KelBool fecProtect, KelBool fecClose,
                                                            KelTime captureTime, KelBool cache, KelBool intra,
                                                            KelBool intraStart, KelUint32 precedenceClass,
                                                            KelUint8 priority);
inline void KelEncoderPacketMetaDataDestruct(KelEncoderPacketMetaData *) {}

// The metadata every audio codec sends with a packet: one whole frame of
// increment samples per channel, no FEC, no cache, precedence class 1,
// priority 0.
KelEncoderPacketMetaData *KelEncoderPacketMetaDataConstructAudio(KelEncoderPacketMetaData *m,
                                                                 KelUint32 timestampIncrement, KelBool marker,
                                                                 KelTime captureTime);

#endif
