/*
 * Takes one process-wide client library through its run states: uninitialised, initialised,
 * started and back. Initialising brings up the OS layer, log categories, two mutexes, log settings
 * and the module table; starting adds strings, configuration, logic, services and an optional
 * helper server, and a failure there goes all the way back to uninitialised. Once started,
 * in-events and requests pass straight to the logic, and out-events reach the host through its
 * callback. All state is in file-level globals, so the instance identifier, feature flags and
 * console mode must be set before the step that reads them.
 */
#include "Products/Client/ClientLib/Api/TalvoClient.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/Client/KelClient.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelProcessor.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Api/TalvoClientHelper.h"
#include "Products/Client/ClientLib/Api/TalvoClientServices.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppSessionKey.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"
#include "Products/Client/ClientLib/Support/AppConsole.h"
#include "Products/Client/ClientLib/Support/AppLogSettings.h"
#include "Products/Client/ClientLib/Support/AppStrings.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"
#include "Products/Common/KcapClient/AppKcapClientLog.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/WpadClient/AppWpad.h"
#include "Samples/AudioPluginSamples/RedPlugin/KelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace {

// The library's own build tag.
constexpr const char *kLibraryTag = "$Name: TAG_TW_3_0_0_069 $";
constexpr const char *kDefaultFilter =
    "fatal error warning info@App info@AppEmcpClient info@KelApp info@KelH264SvcPace info@AppWebProxy";
constexpr KelUint32 kDefaultFileSize = 50000000;

// Atomic because the entry points read it without a lock. Start and Stop set the starting, started
// and stopping values while they hold controlMutex.
std::atomic<KelInt32> runState{TALVO_CLIENT_RUN_STATE_UNINITIALIZED};
// Exists only between Initialize and Uninitialize, so the run state has to be checked before it is
// locked. Start and Stop hold it while they build and tear down.
KelMutex controlMutex;
// Lent to the host through TalvoClientSynchronizeStart and TalvoClientSynchronizeEnd; the code
// here does not lock it for itself.
KelMutex applicationMutex;
std::atomic<TalvoClientOutEventCallback> outEventCb{nullptr};
std::atomic<void *> outEventCbData{nullptr};
// The callback and user data in force before a start. Stop puts them back, so a host that
// initialised separately gets its own callback again.
TalvoClientOutEventCallback outEventCbSave = nullptr;
void *outEventCbDataSave = nullptr;
std::atomic<KelInt32> consoleLogConfig{0};
AppLogSettings logSettings;
// Log settings may fail without failing the initialisation, so their later uses test this flag
// first.
bool logSettingsConstructed = false;
// Null outside the initialised period; Start hands it to the strings, configuration, logic and
// services.
KelAllocator *appAllocator = nullptr;
AppStrings_ appStrings;

// Holds 26 characters and the terminator; a longer tag from the host is cut.
char buildTag[27];
char instanceId[13];
// These defaults stand until a host passes a non-empty text. A replaced value stays for later
// starts in the same process.
char programFolder[260] = "\\Talvo\\Talvo Desktop\\";
char configKeyPath[260] = "SOFTWARE\\Talvo\\Talvo Desktop\\";
char productName[260] = "TalvoDesktop";
char documentsFolder[260] = "\\Talvo Desktop\\";
char vendorFolder[260] = "\\Talvo";
char certificateFolder[260];
char installedAppFolder[260];
// Zero means that no helper server is started.
KelInt32 portNumber = 0;

TalvoClientFeatureControl_ featureControlStatus{};
// The application logic, one per library.
AppLogic_ logic;
// True from the logic's construction to its destruction; the teardown paths use it to decide
// whether there is a logic to stop.
bool logicBuilt = false;
// The media framework brought up for the helper server (released at the stop).
bool helperFramework = false;

// Handed to the logic as a function, so that it reads the state of the moment and not a copy from
// construction time.
KelInt32 RunState(void) { return runState.load(); }
TalvoClientPrivateDeviceSelectionPreference_ deviceSelectionPreference{0, 1};

// Test seams.
KelBool (*testModuleInitialize)(void) = nullptr;
void (*testModuleUninitialize)(void) = nullptr;
KelAllocator *testAllocator = nullptr;
KelBool (*processorCheck)(void) = KelProcessorHasSse2;

// The categories, in registration order; the last has no handle kept.
struct Category {
    const char *name;
    const char *description;
};
constexpr Category kCategories[] = {
    {"KelApp", "Application framework"},
    {"AppEmcpClient", "XML-based protocol with Server"},
    {"App", "Main Application"},
    {"AppEvents", "Application events"},
    {"AppStats", "Media, network and performance statistics"},
    {"AppGui", "Application GUI"},
    {"ClientPlugins", "Client plugins logs"},
    {"AppGuiUser", "Application Gui User Actions"},
    {"AppWebProxy", "TalvoClient WebProxy"},
    {"KelCsTalvoProxy", "Talvo Proxy Client"},
};
// These handles stay at -1 until Initialize registers the category of the matching name.
std::atomic<KelInt> categoryApp{-1};
std::atomic<KelInt> categoryAppGui{-1};
std::atomic<KelInt> categoryAppGuiUser{-1};

