/*
 * Starts and stops the modules that the conference-control documents need, and converts policies,
 * generations and sources between those documents and the signalling model. The initialisation
 * count is the only state that changes; everything else works on its arguments and constant
 * tables. The two source conversions share one pattern: construct the target, fill it step by step
 * while a success flag holds, and destruct it again if any step failed. A caller thus gets either
 * a complete record, which it must destruct, or null.
 */
#include "Kel/Cmcp/KelCmcp.h"

#include "Kel/Os/KelOs.h"
#include "Kel/Scel/KelScel.h"
#include "Kel/Signaling/KelProtocolConversions.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

// Each row pairs an initialiser with the function that undoes it. Start and stop both take their
// row count from the table's size, so a new row is picked up by both. It must stand after the rows
// it depends on.
const KelInitTableEntry kCmcpInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelScelInitialize, KelScelUninitialize},
};

// Start and stop must be given this same counter, since the reference count they share lives here.
KelInt cmcpInitCount = 0;

// Index of each policy's text in its enumeration; the signalling model uses
// the same numbers.
constexpr KelUint kShowSelf = 0;
constexpr KelUint kHideSelf = 1;
constexpr KelUint kShowSelfIfNoOther = 2;
constexpr KelUint kShowIfNotStaticallyViewed = 0;
constexpr KelUint kShowEvenIfStaticallyViewed = 1;
constexpr KelUint kGenerationOn = 0;

// Serves both directions, because valid values are the same number on each side. Zero needs no
// test of its own, as it is also the fallback: 2 stays 2, while 7 becomes 0.
KelUint SelfViewPolicy(KelUint policy) {
    return policy == kHideSelf || policy == kShowSelfIfNoOther ? policy : kShowSelf;
}

// The fallback here is 1, not 0 as for the self view, so only 0 has to be recognised: 0 stays 0,
// while 5 becomes 1.
KelUint DynamicViewPolicy(KelUint policy) {
    return policy == kShowIfNotStaticallyViewed ? policy : kShowEvenIfStaticallyViewed;
}

struct ResultCodeText {
    KelInt code;
    const char *text;
};

// The codes have gaps (there is no 406), so the table is searched and not indexed. Each code
// appears once, so the order of the rows does not affect the result.
constexpr ResultCodeText kResultCodeTexts[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {460, "Unknown conference"},
    {461, "Already in conference"},
    {462, "Unknown participant"},
    {463, "Unknown source"},
    {464, "Wrong source type"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {560, "Conference full"},
};

}  // namespace

KelBool KelCmcpInitialize(void) {
    return KelInitTableInitializeEx(kCmcpInitTable, sizeof(kCmcpInitTable) / sizeof(kCmcpInitTable[0]),
                                    &cmcpInitCount);
}

void KelCmcpUninitialize(void) {
    KelInitTableUninitializeEx(kCmcpInitTable, sizeof(kCmcpInitTable) / sizeof(kCmcpInitTable[0]), &cmcpInitCount);
}

KelUint KelCmcpSelfViewPolicyToSelfViewPolicy(KelCmcpSelfViewPolicy policy) { return SelfViewPolicy(policy); }

KelCmcpSelfViewPolicy KelCmcpSelfViewPolicyFromSelfViewPolicy(KelUint policy) { return SelfViewPolicy(policy); }

KelUint KelCmcpDynamicViewPolicyToDynamicViewPolicy(KelCmcpDynamicViewPolicy policy) {
    return DynamicViewPolicy(policy);
}

KelCmcpDynamicViewPolicy KelCmcpDynamicViewPolicyFromDynamicViewPolicy(KelUint policy) {
    return DynamicViewPolicy(policy);
}

KelGenerationParameters *KelGenerationParametersConstructFromProtocol(KelGenerationParameters *params,
                                                                      const KelCmcpGeneration *generation,
                                                                      KelAllocator *allocator) {
    if (params == nullptr || generation == nullptr) {
        return nullptr;
    }
    KelShowParameters hints;
    KelShowParametersConstructFromProtocol(&hints, KelCmcpGenerationGetParams(generation));
    // Both attributes are optional and come back as pointers, null when absent. A missing id
    // becomes 0 and a missing state counts as off, so a generation with neither gives id 0,
    // switched off.
    const KelUint *id = KelCmcpGenerationGetIdAttribute(generation);
    const KelCmcpGenerationState *state = KelCmcpGenerationGetStateAttribute(generation);
    return KelGenerationParametersConstruct(params, id != nullptr ? *id : 0, state != nullptr && *state == kGenerationOn,
                                            &hints, allocator);
}

