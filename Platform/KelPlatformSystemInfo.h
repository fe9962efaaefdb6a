// The machine's hardware description and processor load counters, read from
// /proc, sysfs, sysconf and uname, and the CPUID instruction.
//
// Each query answers 0 or false when the system does not tell; callers pick
// their own fallbacks.
#ifndef KEL_PLATFORM_KELPLATFORMSYSTEMINFO_H
#define KEL_PLATFORM_KELPLATFORMSYSTEMINFO_H

#include <cstddef>
#include <cstdint>

// Processor ticks summed over all processors since boot: idle (idle and
// I/O-wait time) and total (every state the kernel counts).
bool KelPlatformGetProcessorTicks(uint64_t *idle, uint64_t *total);
// The same from the text of /proc/stat (its aggregate "cpu" line).
bool KelPlatformParseProcessorTicks(const char *procStat, uint64_t *idle, uint64_t *total);

// Distinct physical cores (package and core id pairs) of the configured processors.
uint32_t KelPlatformGetPhysicalCoreCount();
// Configured logical processors, online or not.
uint32_t KelPlatformGetLogicalCoreCount();
// Logical processors online now.
uint32_t KelPlatformGetOnlineProcessorCount();

// Highest clock rate the processor may run at, in hertz (cpufreq).
uint64_t KelPlatformGetProcessorMaxFrequency();
// Clock rate the kernel reports for the first processor, in hertz (/proc/cpuinfo).
uint64_t KelPlatformGetProcessorFrequency();
// The same from the text of /proc/cpuinfo (its first "cpu MHz" line).
uint64_t KelPlatformParseProcessorFrequency(const char *procCpuInfo);

// The machine's model name (firmware product name), cut to fit size - 1
// characters; false when the system does not provide one.
bool KelPlatformGetHardwareModel(char *buffer, size_t size);
// The machine's hardware class as the kernel names it ("x86_64").
bool KelPlatformGetMachine(char *buffer, size_t size);

// The CPUID instruction: whether it exists, and one leaf and sub-leaf
// (registers EAX, EBX, ECX, EDX in regs[0..3]).
bool KelPlatformHaveCpuId();
bool KelPlatformCpuId(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

#endif