// With no hook set this succeeds, so the table entry has no effect outside tests.
KelBool TestModuleInitialize(void) { return testModuleInitialize != nullptr ? testModuleInitialize() : true; }
void TestModuleUninitialize(void) {
    if (testModuleUninitialize != nullptr) {
        testModuleUninitialize();
    }
}

// Turns the client's integer result into the boolean that the table's entries return.
KelBool KcsoapInitialize(void) { return AppKcsoapClientInitialize() != 0; }

// The landed modules; later client modules join with their issues.
const KelInitTableEntry kModules[] = {
    {KelXmlInitialize, KelXmlUninitialize},
    {KcsoapInitialize, AppKcsoapClientUninitialize},
    {AppEmcpClientInitialize, AppEmcpClientUninitialize},
    {AppKcapClientInitialize, AppKcapClientUninitialize},
    {KelClientInitialize, KelClientUninitialize},
    {KelSpeexPlugInInitialize, KelSpeexPlugInUninitialize},
    {KelRedPlugInInitialize, KelRedPlugInUninitialize},
    {KelCsTalvoProxyInitialize, KelCsTalvoProxyUninitialize},
    {KelCsWebProxyInitialize, KelCsWebProxyUninitialize},
    {KelCsTlsInitialize, KelCsTlsUninitialize},
    {SrtpPlugInInitialize, SrtpPlugInUninitialize},
    {TestModuleInitialize, TestModuleUninitialize},
};
constexpr KelSizeT kModuleCount = sizeof kModules / sizeof kModules[0];

KelInt App(void) { return categoryApp.load(); }

// An event of zero length reaches the callback with a null data pointer, whatever the caller
// passed.
void SendOutEvent(TalvoClientOutEventCallback callback, void *userData, KelUint32 event, const void *data,
                  KelUint32 length) {
    if (callback != nullptr) {
        callback(event, length == 0 ? nullptr : data, length, userData);
    }
}

// The message lives on this stack frame, so a callback that wants to keep it has to copy it. It is
// cleared first so that unset fields read as zero.
void SendUserMessage(TalvoClientOutEventCallback callback, void *userData, KelUint32 type, KelUint32 code) {
    TalvoClientOutEventUserMessage_ message;
    memset(&message, 0, sizeof message);
    message.messageType = type;
    message.code = code;
    SendOutEvent(callback, userData, TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof message);
}

// Stands in for a null callback during TalvoClientInitialize, so the steps below it always have a
// function to call.
void NoOutEvent(KelUint32, const void *, KelUint32, void *) {}

// Passes a console line to whichever callback is current. A line longer than the record's text
// field is cut, and without a callback the line is dropped.
void ForwardConsoleLine(const char *line) {
    TalvoClientOutEventCallback callback = outEventCb.load();
    if (callback == nullptr || line == nullptr) {
        return;
    }
    TalvoClientPrivateOutEventLogLine_ record;
    memset(&record, 0, sizeof record);
    snprintf(record.text, sizeof record.text, "%s", line);
    callback(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOG_LINE, &record, sizeof record, outEventCbData.load());
}

// Null or empty means "keep what is there", which is how the built-in names survive a partly
// filled parameter block. A longer text is cut to the target's size.
void CopyText(char *target, KelSizeT size, const char *source) {
    if (source != nullptr && source[0] != '\0') {
        snprintf(target, size, "%s", source);
    }
}

// The tag text without "$Name: " and its trailing blanks and dollar signs.
std::string OwnTagText(void) {
    std::string tag = kLibraryTag;
    const std::string prefix = "$Name: ";
    if (tag.compare(0, prefix.size(), prefix) == 0) {
        tag.erase(0, prefix.size());
    }
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '$')) {
        tag.pop_back();
    }
    return tag;
}

struct ResolvedLog {
    const char *filter;
    KelUint32 size;
    const char *folder;
    const char *prefix;
};

// Each setting falls back to its default by itself, so null parameters give all four defaults and
// a zero size gives 50000000. The result borrows the caller's pointers and must not outlive them.
ResolvedLog Resolve(const TalvoClientLogParameters *p) {
    ResolvedLog r{kDefaultFilter, kDefaultFileSize, "./", "TalvoDesktop_"};
    if (p != nullptr) {
        if (p->levelsAndCategories != nullptr && p->levelsAndCategories[0] != '\0') {
            r.filter = p->levelsAndCategories;
        }
        if (p->fileSizeLimit != 0) {
            r.size = p->fileSizeLimit;
        }
        if (p->folder != nullptr && p->folder[0] != '\0') {
            r.folder = p->folder;
        }
        if (p->filePrefix != nullptr && p->filePrefix[0] != '\0') {
            r.prefix = p->filePrefix;
        }
    }
    return r;
}

// The log folder of the current start, kept for the certificate store.
std::string currentLogFolder = "./";

