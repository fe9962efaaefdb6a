// ICE configuration: the application's static address mappings (a callback
// that names the public addresses of a newly bound host socket, and a map of
// local interface addresses to mapped addresses) and the choice of candidate
// priority layout. A session takes a copy (KelIceMultimediaSessionSetConfiguration).
#ifndef KEL_ICE_KELICECONFIGURATION_H
#define KEL_ICE_KELICECONFIGURATION_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// Fills mapped with the addresses that local (a newly bound host socket) is
// known under; each becomes one static mapping candidate. False fails the socket.
using KelIceStaticAddressMappingCallback = KelBool (*)(const KelTransportAddress *local,
                                                       KelVector_KelTransportAddress *mapped, void *userData);

struct KelIceStaticAddressMap {
    KelTransportAddress localAddress;
    KelTransportAddress mappedAddress;
};

// Copies both addresses; null with nothing left constructed when a copy fails.
KelIceStaticAddressMap *KelIceStaticAddressMapConstruct(KelIceStaticAddressMap *map, const KelTransportAddress *local,
                                                        const KelTransportAddress *mapped);
KelIceStaticAddressMap *KelIceStaticAddressMapConstructCopy(KelIceStaticAddressMap *map,
                                                            const KelIceStaticAddressMap *other);
KelIceStaticAddressMap *KelIceStaticAddressMapAssign(KelIceStaticAddressMap *map, const KelIceStaticAddressMap *other);
void KelIceStaticAddressMapDestruct(KelIceStaticAddressMap *map);
void KelIceStaticAddressMapSwap(KelIceStaticAddressMap *a, KelIceStaticAddressMap *b);
// Maps have no equality or order (their addresses have none): both assert.
KelBool KelIceStaticAddressMapEqual(const KelIceStaticAddressMap *a, const KelIceStaticAddressMap *b);
inline const KelTransportAddress *KelIceStaticAddressMapGetLocalAddress(const KelIceStaticAddressMap *map) {
    return &map->localAddress;
}
inline const KelTransportAddress *KelIceStaticAddressMapGetMappedAddress(const KelIceStaticAddressMap *map) {
    return &map->mappedAddress;
}
KEL_ELEMENT_TRAITS(KelIceStaticAddressMap);
using KelVector_KelIceStaticAddressMap = KelVector<KelIceStaticAddressMap>;

struct KelIceConfiguration {
    KelIceStaticAddressMappingCallback staticAddressMappingCallback;
    void *staticAddressMappingUserData;
    KelVector_KelIceStaticAddressMap addressMap;
    KelBool useInterfacePrimaryPriority;  // rank candidates by interface before type
};

KelIceConfiguration *KelIceConfigurationConstruct(KelIceConfiguration *config, KelAllocator *allocator);
void KelIceConfigurationDestruct(KelIceConfiguration *config);
KelIceConfiguration *KelIceConfigurationConstructCopy(KelIceConfiguration *config, const KelIceConfiguration *other);
// Null (scalar fields unchanged) when the map cannot be copied.
KelIceConfiguration *KelIceConfigurationAssign(KelIceConfiguration *config, const KelIceConfiguration *other);
void KelIceConfigurationSetStaticAddressMappingCallback(KelIceConfiguration *config,
                                                        KelIceStaticAddressMappingCallback callback, void *userData);
KelBool KelIceConfigurationSetAddressMap(KelIceConfiguration *config, const KelVector_KelIceStaticAddressMap *map);
inline const KelVector_KelIceStaticAddressMap *KelIceConfigurationGetAddressMap(const KelIceConfiguration *config) {
    return &config->addressMap;
}
inline void KelIceConfigurationUseInterfacePrimaryPriority(KelIceConfiguration *config, KelBool flag) {
    config->useInterfacePrimaryPriority = flag;
}
inline KelBool KelIceConfigurationGetUseInterfacePrimaryPriority(const KelIceConfiguration *config) {
    return config->useInterfacePrimaryPriority;
}

#endif
