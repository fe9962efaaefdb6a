// What the program asks about the machine's processors: load, core counts,
// clock rate, vendor and model, and the instruction-set extensions that the
// processor-specific kernels choose their implementations from.
#ifndef KEL_OS_KELPROCESSOR_H
#define KEL_OS_KELPROCESSOR_H

#include "Kel/Utils/KelTypes.h"

// Processor ticks summed over all processors since boot.
struct KelProcessorTimes {
    KelUint64 idle;
    KelUint64 total;
};

// Leaves the fields unset; KelProcessorGetTimes fills them.
inline KelProcessorTimes *KelProcessorTimesConstructDefault(KelProcessorTimes *times) { return times; }
inline KelProcessorTimes *KelProcessorTimesConstructCopy(KelProcessorTimes *times, const KelProcessorTimes *other) {
    *times = *other;
    return times;
}
inline KelProcessorTimes *KelProcessorTimesAssign(KelProcessorTimes *times, const KelProcessorTimes *other) {
    *times = *other;
    return times;
}
inline void KelProcessorTimesDestruct(KelProcessorTimes *) {}

// Architecture, vendor and model codes.
inline constexpr KelInt kelProcessorArchX86 = 1;
inline constexpr KelInt kelProcessorVendorUnknown = 0;
inline constexpr KelInt kelProcessorVendorIntel = 1;
inline constexpr KelInt kelProcessorVendorAmd = 2;

// Load and capacity. When the system does not report the counters, idle and
// total are both 1.
void KelProcessorGetTimes(KelProcessorTimes *times);
// Percentage of busy time between two samples (the average since boot when
// the totals are equal).
KelUint32 KelProcessorTimesCalcAvgUsage(const KelProcessorTimes *earlier, const KelProcessorTimes *later);
KelUint KelProcessorGetNumPhysicalCores(void);
KelUint KelProcessorGetNumLogicalCores(void);
// Clock rate in MHz; 4096 when the system reports none.
KelUint KelProcessorGetSpeed(void);
// The machine's model and hardware class texts, fetched once and kept for the
// rest of the process ("" when the system does not tell; null only when the
// block for the text cannot be allocated).
const char *KelProcessorGetId(void);
const char *KelProcessorGetName(void);

// x86 identification. Every query gives false or 0 without CPUID.
KelBool KelProcessorHaveX86CpuId(void);
KelBool KelProcessorGetX86CpuId(KelUint32 function, KelUint32 *eax, KelUint32 *ebx, KelUint32 *ecx, KelUint32 *edx);
KelBool KelProcessorGetX86CpuIdIndex(KelUint32 function, KelUint32 index, KelUint32 *eax, KelUint32 *ebx,
                                     KelUint32 *ecx, KelUint32 *edx);
KelUint32 KelProcessorGetMaxX86CpuIdFunction(KelBool extended);
// 12 characters and a zero: buffer holds at least 13.
KelBool KelProcessorGetX86VendorId(char *buffer);
// At most 48 characters without their leading blanks and a zero: buffer holds at least 49.
KelBool KelProcessorGetX86ProcessorBrandString(char *buffer);
KelInt KelProcessorGetVendor(void);
KelUint32 KelProcessorGetX86SteppingId(void);
KelUint32 KelProcessorGetX86FamilyId(void);
KelUint32 KelProcessorGetX86ModelId(void);
KelBool KelProcessorHasSse(void);
KelBool KelProcessorHasSse2(void);
KelBool KelProcessorHasHyperthreading(void);
KelBool KelProcessorHasSse3(void);
KelBool KelProcessorHasSsse3(void);
KelBool KelProcessorHasSse4_1(void);
KelBool KelProcessorHasSse4_2(void);
KelBool KelProcessorHasAes(void);
KelInt KelProcessorGetModel(void);
const char *KelProcessorModelGetName(KelInt code);

// Arm queries: fixed answers on this build.
KelInt KelProcessorGetArch(void);
KelInt KelProcessorGetArmArchitecture(void);
const char *KelProcessorArmArchitectureGetName(KelInt code);
KelBool KelProcessorHasNeon(void);
KelUint32 KelProcessorGetArmImplementer(void);
KelUint32 KelProcessorGetArmVariant(void);
KelUint32 KelProcessorGetArmPart(void);
KelUint32 KelProcessorGetArmRevision(void);
KelBool KelProcessorHasArmCrypt(void);

// Module start and stop from the Os init table.
KelBool KelProcessorInitialize(void);
void KelProcessorUninitialize(void);

// The pure steps behind the x86 queries, from the registers CPUID reports.
// signature is leaf 1's EAX.
KelUint32 KelProcessorX86FamilyIdFromSignature_(KelUint32 signature, KelBool isAmd);
KelUint32 KelProcessorX86ModelIdFromSignature_(KelUint32 signature, KelBool isAmd);
// The Intel model table's code for a signature; 0 when no row matches.
KelInt KelProcessorIntelModelFromSignature_(KelUint32 signature);
// Builds the brand text from the 12 registers of leaves 0x80000002..4
// (EAX, EBX, ECX, EDX of each), without leading blanks; buffer holds 49.
void KelProcessorBrandStringFromRegisters_(const KelUint32 regs[12], char *buffer);

#endif
