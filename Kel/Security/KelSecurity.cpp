#include "Kel/Security/KelSecurity.h"

#include "Kel/Security/KelAes.h"
#include "Kel/Security/KelEntropy.h"
#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Security/KelSecureRandomGenerator.h"
#include "Kel/Security/KelSecurityProcessor.h"
#include "Kel/Security/KelSha1.h"
#include "Kel/Utils/KelMisc.h"

// The dispatch pointers are defined here, beside the load-time initialiser:
// every program that reaches SHA-1 or AES references this object file, so a
// static link cannot leave the initialiser out.
constinit KelSha1CtxUpdateFn kelSha1CtxUpdate_Fn = nullptr;
constinit KelAesEncKeySchedConstructFn kelAesEncKeySchedConstruct_Fn = nullptr;
constinit KelAesEncKeySchedEncryptFn kelAesEncKeySchedEncrypt_Fn = nullptr;
constinit KelAesDecKeySchedConstructFn kelAesDecKeySchedConstruct_Fn = nullptr;
constinit KelAesDecKeySchedDecryptFn kelAesDecKeySchedDecrypt_Fn = nullptr;
constinit KelAesEncKeySchedEncryptCtrFn kelAesEncKeySchedEncryptCtr_Fn = nullptr;

namespace {

constinit KelInt32 initCount = 0;

constexpr KelInitTableEntry securityInitTable[] = {
    {KelSecurityProcessorInitialize, KelSecurityProcessorUninitialize},
    {KelAesInitialize, KelAesUninitialize},
    {KelSha1Initialize, KelSha1Uninitialize},
    {KelHmacSha1DoSelfTests, nullptr},
    {KelEntropyInitialize, KelEntropyUninitialize},
    {KelSecureRandomInitialize, KelSecureRandomUninitialize},
};
constexpr KelSizeT securityInitTableCount = sizeof(securityInitTable) / sizeof(securityInitTable[0]);

void UninitializeAll() { KelInitTableUninitialize(securityInitTable, securityInitTableCount); }

struct StaticInitializer {
    StaticInitializer() { KelSecurityRunStaticInitialization(); }
    ~StaticInitializer() { KelSecurityRunStaticUninitialization(); }
    StaticInitializer(const StaticInitializer &) = delete;
    StaticInitializer &operator=(const StaticInitializer &) = delete;
};

StaticInitializer staticInitializer;

}  // namespace

KelBool KelSecurityInitialize(void) {
    if (initCount != 0) {
        ++initCount;
        return true;
    }
    if (!KelInitTableInitialize(securityInitTable, securityInitTableCount)) {
        return false;
    }
    initCount = 1;
    return true;
}

void KelSecurityUninitialize(void) {
    if (initCount == 0) {
        return;
    }
    if (--initCount == 0) {
        UninitializeAll();
    }
}

KelBool KelSecurityIsInitialized(void) { return initCount != 0; }

KelBool KelSecurityDoSelfTest(void) {
    if (KelAesDoSelfTests() && KelSha1DoSelfTests() && KelHmacSha1DoSelfTests() && KelSecureRandomDoSelfTests()) {
        return true;
    }
    UninitializeAll();
    initCount = 0;
    return false;
}

KelBool KelSecurityRunStaticInitialization(void) { return KelSecurityInitialize(); }

void KelSecurityRunStaticUninitialization(void) { KelSecurityUninitialize(); }