// Brings the parts up in order of dependence; each failure after the OS layer undoes what was
// built before it, so false leaves nothing to release. The callback must not be null in meaning
// only: the caller replaces a missing one with NoOutEvent.
bool Initialize(TalvoClientOutEventCallback callback, void *userData, const ResolvedLog &log) {
    if (!KelOsInitialize()) {
        ConsoleMsg("Initialize(): KelOsInitialize() returned error!\n");
        SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_CORE_RUNTIME_FAILED, 6);
        return false;
    }
    for (KelSizeT i = 0; i < sizeof kCategories / sizeof kCategories[0]; ++i) {
        const KelInt category = KelLogRegisterCategory(kCategories[i].name, kCategories[i].description);
        // The host gets code 7 when the first category fails and code 9 for a later one. The
        // console is used for the text because the App category may not be registered yet.
        if (category < 0) {
            ConsoleMsg("Initialize(): KelLogRegisterCategory() returned error for category %s!\n", kCategories[i].name);
            if (i == 0) {
                SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_FIRST_LOG_CATEGORY_FAILED, 7);
            } else {
                SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_LOG_CATEGORY_FAILED, 9);
            }
            KelOsUninitialize();
            return false;
        }
        // Matched by name and not by position, so the table can be reordered without breaking
        // these handles.
        if (strcmp(kCategories[i].name, "App") == 0) {
            categoryApp = category;
        } else if (strcmp(kCategories[i].name, "AppGui") == 0) {
            categoryAppGui = category;
        } else if (strcmp(kCategories[i].name, "AppGuiUser") == 0) {
            categoryAppGuiUser = category;
        }
    }
    if (KelMutexConstruct(&controlMutex) == nullptr) {
        KEL_LOG_ERROR(App(), "%s", "Failed to contruct mutex for TalvoClientControlMutex!");
        KelOsUninitialize();
        return false;
    }
    if (KelMutexConstruct(&applicationMutex) == nullptr) {
        KEL_LOG_ERROR(App(), "%s", "Failed to contruct mutex for TalvoClientMutexForApplication!");
        KelMutexDestruct(&controlMutex);
        KelOsUninitialize();
        return false;
    }
    currentLogFolder = log.folder;
    // The console mode is read here once, so TalvoClientConsoleLogConfigure has to come before
    // initialisation to affect the log settings. They use the plain allocator, as appAllocator is
    // still null at this point.
    logSettingsConstructed = AppLogSettingsConstruct(&logSettings, consoleLogConfig.load() > 1, log.folder, log.prefix,
                                                     log.size, KelMallocAllocatorGet()) != nullptr;
    // Not fatal: the host is told and the library carries on without log settings.
    if (!logSettingsConstructed) {
        ConsoleMsg("Initialize(): AppLogSettingsConstruct() returned error!\n");
        SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_LOG_SETTINGS_FAILED, 0);
    }
    if (!KelInitTableInitialize(kModules, kModuleCount)) {
        KEL_LOG_ERROR(App(), "%s", "KelInitTableInitialize() returned error!\n");
        SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_MODULES_OR_CONFIGURATION_FAILED, 12);
        KelMutexDestruct(&controlMutex);
        KelMutexDestruct(&applicationMutex);
        if (logSettingsConstructed) {
            AppLogSettingsDestruct(&logSettings);
            logSettingsConstructed = false;
        }
        KelOsUninitialize();
        return false;
    }
    if (logSettingsConstructed) {
        // The same filter goes to the console and the file logger. A filter that cannot be read
        // gives a console line, and the initialisation still succeeds.
        for (KelUint32 logger : {kAppLogSettingsConsole, kAppLogSettingsFile}) {
            if (!AppLogSettingsSetLogParamFromString(&logSettings, logger, log.filter)) {
                ConsoleMsg("Initialize(): bad log level/category string!\n");
            }
        }
    }
    // Set last, so a failed initialisation leaves it null.
    appAllocator = testAllocator != nullptr ? testAllocator : KelMallocAllocatorGet();
    return true;
}

// Releases what Initialize built. The caller must not hold controlMutex, which is destroyed here,
// and the OS layer goes last because the other parts were built on it.
void Uninitialize(void) {
    appAllocator = nullptr;
    KelMutexDestruct(&controlMutex);
    KelMutexDestruct(&applicationMutex);
    KelInitTableUninitialize(kModules, kModuleCount);
    if (logSettingsConstructed) {
        AppLogSettingsDestruct(&logSettings);
        logSettingsConstructed = false;
    }
    KelOsUninitialize();
}

std::string ConfigurationFolder(void) {
    const char *config = getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. With HOME=/home/ann and the
    // default product name the result is /home/ann/.config/TalvoDesktop.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char *home = getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/" + productName;
}

// The endpoint's persistent identifier, with "-" and the instance
// identifier when one is set.
std::string EndpointIdentifier(void) {
    // Starts zeroed, so a failed read leaves an empty identifier and the start goes on with that.
    char buffer[66] = {};
    if (!AppCryptographyGetEndpointIdentifier(buffer, 65)) {
        KEL_LOG_WARNING(App(), "%s", "The endpoint identifier could not be read");
    }
    if (instanceId[0] != '\0') {
        KEL_LOG_INFO(App(), "Using instanceId (%s)", instanceId);
        KelStrLCat(buffer, "-", sizeof buffer);
        KelStrLCat(buffer, instanceId, sizeof buffer);
        // The buffer takes 65 characters, one above the limit, so an overlong result can still be
        // noticed: 51 characters, the dash and a 12-character instance make 64 and pass, while 52
        // make 65 and are logged.
        if (strlen(buffer) > 64) {
            KEL_LOG_FATAL(App(), "End point ID (%s) is too long. It has to be 64 bytes or less", buffer);
        }
        KEL_LOG_INFO(App(), "Using End point ID (%s), after appending instanceId (%s)", buffer, instanceId);
    }
    return buffer;
}

