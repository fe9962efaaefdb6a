/*
 * Builds, copies and destroys the ICE settings and the address pairs held in their map. A
 * KelIceConfiguration owns its vector of pairs, and each pair owns copies of its two addresses,
 * while the callback's user data is only a borrowed pointer. Operations that can fail return null
 * or false, and the copying ones do the fallible vector work before they touch the plain fields.
 */
#include "Kel/Ice/KelIceConfiguration.h"

#include "Kel/Utils/KelMisc.h"

KelIceStaticAddressMap *KelIceStaticAddressMapConstruct(KelIceStaticAddressMap *map, const KelTransportAddress *local,
                                                        const KelTransportAddress *mapped) {
    if (KelTransportAddressConstructCopy(&map->localAddress, local) == nullptr) {
        return nullptr;
    }
    if (KelTransportAddressConstructCopy(&map->mappedAddress, mapped) == nullptr) {
        // The local address is already built here, so it must be undone for the caller to be left
        // with nothing to destruct.
        KelTransportAddressDestruct(&map->localAddress);
        return nullptr;
    }
    return map;
}

KelIceStaticAddressMap *KelIceStaticAddressMapConstructCopy(KelIceStaticAddressMap *map,
                                                            const KelIceStaticAddressMap *other) {
    return KelIceStaticAddressMapConstruct(map, &other->localAddress, &other->mappedAddress);
}

KelIceStaticAddressMap *KelIceStaticAddressMapAssign(KelIceStaticAddressMap *map, const KelIceStaticAddressMap *other) {
    if (map == other) {
        return map;
    }
    // The copy is made aside and swapped in, so a failed copy leaves map as it was; after the
    // swap, copy holds the old addresses and its destruct releases them.
    KelIceStaticAddressMap copy;
    if (KelIceStaticAddressMapConstructCopy(&copy, other) == nullptr) {
        return nullptr;
    }
    KelIceStaticAddressMapSwap(map, &copy);
    KelIceStaticAddressMapDestruct(&copy);
    return map;
}

void KelIceStaticAddressMapDestruct(KelIceStaticAddressMap *map) {
    KelTransportAddressDestruct(&map->mappedAddress);
    KelTransportAddressDestruct(&map->localAddress);
}

void KelIceStaticAddressMapSwap(KelIceStaticAddressMap *a, KelIceStaticAddressMap *b) {
    KelTransportAddressSwap(&a->localAddress, &b->localAddress);
    KelTransportAddressSwap(&a->mappedAddress, &b->mappedAddress);
}

KelBool KelIceStaticAddressMapEqual(const KelIceStaticAddressMap *, const KelIceStaticAddressMap *) {
    KEL_ASSERT(!"static address maps have no equality");
    // Reached only where the assertion does not stop the program; a map then compares unequal even
    // to itself.
    return false;
}

KelIceConfiguration *KelIceConfigurationConstruct(KelIceConfiguration *config, KelAllocator *allocator) {
    if (KelVectorConstructDefault(&config->addressMap, allocator) == nullptr) {
        return nullptr;
    }
    // Defaults: no mapping callback, an empty address map and the layout that ranks by candidate
    // type first.
    config->staticAddressMappingCallback = nullptr;
    config->staticAddressMappingUserData = nullptr;
    config->useInterfacePrimaryPriority = false;
    return config;
}

void KelIceConfigurationDestruct(KelIceConfiguration *config) { KelVectorDestruct(&config->addressMap); }

KelIceConfiguration *KelIceConfigurationConstructCopy(KelIceConfiguration *config, const KelIceConfiguration *other) {
    if (KelVectorConstructCopy(&config->addressMap, &other->addressMap) == nullptr) {
        return nullptr;
    }
    config->staticAddressMappingCallback = other->staticAddressMappingCallback;
    config->staticAddressMappingUserData = other->staticAddressMappingUserData;
    config->useInterfacePrimaryPriority = other->useInterfacePrimaryPriority;
    return config;
}

KelIceConfiguration *KelIceConfigurationAssign(KelIceConfiguration *config, const KelIceConfiguration *other) {
    if (config == other) {
        return config;
    }
    if (KelVectorAssign(&config->addressMap, &other->addressMap) == nullptr) {
        return nullptr;
    }
    config->staticAddressMappingCallback = other->staticAddressMappingCallback;
    config->staticAddressMappingUserData = other->staticAddressMappingUserData;
    config->useInterfacePrimaryPriority = other->useInterfacePrimaryPriority;
    return config;
}

void KelIceConfigurationSetStaticAddressMappingCallback(KelIceConfiguration *config,
                                                        KelIceStaticAddressMappingCallback callback, void *userData) {
    // Passing a null callback turns the callback off again; userData is kept as given, so it must
    // stay valid as long as this configuration or a copy of it may be used.
    config->staticAddressMappingCallback = callback;
    config->staticAddressMappingUserData = userData;
}

KelBool KelIceConfigurationSetAddressMap(KelIceConfiguration *config, const KelVector_KelIceStaticAddressMap *map) {
    return KelVectorAssign(&config->addressMap, map) != nullptr;
}
