// Shared by the SRTP plug-in's tests and fuzz target: a connection
// description that asks for SRTP on both components, with one master key.
#ifndef SAMPLES_SRTPPLUGIN_TESTS_SRTPTESTSUPPORT_H
#define SAMPLES_SRTPPLUGIN_TESTS_SRTPTESTSUPPORT_H

#include <vector>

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

#endif