void ApplyArguments(const TalvoClientAppParameters *parameters) {
    bool audioOnly = false;
    bool logWindow = false;
    if (parameters->arguments != nullptr) {
        for (const char *const *word = parameters->arguments; *word != nullptr; ++word) {
            const char *w = *word;
            // Leading dashes are dropped and case is ignored, so "AudioOnly", "-audioonly" and
            // "--novideo" all switch video off. Unknown words are passed over.
            while (*w == '-') {
                ++w;
            }
            if (strcasecmp(w, "AudioOnly") == 0 || strcasecmp(w, "novideo") == 0) {
                audioOnly = true;
            } else if (strcasecmp(w, "LogWindow") == 0) {
                logWindow = true;
            }
        }
    }
    // Both are written even when no word matched, so leaving an option out turns it off.
    AppConfigurationSetAudioOnly(&appConfig, audioOnly);
    AppConfigurationSetLogWindow(&appConfig, logWindow);
}

}  // namespace

extern "C" {

bool TalvoClientInitialize(TalvoClientOutEventCallback callback, void *userData,
                           const TalvoClientLogParameters *logParameters) {
    // Only the first call takes effect; a repeat on an initialised or started library returns
    // false and leaves its callback alone.
    if (runState.load() != TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    outEventCb = callback;
    outEventCbData = userData;
    ConsoleMsg("TalvoClientInitialize(): eventCb = %p data = %p\n", reinterpret_cast<void *>(callback), userData);
    // A null callback is allowed here, unlike in TalvoClientStart. Its user data is dropped with
    // it.
    if (!Initialize(callback != nullptr ? callback : NoOutEvent, callback != nullptr ? userData : nullptr,
                    Resolve(logParameters))) {
        ConsoleMsg("TalvoClientInitialize(): Initialize() returned error!\n");
        return false;
    }
    runState = TALVO_CLIENT_RUN_STATE_INITIALIZED;
    return true;
}

bool TalvoClientStart(TalvoClientOutEventCallback callback, void *userData,
                      const TalvoClientLogParameters *logParameters, void *parentWindow,
                      const TalvoClientVideoRectangle *videoRect, TalvoClientAppStringsInfo_ *stringsInfo,
                      const TalvoClientAppParameters *appParameters, bool roomSystem) {
    const KelInt32 state = runState.load();
    if (state == TALVO_CLIENT_RUN_STATE_STARTED) {
        KEL_LOG_INFO(App(), "%s", "TalvoClient is already running");
        return true;
    }
    // STARTED was handled above, so this refuses a start while another start or a stop is under
    // way. The test relies on the uninitialised and initialised values lying below STARTING.
    if (state >= TALVO_CLIENT_RUN_STATE_STARTING) {
        KEL_LOG_WARNING(App(), "TalvoClient cannot be started as it is not in initialized state (%d)", state);
        return false;
    }
    if (callback == nullptr) {
        return false;
    }
    // Saved before they are replaced, as Stop needs the earlier pair.
    outEventCbSave = outEventCb.load();
    outEventCbDataSave = outEventCbData.load();
    outEventCb = callback;
    outEventCbData = userData;
    ConsoleMsg("SetEventCallback(): eventCb = %p data = %p\n", reinterpret_cast<void *>(callback), userData);

    const ResolvedLog log = Resolve(logParameters);
    // Copied before the configuration is built, since its folder ends in productName. Without a
    // parameter block the texts and port of an earlier start remain.
    if (appParameters != nullptr) {
        CopyText(programFolder, sizeof programFolder, appParameters->programFolder);
        CopyText(configKeyPath, sizeof configKeyPath, appParameters->configurationKeyPath);
        CopyText(productName, sizeof productName, appParameters->productName);
        CopyText(documentsFolder, sizeof documentsFolder, appParameters->documentsFolder);
        CopyText(vendorFolder, sizeof vendorFolder, appParameters->vendorFolder);
        CopyText(certificateFolder, sizeof certificateFolder, appParameters->certificateFolder);
        CopyText(installedAppFolder, sizeof installedAppFolder, appParameters->installedAppFolder);
        portNumber = appParameters->helperPort;
    }
    if (appParameters != nullptr && appParameters->buildTag != nullptr && appParameters->buildTag[0] != '\0') {
        // The host's tag takes precedence; otherwise the library's own tag is used without its
        // keyword wrapping.
        snprintf(buildTag, sizeof buildTag, "%s", appParameters->buildTag);
    } else {
        snprintf(buildTag, sizeof buildTag, "%s", OwnTagText().c_str());
    }

    bool initializedHere = false;
    // A host may skip TalvoClientInitialize. If it did not, the modules and log settings are up
    // already and this start's filter, size and prefix are not applied.
    if (runState.load() == TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        if (!Initialize(callback, userData, log)) {
            ConsoleMsg("TalvoClientStart(): Initialize() returned error!\n");
            outEventCb = outEventCbSave;
            outEventCbData = outEventCbDataSave;
            return false;
        }
        initializedHere = true;
        runState = TALVO_CLIENT_RUN_STATE_INITIALIZED;
    }
    (void)initializedHere;

    // The mutex exists by now on either path, because Initialize has succeeded.
    KelMutexLock(&controlMutex);
    runState = TALVO_CLIENT_RUN_STATE_STARTING;
    KEL_LOG_INFO(App(), "Build tag is %s", buildTag);
    KEL_LOG_INFO(App(), "TalvoClient tag is %s", kLibraryTag);

    // From here a failing step clears ok instead of returning, so the later steps are skipped and
    // one cleanup block undoes the flagged parts.
    bool stringsBuilt = false;
    bool configBuilt = false;
    bool ok = true;
    if (AppStringsConstruct(&appStrings, stringsInfo, appAllocator) == nullptr) {
        KEL_LOG_FATAL(App(), "%s", "AppStringsConstruct() returned error!");
        ConsoleMsg("TalvoClientStart(): AppStringsConstruct() returned error!");
        SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_STRINGS_FAILED, 24);
        ok = false;
    } else {
        stringsBuilt = true;
    }
    if (ok && !processorCheck()) {
        KEL_LOG_FATAL(App(), "%s", "KelProcessorHasSse2() returned FALSE!");
        ConsoleMsg("TalvoClientStart(): KelProcessorHasSse2() returned FALSE!");
        SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_NO_SSE2, 26);
        ok = false;
    }
    if (ok) {
        // The store's folder and the product name are set before the configuration is constructed,
        // and EndpointIdentifier uses the cryptography part further down.
        AppConfigurationStoreSetFolder(ConfigurationFolder().c_str());
        AppCryptographySetProductName_(productName);
        if (AppConfigurationConstruct(&appConfig, log.folder, appAllocator) == nullptr) {
            KEL_LOG_FATAL(App(), "%s", "AppConfigurationConstruct() returned error!");
            SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_MODULES_OR_CONFIGURATION_FAILED, 12);
            ok = false;
        } else {
            configBuilt = true;
        }
    }
    if (ok) {
        // A language that cannot be set is only a warning, so a bad stored value does not stop the
        // client from starting.
        if (!AppStringsSetCurrentLanguage(&appStrings, AppConfigurationGetCurrentLanguage(&appConfig))) {
            KEL_LOG_WARNING(App(), "%s", "Could not set language!");
        }
        // A filter stored in the configuration overrides the one the host passed, for both
        // loggers. An empty one leaves the host's filter in force.
        const char *filter = AppConfigurationGetLogLevelsAndCategories(&appConfig);
        if (filter[0] != '\0' && logSettingsConstructed) {
            KEL_LOG_WARNING(App(), "log levels and categories set in registry, will be changed to %s!", filter);
            for (KelUint32 logger : {kAppLogSettingsConsole, kAppLogSettingsFile}) {
                if (!AppLogSettingsSetLogParamFromString(&logSettings, logger, filter)) {
                    KEL_LOG_ERROR(App(), "%s", "bad log level/category string!");
                }
            }
        }
        if (!AppCertificateStoreInitialize(currentLogFolder.c_str(), certificateFolder, installedAppFolder)) {
            KEL_LOG_WARNING(App(), "%s", "AppCertificateStoreInitialize() returned error!");
        }
        if (videoRect != nullptr) {
            KEL_LOG_DEBUG(App(), "videoRect: x = %d y = %d w = %u h = %u", videoRect->left, videoRect->top,
                          videoRect->width, videoRect->height);
        } else {
            KEL_LOG_DEBUG(App(), "%s", "will pass NULL for videoRect");
        }
        // Given to the logic before its construction, while the log settings and product texts
        // below follow it. The features are a copy, so later changes wait for the next start.
        logic.roomSystem = roomSystem;
        logic.features = featureControlStatus;
        logic.runState = RunState;
        if (AppLogicConstruct(&logic, callback, userData, parentWindow, videoRect, appAllocator) == nullptr) {
            KEL_LOG_FATAL(App(), "%s", "AppLogicConstruct() returned error!");
            SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_LOGIC_CONSTRUCT_FAILED, 14);
            ok = false;
        } else {
            logicBuilt = true;
            // Null tells the logic that there are no log settings to change.
            logic.logSettings = logSettingsConstructed ? &logSettings : nullptr;
            // This getter writes up to 24 bytes and the tag getter up to 32, terminators included,
            // so the two fields must be at least that large.
            TalvoClientGetProductName(logic.productName);
            TalvoClientGetProductTag(logic.productTag);
            TalvoClientGetVersion(logic.clientVersion, sizeof logic.clientVersion);
            // logicBuilt is already true here, so a failure still takes the logic down in the
            // cleanup below.
            if (!TalvoClientServicesConstruct(&logic, appAllocator)) {
                KEL_LOG_FATAL(App(), "%s", "TalvoClientServicesConstruct() returned error!");
                SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_LOGIC_CONSTRUCT_FAILED, 14);
                ok = false;
            }
        }
    }
    if (ok) {
        AppWpadInit();
        const std::string endpointId = EndpointIdentifier();
        if (!AppLogicStart(&logic, endpointId.c_str())) {
            KEL_LOG_FATAL(App(), "%s", "AppLogicStart() returned error!");
            SendUserMessage(callback, userData, TALVO_CLIENT_USER_MESSAGE_TYPE_LOGIC_START_FAILED, 15);
            ok = false;
        }
    }
    // ---- helper server: the session key that guards its status values ----
    if (ok && portNumber != 0 && !AppSessionKeyGenerateKey()) {
        KEL_LOG_WARNING(App(), "%s", "AppSessionKeyGenerateKey() returned error!");
    }
    // A port left over from an earlier start does not bring up the helper when this start has no
    // parameter block.
    if (ok && appParameters != nullptr && portNumber != 0) {
        // The media framework registers the "UDP" and "TCP" transports the
        // helper listens through and a conference later uses; brought up
        // first, the helper finds them instead of registering its own under
        // the same names, which would leave the framework without them.
        helperFramework = KelAppFrameworkInitialize();
        if (!helperFramework) {
            KEL_LOG_WARNING(App(), "%s", "KelAppFrameworkInitialize() returned error!");
        }
        // Zero means that the helper gave no message for the user. The start fails either way, but
        // the host then hears no user message about it.
        KelUint32 messageType = 0;
        KelUint32 code = 0;
        if (!TalvoClientHelperStart(&logic, logic.endpointId, portNumber, buildTag, &messageType, &code)) {
            if (messageType != 0) {
                SendUserMessage(callback, userData, messageType, code);
            }
            ok = false;
        }
    }
    if (ok) {
        if (appParameters != nullptr) {
            ApplyArguments(appParameters);
        }
    }
    // Tears down in the reverse of the building order. The helper needs no stop here, because its
    // start is the last step that can fail.
    if (!ok) {
        if (logicBuilt) {
            AppLogicStop(&logic);
            TalvoClientServicesDestruct(&logic);
            AppLogicDestruct(&logic);
            logicBuilt = false;
        }
        if (helperFramework) {
            KelAppFrameworkUninitialize();
            helperFramework = false;
        }
        if (configBuilt) {
            AppConfigurationDestruct(&appConfig);
        }
        if (stringsBuilt) {
            AppStringsDestruct(&appStrings);
        }
        // Unlocked first, since Uninitialize destroys this mutex.
        KelMutexUnlock(&controlMutex);
        // Whoever initialised, a failed start leaves the library uninitialised.
        Uninitialize();
        // The callback of an earlier TalvoClientInitialize is not restored either; after a failed
        // start the host has to begin again from the uninitialised state.
        outEventCb = nullptr;
        outEventCbData = nullptr;
        runState = TALVO_CLIENT_RUN_STATE_UNINITIALIZED;
        return false;
    }
    KEL_LOG_INFO(App(), "%s", "Client started");
    TalvoClientServicesStart(&logic);
    // Set before the unlock and the event below, so a host that sends an in-event from its
    // callback finds the library started.
    runState = TALVO_CLIENT_RUN_STATE_STARTED;
    KelMutexUnlock(&controlMutex);
    SendOutEvent(callback, userData, TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED, nullptr, 0);
    // Signs in again with the stored credentials, or says there are none to use.
    AppLogicInitiateAutoLogin(&logic);
    AppLogicStartUserCredentialMonitor(&logic);
    KEL_LOG_INFO(App(), "%s", "Client start Completed");
    return true;
}

