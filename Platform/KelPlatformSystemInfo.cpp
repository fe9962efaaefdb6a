#include "Platform/KelPlatformSystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Reads the start of a small text file (/proc and sysfs files report no
// size) into buffer and ends it with a zero; false when it cannot be read.
// Everything read here sits in the first few hundred bytes of its file.
bool ReadTextFile(const char *path, char *buffer, size_t size) {
    FILE *f = fopen(path, "re");
    if (!f) {
        return false;
    }
    size_t length = fread(buffer, 1, size - 1, f);
    bool ok = !ferror(f);
    fclose(f);
    buffer[length] = '\0';
    return ok;
}

constexpr size_t textBufferSize = 4096;

// The first line of a sysfs file as an unsigned number; false when absent.
bool ReadUnsignedFile(const char *path, uint64_t *value) {
    char text[64];
    if (!ReadTextFile(path, text, sizeof text)) {
        return false;
    }
    char *end;
    unsigned long long v = strtoull(text, &end, 10);
    bool ok = end != text;
    if (ok) {
        *value = v;
    }
    return ok;
}

// Copies text (up to a newline) into buffer, cut to size - 1 characters.
bool CopyLine(const char *text, char *buffer, size_t size) {
    if (size == 0) {
        return false;
    }
    size_t n = strcspn(text, "\n");
    if (n >= size) {
        n = size - 1;
    }
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return true;
}

}  // namespace

bool KelPlatformParseProcessorTicks(const char *procStat, uint64_t *idle, uint64_t *total) {
    // The aggregate line comes first: "cpu  user nice system idle iowait irq softirq steal ...".
    if (strncmp(procStat, "cpu ", 4) != 0) {
        return false;
    }
    const char *p = procStat + 4;
    unsigned long long fields[8] = {};
    int parsed = 0;
    for (; parsed < 8; ++parsed) {
        char *end;
        while (*p == ' ') {
            ++p;
        }
        if (*p < '0' || *p > '9') {
            break;
        }
        fields[parsed] = strtoull(p, &end, 10);
        p = end;
    }
    if (parsed < 4) {
        return false;
    }
    // Guest time is already part of user time, so it is not added again.
    uint64_t sum = 0;
    for (unsigned long long v : fields) {
        sum += v;
    }
    *idle = fields[3] + fields[4];
    *total = sum;
    return true;
}

bool KelPlatformGetProcessorTicks(uint64_t *idle, uint64_t *total) {
    char text[textBufferSize];
    return ReadTextFile("/proc/stat", text, sizeof text) && KelPlatformParseProcessorTicks(text, idle, total);
}

uint32_t KelPlatformGetPhysicalCoreCount() {
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured <= 0) {
        return 0;
    }
    // Distinct (package, core) pairs; the list is as long as the processor count.
    uint64_t *pairs = static_cast<uint64_t *>(calloc(static_cast<size_t>(configured), sizeof(uint64_t)));
    if (!pairs) {
        return 0;
    }
    uint32_t distinct = 0;
    for (long cpu = 0; cpu < configured; ++cpu) {
        char path[128];
        uint64_t package, core;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%ld/topology/physical_package_id", cpu);
        if (!ReadUnsignedFile(path, &package)) {
            continue;
        }
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%ld/topology/core_id", cpu);
        if (!ReadUnsignedFile(path, &core)) {
            continue;
        }
        uint64_t pair = (package << 32) | (core & 0xFFFFFFFFu);
        bool seen = false;
        for (uint32_t i = 0; i < distinct && !seen; ++i) {
            seen = pairs[i] == pair;
        }
        if (!seen) {
            pairs[distinct++] = pair;
        }
    }
    free(pairs);
    return distinct;
}

uint32_t KelPlatformGetLogicalCoreCount() {
    long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t KelPlatformGetOnlineProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint64_t KelPlatformGetProcessorMaxFrequency() {
    uint64_t khz;
    if (!ReadUnsignedFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", &khz)) {
        return 0;
    }
    return khz * 1000;
}

uint64_t KelPlatformParseProcessorFrequency(const char *procCpuInfo) {
    for (const char *line = procCpuInfo; line && *line;) {
        if (strncmp(line, "cpu MHz", 7) == 0) {
            const char *colon = strchr(line, ':');
            const char *eol = strchr(line, '\n');
            if (!colon || (eol && colon > eol)) {
                return 0;
            }
            // Parsed by hand so that the process locale's decimal point does not matter.
            const char *p = colon + 1;
            while (*p == ' ' || *p == '\t') {
                ++p;
            }
            uint64_t hz = 0;
            bool digits = false;
            for (; *p >= '0' && *p <= '9'; ++p) {
                hz = hz * 10 + static_cast<uint64_t>(*p - '0');
                digits = true;
            }
            hz *= 1000000;
            if (*p == '.') {
                uint64_t scale = 100000;
                for (++p; *p >= '0' && *p <= '9' && scale > 0; ++p, scale /= 10) {
                    hz += static_cast<uint64_t>(*p - '0') * scale;
                    digits = true;
                }
            }
            return digits ? hz : 0;
        }
        line = strchr(line, '\n');
        if (line) {
            ++line;
        }
    }
    return 0;
}

uint64_t KelPlatformGetProcessorFrequency() {
    char text[textBufferSize];
    return ReadTextFile("/proc/cpuinfo", text, sizeof text) ? KelPlatformParseProcessorFrequency(text) : 0;
}

bool KelPlatformGetHardwareModel(char *buffer, size_t size) {
    char text[256];
    if (!ReadTextFile("/sys/devices/virtual/dmi/id/product_name", text, sizeof text)) {
        return false;
    }
    return text[0] != '\0' && text[0] != '\n' && CopyLine(text, buffer, size);
}

bool KelPlatformGetMachine(char *buffer, size_t size) {
    struct utsname names;
    if (uname(&names) != 0) {
        return false;
    }
    return CopyLine(names.machine, buffer, size);
}

bool KelPlatformHaveCpuId() {
#if defined(__x86_64__) || defined(__i386__)
    // On 32-bit x86 this also makes the flags-register bit 21 test.
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

bool KelPlatformCpuId(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
    if (!KelPlatformHaveCpuId()) {
        return false;
    }
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
    return true;
#else
    (void)leaf;
    (void)subleaf;
    (void)regs;
    return false;
#endif
}
