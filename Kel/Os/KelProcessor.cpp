#include "Kel/Os/KelProcessor.h"

#include <cstring>
#include <mutex>

#include "Kel/Os/KelMemory.h"
#include "Platform/KelPlatformCpuFeatures.h"
#include "Platform/KelPlatformSystemInfo.h"

namespace {

constexpr const char *processorNames[] = {
    "Unknown",
    "Intel 486DX",
    "Intel 486SX",
    "Intel DX2",
    "Intel 486SL",
    "Intel SX2",
    "Intel DX4",
    "Intel Pentium",
    "Intel Pentium MMX",
    "Intel PentiumPro",
    "Intel PentiumII",
    "Intel Celeron",
    "Intel EP80579",
    "Intel PentiumIII",
    "Intel PentiumM",
    "Intel Core",
    "Intel Core2",
    "Intel Pentium4",
    "Intel Atom",
    "Intel Core i3/i5/i7",
    "Intel Xeon MP",
    "ARM Cortex-A5",
    "ARM Cortex-A7",
    "ARM Cortex-A8",
    "ARM Cortex-A9",
    "ARM Cortex-A15",
    "ARM Cortex-A17",
    "ARM Cortex-A53",
    "ARM Cortex-A57",
    "ARM Cortex-A72",
    "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3",
    "Qualcomm Snapdragon S4 Plus",
    "Qualcomm Snapdragon S4 Pro",
    "Apple A6",
    "Apple A7",
    "Apple A8",
};
static_assert(sizeof processorNames / sizeof processorNames[0] == 37);

// Index = Arm architecture code.
constexpr const char *armArchTable[] = {"Unknown", "3", "4", "4T", "5", "5T", "5TE", "5TEJ", "6TEJ", "7", "8"};

struct IntelModelRow {
    KelUint8 extendedFamily;
    KelUint8 extendedModel;
    KelUint8 family;
    KelUint8 model;
    KelInt code;
};

// Searched in order; the first row matching all four fields wins.
constexpr IntelModelRow intelModels[] = {
    {0, 0, 4, 0, 1},   {0, 0, 4, 1, 1},   {0, 0, 4, 2, 2},   {0, 0, 4, 3, 3},   {0, 0, 4, 7, 3},
    {0, 0, 4, 4, 4},   {0, 0, 4, 5, 5},   {0, 0, 4, 8, 6},   {0, 0, 5, 1, 7},   {0, 0, 5, 2, 7},
    {0, 0, 5, 3, 7},   {0, 0, 5, 4, 8},   {0, 0, 6, 1, 9},   {0, 0, 6, 3, 10},  {0, 0, 6, 5, 10},
    {0, 1, 6, 5, 12},  {0, 0, 6, 6, 11},  {0, 1, 6, 6, 11},  {0, 0, 6, 7, 13},  {0, 0, 6, 8, 13},
    {0, 0, 6, 10, 13}, {0, 0, 6, 11, 13}, {0, 0, 6, 9, 14},  {0, 0, 6, 13, 14}, {0, 0, 6, 14, 15},
    {0, 0, 6, 15, 16}, {0, 1, 6, 7, 16},  {0, 0, 15, 0, 17}, {0, 0, 15, 1, 17}, {0, 0, 15, 2, 17},
    {0, 0, 15, 3, 17}, {0, 0, 15, 4, 17}, {0, 0, 15, 6, 17}, {0, 1, 6, 12, 18}, {0, 2, 6, 6, 18},
    {0, 1, 6, 13, 20}, {0, 2, 6, 14, 20}, {0, 2, 6, 15, 20}, {0, 1, 6, 10, 19}, {0, 1, 6, 14, 19},
    {0, 2, 6, 12, 19}, {0, 2, 6, 5, 19},  {0, 2, 6, 10, 19}, {0, 2, 6, 13, 19}, {0, 3, 6, 10, 19},
    {0, 3, 6, 12, 19}, {0, 3, 6, 15, 19}, {0, 4, 6, 5, 19},  {0, 4, 6, 6, 19},  {0, 4, 6, 7, 19},
    {0, 3, 6, 13, 19}, {0, 4, 6, 15, 19}, {0, 5, 6, 14, 19}, {0, 4, 6, 14, 19}, {0, 8, 6, 14, 19},
    {0, 9, 6, 14, 19},
};
static_assert(sizeof intelModels / sizeof intelModels[0] == 56);

// Set by initialisation on an Arm processor only; 0 on x86.
KelInt armArchitecture = 0;
KelInt armVendor = 0;
KelInt armModel = 0;
KelBool armNeon = false;

constexpr KelUint32 basicLeaf1 = 1;
constexpr KelUint32 extendedLeafBase = 0x80000000u;

KelUint32 Bits(KelUint32 value, unsigned first, unsigned count) { return (value >> first) & ((1u << count) - 1); }

// Leaf 1's register number reg (0 EAX, 2 ECX, 3 EDX); 0 without CPUID.
KelUint32 Leaf1(int reg) {
    KelUint32 regs[4];
    if (!KelPlatformCpuId(basicLeaf1, 0, regs)) {
        return 0;
    }
    return regs[reg];
}

KelBool Leaf1Bit(int reg, unsigned bit) { return Bits(Leaf1(reg), bit, 1) != 0; }

enum { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

KelBool HasFeature(KelUint32 feature) { return (KelPlatformCpuFeatures() & feature) != 0; }

// A text fetched once into a block from the memory module and kept.
const char *FetchOnce(std::once_flag *once, const char **text, bool (*query)(char *, size_t)) {
    std::call_once(*once, [text, query] {
        char buffer[256];
        if (!query(buffer, sizeof buffer)) {
            buffer[0] = '\0';
        }
        size_t size = strlen(buffer) + 1;
        char *block = static_cast<char *>(KelMemoryAllocate(size));
        if (block) {
            memcpy(block, buffer, size);
        }
        *text = block;
    });
    return *text;
}

}  // namespace

void KelProcessorGetTimes(KelProcessorTimes *times) {
    uint64_t idle, total;
    if (KelPlatformGetProcessorTicks(&idle, &total)) {
        times->idle = idle;
        times->total = total;
    } else {
        times->idle = 1;
        times->total = 1;
    }
}

KelUint32 KelProcessorTimesCalcAvgUsage(const KelProcessorTimes *earlier, const KelProcessorTimes *later) {
    KelUint64 dTotal = later->total - earlier->total;
    if (dTotal != 0) {
        KelUint64 dIdle = later->idle - earlier->idle;
        return static_cast<KelUint32>(100 - (100 * dIdle + dTotal / 2) / dTotal);
    }
    if (later->total != 0) {
        return static_cast<KelUint32>(100 - (100 * later->idle + later->total / 2) / later->total);
    }
    return 0;
}

KelUint KelProcessorGetNumPhysicalCores(void) {
    KelUint n = KelPlatformGetPhysicalCoreCount();
    if (n == 0) {
        n = KelPlatformGetOnlineProcessorCount();
    }
    return n != 0 ? n : 1;
}

KelUint KelProcessorGetNumLogicalCores(void) {
    KelUint n = KelPlatformGetLogicalCoreCount();
    if (n == 0) {
        n = KelPlatformGetOnlineProcessorCount();
    }
    return n != 0 ? n : 1;
}

KelUint KelProcessorGetSpeed(void) {
    KelUint64 hz = KelPlatformGetProcessorMaxFrequency();
    if (hz == 0) {
        hz = KelPlatformGetProcessorFrequency();
    }
    return hz != 0 ? static_cast<KelUint>(hz / 1000000) : 4096;
}

const char *KelProcessorGetId(void) {
    static std::once_flag once;
    static const char *text = nullptr;
    return FetchOnce(&once, &text, KelPlatformGetHardwareModel);
}

const char *KelProcessorGetName(void) {
    static std::once_flag once;
    static const char *text = nullptr;
    return FetchOnce(&once, &text, KelPlatformGetMachine);
}

KelBool KelProcessorHaveX86CpuId(void) { return KelPlatformHaveCpuId(); }

KelBool KelProcessorGetX86CpuIdIndex(KelUint32 function, KelUint32 index, KelUint32 *eax, KelUint32 *ebx,
                                     KelUint32 *ecx, KelUint32 *edx) {
    KelUint32 regs[4];
    if (!KelPlatformCpuId(function, index, regs)) {
        return false;
    }
    *eax = regs[EAX];
    *ebx = regs[EBX];
    *ecx = regs[ECX];
    *edx = regs[EDX];
    return true;
}

KelBool KelProcessorGetX86CpuId(KelUint32 function, KelUint32 *eax, KelUint32 *ebx, KelUint32 *ecx, KelUint32 *edx) {
    return KelProcessorGetX86CpuIdIndex(function, 0, eax, ebx, ecx, edx);
}

KelUint32 KelProcessorGetMaxX86CpuIdFunction(KelBool extended) {
    KelUint32 regs[4];
    if (!KelPlatformCpuId(extended ? extendedLeafBase : 0, 0, regs)) {
        return 0;
    }
    return regs[EAX];
}

KelBool KelProcessorGetX86VendorId(char *buffer) {
    KelUint32 regs[4];
    if (!KelPlatformCpuId(0, 0, regs)) {
        return false;
    }
    memcpy(buffer, &regs[EBX], 4);
    memcpy(buffer + 4, &regs[EDX], 4);
    memcpy(buffer + 8, &regs[ECX], 4);
    buffer[12] = '\0';
    return true;
}

void KelProcessorBrandStringFromRegisters_(const KelUint32 regs[12], char *buffer) {
    char raw[48];
    memcpy(raw, regs, sizeof raw);
    size_t skip = 0;
    while (skip < sizeof raw && raw[skip] == ' ') {
        ++skip;
    }
    memcpy(buffer, raw + skip, sizeof raw - skip);
    buffer[sizeof raw - skip] = '\0';
}

KelBool KelProcessorGetX86ProcessorBrandString(char *buffer) {
    if (KelProcessorGetMaxX86CpuIdFunction(true) < extendedLeafBase + 4) {
        return false;
    }
    KelUint32 regs[12];
    for (KelUint32 i = 0; i < 3; ++i) {
        if (!KelPlatformCpuId(extendedLeafBase + 2 + i, 0, regs + 4 * i)) {
            return false;
        }
    }
    KelProcessorBrandStringFromRegisters_(regs, buffer);
    return true;
}

KelInt KelProcessorGetVendor(void) {
    if (armVendor != 0) {
        return armVendor;
    }
    char vendor[13];
    if (!KelProcessorGetX86VendorId(vendor)) {
        return kelProcessorVendorUnknown;
    }
    if (strcmp(vendor, "GenuineIntel") == 0) {
        return kelProcessorVendorIntel;
    }
    if (strcmp(vendor, "AuthenticAMD") == 0) {
        return kelProcessorVendorAmd;
    }
    return kelProcessorVendorUnknown;
}

KelUint32 KelProcessorGetX86SteppingId(void) { return Bits(Leaf1(EAX), 0, 4); }

KelUint32 KelProcessorX86FamilyIdFromSignature_(KelUint32 signature, KelBool isAmd) {
    KelUint32 family = Bits(signature, 8, 4);
    KelUint32 extendedFamily = Bits(signature, 20, 8);
    if (extendedFamily != 0 && (family == 15 || !isAmd)) {
        family += extendedFamily;
    }
    return family;
}

KelUint32 KelProcessorX86ModelIdFromSignature_(KelUint32 signature, KelBool isAmd) {
    KelUint32 model = Bits(signature, 4, 4);
    KelUint32 extendedModel = Bits(signature, 16, 4);
    if (extendedModel != 0 && (Bits(signature, 8, 4) == 15 || !isAmd)) {
        model += extendedModel * 16;
    }
    return model;
}

KelUint32 KelProcessorGetX86FamilyId(void) {
    if (!KelProcessorHaveX86CpuId()) {
        return 0;
    }
    return KelProcessorX86FamilyIdFromSignature_(Leaf1(EAX), KelProcessorGetVendor() == kelProcessorVendorAmd);
}

KelUint32 KelProcessorGetX86ModelId(void) {
    if (!KelProcessorHaveX86CpuId()) {
        return 0;
    }
    return KelProcessorX86ModelIdFromSignature_(Leaf1(EAX), KelProcessorGetVendor() == kelProcessorVendorAmd);
}

// Instruction-set extensions come from the one feature detector every kernel
// family chooses from, so the answers here and the kernels' choices agree.
KelBool KelProcessorHasSse(void) { return HasFeature(KEL_CPU_FEATURE_SSE); }
KelBool KelProcessorHasSse2(void) { return HasFeature(KEL_CPU_FEATURE_SSE2); }
KelBool KelProcessorHasHyperthreading(void) { return Leaf1Bit(EDX, 28); }
KelBool KelProcessorHasSse3(void) { return HasFeature(KEL_CPU_FEATURE_SSE3); }
KelBool KelProcessorHasSsse3(void) { return HasFeature(KEL_CPU_FEATURE_SSSE3); }
KelBool KelProcessorHasSse4_1(void) { return HasFeature(KEL_CPU_FEATURE_SSE41); }
KelBool KelProcessorHasSse4_2(void) { return HasFeature(KEL_CPU_FEATURE_SSE42); }
KelBool KelProcessorHasAes(void) { return HasFeature(KEL_CPU_FEATURE_AES); }

KelInt KelProcessorIntelModelFromSignature_(KelUint32 signature) {
    KelUint32 extendedFamily = Bits(signature, 20, 8);
    KelUint32 extendedModel = Bits(signature, 16, 4);
    KelUint32 family = Bits(signature, 8, 4);
    KelUint32 model = Bits(signature, 4, 4);
    for (const IntelModelRow &row : intelModels) {
        if (row.extendedFamily == extendedFamily && row.extendedModel == extendedModel && row.family == family &&
            row.model == model) {
            return row.code;
        }
    }
    return 0;
}

KelInt KelProcessorGetModel(void) {
    if (armModel != 0) {
        return armModel;
    }
    if (KelProcessorGetVendor() != kelProcessorVendorIntel) {
        return 0;
    }
    return KelProcessorIntelModelFromSignature_(Leaf1(EAX));
}

const char *KelProcessorModelGetName(KelInt code) {
    if (code < 0 || code >= static_cast<KelInt>(sizeof processorNames / sizeof processorNames[0])) {
        return "Unknown";
    }
    return processorNames[code];
}

KelInt KelProcessorGetArch(void) { return kelProcessorArchX86; }
KelInt KelProcessorGetArmArchitecture(void) { return armArchitecture; }

const char *KelProcessorArmArchitectureGetName(KelInt code) {
    if (code < 1 || code >= static_cast<KelInt>(sizeof armArchTable / sizeof armArchTable[0])) {
        return "Unknown";
    }
    return armArchTable[code];
}

KelBool KelProcessorHasNeon(void) { return armNeon; }
KelUint32 KelProcessorGetArmImplementer(void) { return 0; }
KelUint32 KelProcessorGetArmVariant(void) { return 0; }
KelUint32 KelProcessorGetArmPart(void) { return 0; }
KelUint32 KelProcessorGetArmRevision(void) { return 0; }
KelBool KelProcessorHasArmCrypt(void) { return false; }

KelBool KelProcessorInitialize(void) {
    // The Arm codes describe the other platform's processor families and stay
    // 0 here; on x86 there is nothing to prepare.
    return true;
}

void KelProcessorUninitialize(void) {}
