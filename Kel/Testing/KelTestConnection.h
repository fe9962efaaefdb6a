// Connection descriptions for media tests: the RTP and RTCP components at
// given addresses, keyed or not, as a session's offer or answer carries them.
#ifndef KEL_TESTING_KELTESTCONNECTION_H
#define KEL_TESTING_KELTESTCONNECTION_H

#include <string>

#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Transport/KelTransportAddress.h"

namespace keltest {

// Adds c's RTP component at rtp and its RTCP component at rtcp ("host:port"
// texts of transport's kind), with AES-CM-128/HMAC-SHA1-80 when keyed.
inline void AddMediaComponents(KelConnection *c, KelTransport *transport, const std::string &rtp,
                               const std::string &rtcp, bool keyed, KelAllocator *a) {
    for (KelInt type : {KEL_COMPONENT_RTP, KEL_COMPONENT_RTCP}) {
        const std::string &text = type == KEL_COMPONENT_RTP ? rtp : rtcp;
        KelVector_KelTransportAddress addresses;
        KelVectorConstructDefault(&addresses, a);
        KelTransportAddress address;
        KelTransportAddressConstructFromString(&address, transport, text.c_str(), text.size());
        KelVectorPushBack(&addresses, &address);
        KelTransportAddressDestruct(&address);
        KelComponent component;
        KelComponentConstruct(&component, type, &addresses, a);
        if (keyed) {
            KelComponentSetEncryptionCStr(&component, "AES", "CM", 128);
            KelComponentSetAuthenticationCStr(&component, "SHA-1", "HMAC", 160, 80);
        }
        KelConnectionAddComponent(c, &component);
        KelComponentDestruct(&component);
        KelVectorDestruct(&addresses);
    }
}

}  // namespace keltest

#endif
