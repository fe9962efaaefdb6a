#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "Kel/Utils/KelStdCLib.h"

namespace {

constexpr const char *kDefaultModelPath = "/sys/class/dmi/id/product_name";
constexpr const char *kUnknownModel = "Linux - Unknown device";
std::atomic<const char *> modelPath{kDefaultModelPath};

}  // namespace

KelUint32 TalvoClientMachineInformationGetOsVersion(void) { return kTalvoClientOsLinux; }

KelBool TalvoClientMachineInformationGetSystsemModel(char *buffer, KelSizeT length) {
    if (buffer == nullptr || length == 0) {
        return false;
    }
    char model[256] = {};
    bool read = false;
    if (FILE *file = fopen(modelPath.load(), "re"); file != nullptr) {
        read = fgets(model, sizeof model, file) != nullptr;
        fclose(file);
    }
    model[strcspn(model, "\r\n")] = '\0';
    if (!read || model[0] == '\0') {
        KelStrLCpy(buffer, kUnknownModel, length);
        return false;
    }
    KelStrLCpy(buffer, model, length);
    return true;
}

void TalvoClientMachineInformationSetModelPath_(const char *path) {
    modelPath = path != nullptr ? path : kDefaultModelPath;
}
