/*
 * Counts the users of the conference-data module and keeps its format version in three shapes:
 * literal text, KelString and four numbers. The first successful initialisation derives the string
 * and the numbers from the one literal, using the same parser that a peer's version goes through.
 * The version check compares against those numbers, which are 0 until then, so initialisation has
 * to come first. The last uninitialisation drops the string before the modules beneath it go down.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfData.h"

#include <cstdlib>
#include <cstring>

#include "Kel/ConferenceServer/Utils/KelCsUtils.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

constexpr const char confDataVersion[] = "1.0.1.0";

// Each row pairs an initialiser with the function that undoes it, so a new dependency needs both.
// The size below follows the table by itself.
constexpr KelInitTableEntry confDataInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelXmlInitialize, KelXmlUninitialize},
    {KelCsUtilsInitialize, KelCsUtilsUninitialize},
};
constexpr KelSizeT confDataInitTableSize = sizeof(confDataInitTable) / sizeof(confDataInitTable[0]);

KelInt confDataInitCount = 0;
KelInt confDataLog = -1;
KelString confDataVersionStr = {nullptr, nullptr, 0, 0};
KelUint confDataVersionNums[4] = {0, 0, 0, 0};

// Lets callers leave out outputs they do not need, as the version check does with patch and build.
void SetIfGiven(KelUint *out, KelUint value) {
    if (out != nullptr) {
        *out = value;
    }
}

}  // namespace

KelBool KelCsConfDataInitialize(void) {
    if (!KelInitTableInitializeEx(confDataInitTable, confDataInitTableSize, &confDataInitCount)) {
        return false;
    }
    // The table helper has already counted this call, so 1 means the first user. With a higher
    // count the version string exists, and constructing it again would lose its storage.
    if (confDataInitCount > 1) {
        return true;
    }
    confDataLog = KelLogRegisterCategory("KelCsConfData", "Conference Data");
    if (KelStringConstructCStr(&confDataVersionStr, confDataVersion, KelMallocAllocatorGet()) == nullptr) {
        // Gives back the count taken above, so that a later call is the first one again and
        // repeats the whole setup.
        KelInitTableUninitializeEx(confDataInitTable, confDataInitTableSize, &confDataInitCount);
        return false;
    }
    if (!KelCsConfDataVersionStrToNums(KelStringGetCStr(&confDataVersionStr), &confDataVersionNums[0],
                                       &confDataVersionNums[1], &confDataVersionNums[2], &confDataVersionNums[3])) {
        KelStringDestruct(&confDataVersionStr);
        KelInitTableUninitializeEx(confDataInitTable, confDataInitTableSize, &confDataInitCount);
        return false;
    }
    return true;
}

void KelCsConfDataUninitialize(void) {
    // Tested before the table call below, because that call changes the count.
    if (confDataInitCount == 1) {
        KelStringDestruct(&confDataVersionStr);
        // Back to the starting value, so the string getter does not hand out pointers to released
        // storage.
        confDataVersionStr = {nullptr, nullptr, 0, 0};
    }
    KelInitTableUninitializeEx(confDataInitTable, confDataInitTableSize, &confDataInitCount);
}

KelInt KelCsConfDataGetLog(void) { return confDataLog; }

const char *KelCsConfDataGetVersion(void) { return confDataVersion; }

const KelString *KelCsConfDataGetVersionStr(void) { return &confDataVersionStr; }

void KelCsConfDataGetVersionNums(KelUint *major, KelUint *minor, KelUint *patch, KelUint *build) {
    SetIfGiven(major, confDataVersionNums[0]);
    SetIfGiven(minor, confDataVersionNums[1]);
    SetIfGiven(patch, confDataVersionNums[2]);
    SetIfGiven(build, confDataVersionNums[3]);
}

KelBool KelCsConfDataVersionStrToNums(const char *text, KelUint *major, KelUint *minor, KelUint *patch,
                                      KelUint *build) {
    if (text == nullptr) {
        return false;
    }
    KelUint *const outs[4] = {major, minor, patch, build};
    for (KelUint *out : outs) {
        SetIfGiven(out, 0);
    }
    const char *field = text;
    for (int i = 0; i < 4; ++i) {
        const char *dot = std::strchr(field, '.');
        const KelSizeT length = dot != nullptr ? static_cast<KelSizeT>(dot - field) : std::strlen(field);
        if (length == 0) {
            return i > 0;  // only the first field must be there
        }
        // strtoul stops at the dot by itself, so the field needs no terminated copy; length serves
        // only to detect an empty field.
        SetIfGiven(outs[i], static_cast<KelUint>(std::strtoul(field, nullptr, 10)));
        if (dot == nullptr) {
            return true;
        }
        field = dot + 1;
    }
    return true;
}

KelBool KelCsConfDataVersionCheck(const char *text) {
    KelUint major = 0;
    KelUint minor = 0;
    return KelCsConfDataVersionStrToNums(text, &major, &minor, nullptr, nullptr) &&
           major == confDataVersionNums[0] && minor == confDataVersionNums[1];
}