bool TalvoClientStop(void) {
    // Stopping a library that is not started counts as success, so a host may call this without
    // checking first.
    if (runState.load() != TALVO_CLIENT_RUN_STATE_STARTED) {
        return true;
    }
    KelMutexLock(&controlMutex);
    runState = TALVO_CLIENT_RUN_STATE_STOPPING;
    KEL_LOG_INFO(App(), "%s", "Stopping client - started");
    // Services, logic and helper are all stopped before any of them is destroyed. The helper was
    // started with a pointer to the logic, so the logic has to outlive it.
    if (logicBuilt) {
        TalvoClientServicesStop(&logic);
        AppLogicStop(&logic);
        TalvoClientHelperStop();
        TalvoClientServicesDestruct(&logic);
        AppLogicAudioDebugDialogDestruct(&logic);
        AppLogicDestruct(&logic);
        logicBuilt = false;
    }
    if (helperFramework) {
        KelAppFrameworkUninitialize();
        helperFramework = false;
    }
    AppConfigurationDestruct(&appConfig);
    AppStringsDestruct(&appStrings);
    // Console lines forwarded from here on go to the callback that was set before the start.
    outEventCb = outEventCbSave;
    outEventCbData = outEventCbDataSave;
    KEL_LOG_INFO(App(), "%s", "Stopping client - completed");
    // The modules, mutexes and log settings stay up, so the next start skips Initialize;
    // TalvoClientUninitialize releases them.
    runState = TALVO_CLIENT_RUN_STATE_INITIALIZED;
    KelMutexUnlock(&controlMutex);
    return true;
}

