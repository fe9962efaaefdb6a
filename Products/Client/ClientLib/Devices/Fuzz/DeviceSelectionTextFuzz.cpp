// libFuzzer target for the stored device texts: the device-text parser and
// the selection database's entry reader. A parsed device writes a text that
// reads back as the same device; an accepted entry has its selection inside
// its devices and enough devices, and when its text can be written it reads
// back as the same set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionDB.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

KelAllocator *Heap() {
    static bool ready = false;
    if (!ready) {
        Check(KelLogInitialize() && KelMallocAllocatorInitialize());
        KelLogRegisterCategory("App", "Main Application");
        ready = true;
    }
    return KelMallocAllocatorGet();
}

void CheckDevice(const std::string &text) {
    DeviceDetail_ d;
    Check(DeviceDetailConstructDefault(&d, Heap()) != nullptr);
    if (DeviceSelectionGetDeviceDetailFromText(text.c_str(), &d)) {
        Check(d.name.length <= kDeviceNameMax && d.identifier.length <= kDeviceIdMax);
        char out[kDeviceTextSize];
        if (DeviceSelectionGetTextFromDeviceDetail(&d, out)) {
            DeviceDetail_ back;
            Check(DeviceDetailConstructDefault(&back, Heap()) != nullptr);
            Check(DeviceSelectionGetDeviceDetailFromText(out, &back));
            Check(KelStringEqual(&back.name, &d.name) && KelStringEqual(&back.identifier, &d.identifier));
            Check(DeviceDetailKind(&back) == DeviceDetailKind(&d));
            DeviceDetailDestruct(&back);
        }
    }
    DeviceDetailDestruct(&d);
}

void CheckEntry(KelUint32 kind, const std::string &text) {
    DeviceSetMapList_ set;
    Check(DeviceSetMapListConstructDefault(&set, Heap()) != nullptr);
    KelBool rewrite = false;
    if (DeviceSelectionDBReadEntry(kind, text.c_str(), 0, &set, &rewrite)) {
        const KelSizeT n = KelVectorSize(&set.devices);
        if (kind == kDeviceDBVideo) {
            Check(n >= 2 && set.cameraIndex < n);
        } else {
            Check(n >= 3 && set.speakerIndex < n && set.microphoneIndex < n);
        }
        std::string out(kDeviceDBEntryMax + 1, '\0');
        if (DeviceSelectionGetTextFromDeviceSetMap(kind, &set, out.data())) {
            DeviceSetMapList_ back;
            Check(DeviceSetMapListConstructDefault(&back, Heap()) != nullptr);
            KelBool again = false;
            Check(DeviceSelectionDBReadEntry(kind, out.c_str(), 0, &back, &again));
            Check(KelVectorSize(&back.devices) == n && back.cameraIndex == set.cameraIndex &&
                  back.speakerIndex == set.speakerIndex && back.microphoneIndex == set.microphoneIndex);
            DeviceSetMapListDestruct(&back);
        }
    }
    DeviceSetMapListDestruct(&set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first zero byte, as a stored text
    CheckDevice(text);
    CheckEntry(kDeviceDBVideo, text);
    CheckEntry(kDeviceDBAudio, text);
    return 0;
}
