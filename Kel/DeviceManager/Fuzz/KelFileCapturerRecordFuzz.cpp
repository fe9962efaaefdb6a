// Feeds arbitrary bytes, as a frame file, to the record reader: every record
// until the first that is not read, and the header parser on the first line
// with and without "rate".
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Kel/DeviceManager/KelFileCapturerRecord.h"
#include "Kel/Os/KelMallocAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = KelMallocAllocatorInitialize();
    if (!started || size == 0) {
        return 0;
    }
    KelAllocator *allocator = KelMallocAllocatorGetDefault();
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (file == nullptr) {
        return 0;
    }
    KelFileCapturerHeader header;
    KelUint8 *picture = nullptr;
    const char *why = "";
    while (KelFileCapturerRecordRead(file, allocator, &header, &picture, &why) == KEL_FILE_CAPTURER_READ_OK) {
        KelAllocatorDeallocate(allocator, picture, header.size);
    }
    fclose(file);
    const std::string line(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    KelFileCapturerHeaderParse(line.c_str(), &header, true, &why);
    KelFileCapturerHeaderParse(line.c_str(), &header, false, &why);
    return 0;
}