void TalvoClientUninitialize(void) {
    // Leaving a started library without its stop would keep its parts (and
    // the registered log listeners) alive into the next initialisation.
    if (runState.load() == TALVO_CLIENT_RUN_STATE_STARTED) {
        TalvoClientStop();
    }
    if (runState.load() == TALVO_CLIENT_RUN_STATE_INITIALIZED) {
        Uninitialize();
    }
    outEventCb = nullptr;
    outEventCbData = nullptr;
    // The console is turned off and its mode cleared, so a host that wants console output has to
    // configure it again before the next initialisation.
    AppConsoleSetLogCallback(nullptr);
    AppConsoleDisable();
    consoleLogConfig = 0;
    runState = TALVO_CLIENT_RUN_STATE_UNINITIALIZED;
}

// True says that the event was handed to the logic, not that it was carried out. In any state but
// started it is dropped and false comes back.
bool TalvoClientSendEvent(uint32_t event, const void *data, uint32_t length) {
    if (runState.load() != TALVO_CLIENT_RUN_STATE_STARTED) {
        return false;
    }
    // A failure to queue is reported by the logic as out-event 100.
    AppLogicOnGuiEvent(event, data, length, &logic);
    return true;
}

// The counterpart of TalvoClientSendEvent for calls that need an answer: the logic's result is
// returned directly, and data is writable so that it can carry results.
uint32_t TalvoClientSendRequest(uint32_t request, void *data, uint32_t length) {
    if (runState.load() != TALVO_CLIENT_RUN_STATE_STARTED) {
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    return AppLogicOnGuiRequest(request, data, length, &logic);
}

bool TalvoClientIsStarted(void) { return runState.load() == TALVO_CLIENT_RUN_STATE_STARTED; }

// Unlike TalvoClientIsStarted this takes the control mutex, so it waits for a running start or
// stop and reports the outcome. The first check keeps it from locking a mutex that does not exist
// yet.
bool TalvoClientIsCurrentlyRunning(void) {
    if (runState.load() == TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    KelMutexLock(&controlMutex);
    const bool running = runState.load() == TALVO_CLIENT_RUN_STATE_STARTED;
    KelMutexUnlock(&controlMutex);
    return running;
}

// Enters the host's own critical section and may block. A true result must be paired with
// TalvoClientSynchronizeEnd; false means that the mutex is not held.
bool TalvoClientSynchronizeStart(void) {
    if (runState.load() == TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    return KelMutexLock(&applicationMutex) == 0;
}

bool TalvoClientSynchronizeEnd(void) {
    if (runState.load() == TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    return KelMutexUnlock(&applicationMutex) == 0;
}

void TalvoClientLog(int32_t level, const char *file, int32_t line, const char *function, const char *text) {
    // The level comes from the host as a plain number, so it is range-checked before the cast to
    // the log's own type.
    if (level < 0 || level > TALVO_CLIENT_LOG_LEAVE) {
        return;
    }
    KelLogDo_(static_cast<KelLogLevel>(level), categoryAppGui.load(), file, static_cast<KelUint>(line), function, text);
}

void TalvoClientLogUser(int32_t level, const char *file, int32_t line, const char *function, const char *text) {
    if (level < 0 || level > TALVO_CLIENT_LOG_LEAVE) {
        return;
    }
    KelLogDo_(static_cast<KelLogLevel>(level), categoryAppGuiUser.load(), file, static_cast<KelUint>(line), function,
              text);
}

void TalvoClientLogFormatted(int32_t level, const char *file, int32_t line, const char *function, const char *format,
                             ...) {
    // The bound is tighter than in TalvoClientLog: the ENTER and LEAVE levels are refused here.
    if (level < 0 || level >= TALVO_CLIENT_LOG_ENTER) {
        return;
    }
    const KelLogLevel kelLevel = static_cast<KelLogLevel>(level);
    // Asked first so that a message nobody listens to costs no formatting.
    if (!KelLogHasListener_(kelLevel, categoryAppGui.load())) {
        return;
    }
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    const int needed = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    KelLogDo_(kelLevel, categoryAppGui.load(), file, static_cast<KelUint>(line), function, buffer);
    // vsnprintf returns the full length wanted. 1023 characters fit, while 1024 lose the last one
    // and bring this warning, which goes to the App category and not to AppGui.
    if (needed >= static_cast<int>(sizeof buffer)) {
        KelLogDo_(KEL_LOG_LEVEL_WARNING, App(), file, static_cast<KelUint>(line), function,
                  "Formatted log message truncated");
    }
}

void TalvoClientNoLog(int32_t, const char *, int32_t, const char *, const char *) {}
void TalvoClientNoLogFormatted(int32_t, const char *, int32_t, const char *, const char *, ...) {}

void TalvoClientConsoleLog(const char *text) { ConsoleRaw(text); }

void TalvoClientConsoleLogFormatted(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ConsoleMsgV(format, arguments);
    va_end(arguments);
}

// The two ON modes do the same here and differ in the stored mode, which Initialize reads when it
// builds the log settings. An unknown mode returns early and leaves the console and the stored
// mode as they were.
void TalvoClientConsoleLogConfigure(int32_t mode) {
    switch (mode) {
    case TALVO_CLIENT_CONSOLE_OFF:
        AppConsoleSetLogCallback(nullptr);
        AppConsoleDisable();
        break;
    case TALVO_CLIENT_CONSOLE_ON:
    case TALVO_CLIENT_CONSOLE_ON_WITH_LOGGER:
        AppConsoleSetLogCallback(nullptr);
        AppConsoleEnable();
        break;
    case TALVO_CLIENT_CONSOLE_FORWARD:
        // The callback is in place before the console is enabled, so the first line is forwarded
        // too.
        AppConsoleSetLogCallback(ForwardConsoleLine);
        AppConsoleEnable();
        break;
    default:
        return;
    }
    consoleLogConfig = mode;
}

TalvoClientFeatureControl_ *TalvoClientFeatureControlConstructDefault(TalvoClientFeatureControl_ *features) {
    *features = TalvoClientFeatureControl_{};
    return features;
}

bool TalvoClientSetOptionalFeatures(const TalvoClientFeatureControl_ *features) {
    // Kept for the next start, which copies it into the logic. Null changes nothing and still
    // returns true.
    if (features != nullptr) {
        featureControlStatus = *features;
    }
    return true;
}

bool TalvoClientSetEndpointInstanceId(const char *id) {
    // Twelve characters and the terminator fill instanceId exactly. An empty text clears it, and
    // the endpoint identifier then gets no suffix. Start reads it, so set it before that.
    if (id == nullptr || strlen(id) > 12) {
        return false;
    }
    snprintf(instanceId, sizeof instanceId, "%s", id);
    return true;
}

void TalvoClientPrivateSetMaxLogFiles(uint32_t count) { AppLogSettingsSetMaxLogFiles(count); }

void TalvoClientPrivateSetDeviceSelectionPreference(const TalvoClientPrivateDeviceSelectionPreference_ *preference) {
    if (preference != nullptr) {
        // Any non-zero value becomes 1, so the selection manager sees just 0 or 1.
        deviceSelectionPreference.startup = preference->startup != 0 ? 1 : 0;
        deviceSelectionPreference.later = preference->later != 0 ? 1 : 0;
        DeviceSelectionManagerSetSelectionPreference(&deviceSelectionPreference);
    }
}

// The buffer needs 24 bytes. The result is the full length, so a value above 23 tells the caller
// that the name was cut.
uint32_t TalvoClientGetProductName(char *buffer) {
    const KelSizeT length = strlen(productName);
    const KelSizeT n = length < 23 ? length : 23;
    memcpy(buffer, productName, n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(length);
}

uint32_t TalvoClientGetProductTag(char *buffer) {
    // Before the first start buildTag is empty, so the library's own tag answers. The buffer needs
    // 32 bytes, and the result is the length before any cut.
    const std::string source = buildTag[0] != '\0' ? std::string(buildTag) : OwnTagText();
    const KelSizeT n = source.size() < 31 ? source.size() : 31;
    memcpy(buffer, source.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(source.size());
}

// Turns a tag into a readable version: TAG_TW_3_0_0_069 has the digit runs 3, 0, 0 and 069, which
// give "3.0.0  (069) " with its trailing blank, 13 characters. A tag without TAG_TW_ is returned
// as it stands.
uint32_t TalvoClientGetVersion(char *buffer, uint32_t size) {
    char work[256];
    snprintf(work, sizeof work, "%s", buildTag[0] != '\0' ? buildTag : OwnTagText().c_str());
    std::string text = work;
    if (strstr(work, "TAG_TW_") != nullptr) {
        std::string runs[6];
        int found = 0;
        bool inRun = false;
        for (const char *p = work; *p != '\0'; ++p) {
            if (*p >= '0' && *p <= '9') {
                // A new run begins at the first digit after a non-digit; the digits that follow
                // join the same run, so leading zeros as in 069 are kept.
                if (!inRun) {
                    if (found == 6) {
                        break;  // at most six runs; later digits are not read
                    }
                    ++found;
                    inRun = true;
                }
                runs[found - 1] += *p;
            } else {
                inRun = false;
            }
        }
        // Index of the last run, which is the build number. At least two runs must precede it and
        // it needs two digits, so TAG_TW_3_0_0_6 stays unchanged. With no digits n is -1, and the
        // first test keeps runs[n] from being read.
        const int n = found - 1;
        if (n >= 2 && runs[n].size() >= 2) {
            text.clear();
            for (int i = 0; i < n; ++i) {
                text += (i > 0 ? "." : "") + runs[i];
            }
            text += "  (" + runs[n] + ") ";
        }
    }
    // A text longer than the buffer leaves the buffer untouched; the returned length shows the
    // caller what is needed. With size 10 the example above returns 13 and writes nothing.
    if (text.size() > size) {
        return static_cast<uint32_t>(text.size());
    }
    if (size > 0) {
        snprintf(buffer, size, "%s", text.c_str());
    }
    return static_cast<uint32_t>(text.size());
}

}  // extern "C"

// The hooks run as the last entry of the module table, so they must be set before initialisation.
// Null for either one restores its default behaviour.
void TalvoClientPrivateSetTestModule_(KelBool (*initialize)(void), void (*uninitialize)(void)) {
    testModuleInitialize = initialize;
    testModuleUninitialize = uninitialize;
}

// Read at the end of Initialize, so a change takes effect with the next initialisation. Null goes
// back to the plain allocator.
void TalvoClientPrivateSetAllocator_(KelAllocator *allocator) { testAllocator = allocator; }

void TalvoClientPrivateSetProcessorCheck_(KelBool (*hasSse2)(void)) {
    // Start calls this pointer without a check, so null is replaced by the real test here.
    processorCheck = hasSse2 != nullptr ? hasSse2 : KelProcessorHasSse2;
}

KelInt32 TalvoClientPrivateGetRunState_(void) { return runState.load(); }

// The address is the same for the life of the process, but the logic behind it is built only
// between a start and its stop.
AppLogic_ *TalvoClientPrivateGetLogic_(void) { return &logic; }