KelSource *KelSourceConstructFromPartPkg(KelSource *source, const KelPartPkgSource *pkgSource,
                                         KelAllocator *allocator) {
    KelSourceType type;
    const char *typeText = KelPartPkgSourceGetTypeAttribute(pkgSource);
    // The type is settled before anything is constructed, so this return leaves the target
    // untouched and there is nothing to release.
    if (typeText == nullptr || !KelSourceTypeGetFromCStr(typeText, &type)) {
        return nullptr;
    }
    if (KelSourceConstruct(source, type, *KelPartPkgSourceGetIdAttribute(pkgSource), allocator) == nullptr) {
        return nullptr;
    }
    // From here on the target is constructed, so a failure must not return directly. It clears the
    // flag and reaches the destruct at the end.
    bool ok = true;
    if (const char *name = KelPartPkgSourceGetNameAttribute(pkgSource)) {
        ok = KelSourceSetNameCStr(source, name);
    }
    // Without the element the source keeps the mode its constructor gave it.
    if (const KelBool *enabled = KelPartPkgSourceGetEnabled(pkgSource)) {
        KelSourceSetMode(source, *enabled);
    }
    if (const KelUint *secondaryId = KelPartPkgSourceGetSecondaryIdAttribute(pkgSource)) {
        KelSourceSetSecondaryId(source, *secondaryId);
    }
    if (const KelVector_KelScelProperty *properties = KelPartPkgSourceGetPropertiesConst(pkgSource)) {
        // The flag is part of the loop condition, so a failed name or property keeps all further
        // properties from being added.
        for (const KelScelProperty *p = properties->begin; ok && p != properties->end; ++p) {
            KelProperty property;
            if (KelPropertyConstructCStr(&property, KelScelPropertyGetName(p), KelScelPropertyGetValue(p),
                                         allocator) == nullptr) {
                ok = false;
                // Nothing was constructed in this round, so the loop is left without reaching the
                // destruct below.
                break;
            }
            ok = KelSourceAddProperty(source, &property);
            // The temporary is released whether or not it could be added; the flag carries the
            // outcome on.
            KelPropertyDestruct(&property);
        }
    }
    if (!ok) {
        KelSourceDestruct(source);
        return nullptr;
    }
    return source;
}

KelPartPkgSource *KelPartPkgSourceConstructFromGeneric(KelPartPkgSource *pkgSource, const KelSource *source,
                                                       KelAllocator *allocator) {
    if (KelPartPkgSourceConstruct(pkgSource, KelSourceGetId(source), KelSourceTypeToStr(KelSourceGetType(source)),
                                  allocator) == nullptr) {
        return nullptr;
    }
    bool ok = KelPartPkgSourceSetNameAttributeWithString_(pkgSource, KelSourceGetName(source)) != nullptr;
    if (ok && KelSourceIsEnabled(source)) {
        ok = KelPartPkgSourceSetEnabled(pkgSource, true) != nullptr;
    }
    if (ok && KelSourceHasSecondaryId(source)) {
        ok = KelPartPkgSourceSetSecondaryIdAttribute(pkgSource, KelSourceGetSecondaryId(source)) != nullptr;
    }
    if (ok) {
        KelVector_KelScelProperty properties;
        KelVectorConstructDefault(&properties, allocator);
        const KelVector_KelProperty *list = &source->properties;
        // Room for all properties is requested at once, so a shortage of memory shows before the
        // first one is converted.
        ok = KelVectorReserve(&properties, KelVectorSize(list));
        for (const KelProperty *p = list->begin; ok && p != list->end; ++p) {
            KelScelProperty property;
            if (KelScelPropertyConstructWithString_(&property, KelPropertyGetName(p), KelPropertyGetValue(p),
                                                    allocator) == nullptr) {
                ok = false;
                break;
            }
            ok = KelVectorPushBack(&properties, &property);
            KelScelPropertyDestruct(&property);
        }
        // The list is handed over only when every property was converted, so a partial list never
        // reaches the record. A source without properties hands over an empty vector.
        ok = ok && KelPartPkgSourceSetProperties(pkgSource, &properties) != nullptr;
        // This runs after success and failure alike, because the temporary vector was constructed
        // in either case.
        KelVectorDestruct(&properties);
    }
    if (!ok) {
        KelPartPkgSourceDestruct(pkgSource);
        return nullptr;
    }
    return pkgSource;
}

// The result points to constant text that lives as long as the program, so the caller must not
// free it. For example, 404 gives "Unknown dialog", while 406 matches no row and falls through to
// the last return.
const char *KelCmcpResultCodeToStr(KelInt code) {
    for (const ResultCodeText &entry : kResultCodeTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "Unknown error";
}
