// Shared by the SRTP plug-in's tests and fuzz target: a connection
// description that asks for SRTP on both components, with one master key.
#ifndef SAMPLES_SRTPPLUGIN_TESTS_SRTPTESTSUPPORT_H
#define SAMPLES_SRTPPLUGIN_TESTS_SRTPTESTSUPPORT_H

#include <cstddef>
#include <vector>

#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Signaling/KelSrtp.h"

// AES-CM of encryptionBits on both components, HMAC-SHA1 with rtpTag and
// rtcpTag bits (0: no authentication description), and the master key.
inline void SrtpTestAddProtection(KelConnection *c, KelInt encryptionBits, KelInt rtpTag, KelInt rtcpTag,
                                  const std::vector<KelUint8> &key, const std::vector<KelUint8> &salt,
                                  KelAllocator *a) {
    for (KelInt type : {0, 1}) {
        KelComponent component;
        KelComponentConstruct(&component, type, nullptr, a);
        KelComponentSetEncryptionCStr(&component, "AES", "CM", encryptionBits);
        const KelInt tag = type == 0 ? rtpTag : rtcpTag;
        if (tag) {
            KelComponentSetAuthenticationCStr(&component, "SHA-1", "HMAC", 160, tag);
        }
        KelConnectionAddComponent(c, &component);
        KelComponentDestruct(&component);
    }
    KelSrtp srtp;
    KelSrtpConstruct(&srtp, a);
    KelMasterKey k;
    KelMasterKeyConstruct(&k, salt.data(), static_cast<KelInt>(salt.size()), key.data(),
                          static_cast<KelInt>(key.size()), a);
    KelSrtpInsertMasterKey(&srtp, &k);
    KelMasterKeyDestruct(&k);
    KelConnectionSetSrtp(c, &srtp);
    KelSrtpDestruct(&srtp);
}

// The bytes of an RTP packet: h's header, then the payload.
inline std::vector<KelUint8> SrtpTestWholePacket(const KelRtpHeader *h, const KelUint8 *payload, size_t length) {
    std::vector<KelUint8> whole(KelRtpHeaderGetEncodedLength(h));
    KelRtpHeaderToBuf(h, whole.data());
    whole.insert(whole.end(), payload, payload + length);
    return whole;
}

// A plain RTP packet (version 2, payload type 96) from ssrc with sequence
// number seq and the given timestamp; payload bytes seq, seq + 1, ...
inline std::vector<KelUint8> SrtpTestPlainRtp(KelUint32 ssrc, KelUint16 seq, size_t payload, KelUint32 timestamp) {
    std::vector<KelUint8> p = {0x80,
                               96,
                               static_cast<KelUint8>(seq >> 8),
                               static_cast<KelUint8>(seq),
                               static_cast<KelUint8>(timestamp >> 24),
                               static_cast<KelUint8>(timestamp >> 16),
                               static_cast<KelUint8>(timestamp >> 8),
                               static_cast<KelUint8>(timestamp),
                               static_cast<KelUint8>(ssrc >> 24),
                               static_cast<KelUint8>(ssrc >> 16),
                               static_cast<KelUint8>(ssrc >> 8),
                               static_cast<KelUint8>(ssrc)};
    for (size_t i = 0; i < payload; ++i) {
        p.push_back(static_cast<KelUint8>(seq + i));
    }
    return p;
}

#endif
