#include "Products/Client/ClientLib/Support/AppLogSettings.h"

#include <string.h>

#include "Products/Client/ClientLib/Support/AppConsole.h"

AppLogSettings *AppLogSettingsConstruct(AppLogSettings *settings, KelBool consoleFlag, const char *folder,
                                        const char *prefix, KelUint32 sizeLimit, KelAllocator *allocator) {
    memset(static_cast<void *>(settings), 0, sizeof *settings);
    settings->allocator = allocator;
    KelBool consoleBuilt = false;
    if (consoleFlag) {
        if (AppConsoleLogListenerConstruct(&settings->consoleListener, allocator) == nullptr) {
            ConsoleMsg("AppLogSettingsConstruct(): AppConsoleLogListenerConstruct() returned error!\n");
            return nullptr;
        }
        consoleBuilt = true;
    }
    if (folder != nullptr) {
        // The limit travels as signed 32 bits; larger values mean no limit.
        const KelInt32 limit = sizeLimit > 0x7fffffffu ? -1 : static_cast<KelInt32>(sizeLimit);
        if (AppFileLogListenerConstruct(&settings->fileListener, folder, prefix, limit, allocator) == nullptr) {
            ConsoleMsg("AppLogSettingsConstruct(): AppFileLogListenerConstruct() returned error!\n");
            if (consoleBuilt) {
                AppConsoleLogListenerDestruct(&settings->consoleListener);
            }
            return nullptr;
        }
        settings->fileListenerRef = &settings->fileListener;
    }
    if (consoleBuilt) {
        settings->consolePresent = KelLogRegisterListener(&settings->consoleListener);
        if (!settings->consolePresent) {
            AppConsoleLogListenerDestruct(&settings->consoleListener);
        }
    }
    if (settings->fileListenerRef != nullptr &&
        !KelLogRegisterListener(AppFileLogListenerGetListener(settings->fileListenerRef))) {
        AppFileLogListenerDestruct(settings->fileListenerRef);
        settings->fileListenerRef = nullptr;
    }
    return settings;
}

void AppLogSettingsDestruct(AppLogSettings *settings) {
    if (settings->fileListenerRef != nullptr) {
        // The dialog reads the listener: it goes first.
        if (settings->dialogBuilt) {
            KelLogDialogDestruct(&settings->loggingDialog);
            settings->dialogBuilt = false;
        }
        KelLogUnregisterListener(AppFileLogListenerGetListener(settings->fileListenerRef));
        AppFileLogListenerDestruct(settings->fileListenerRef);
        settings->fileListenerRef = nullptr;
    }
    if (settings->consolePresent) {
        KelLogUnregisterListener(&settings->consoleListener);
        AppConsoleLogListenerDestruct(&settings->consoleListener);
        settings->consolePresent = false;
    }
}

KelBool AppLogSettingsSetLogParamFromString(AppLogSettings *settings, KelUint32 logger, const char *filter) {
    KelLogListener *listener = nullptr;
    if (logger == kAppLogSettingsConsole && settings->consolePresent) {
        listener = &settings->consoleListener;
    } else if (logger == kAppLogSettingsFile && settings->fileListenerRef != nullptr) {
        listener = AppFileLogListenerGetListener(settings->fileListenerRef);
    }
    if (listener == nullptr) {
        return true;
    }
    return KelLogListenerSetLevelsAndCategoriesFromString(listener, filter, false);
}

void AppLogSettingsShowDialog(AppLogSettings *settings, KelUint32 logger) {
    if (logger != kAppLogSettingsFile || settings->fileListenerRef == nullptr) {
        return;
    }
    if (!settings->dialogBuilt) {
        if (KelLogDialogConstruct(&settings->loggingDialog, "Logging",
                                  AppFileLogListenerGetListener(settings->fileListenerRef),
                                  settings->allocator) == nullptr) {
            KEL_LOG_ERROR(KelLogGetCategoryByName("App"), "%s", "KelLogDialogConstruct() returned error!");
            return;
        }
        settings->dialogBuilt = true;
    }
    KelLogDialogShowDialog(&settings->loggingDialog);
}

KelBool AppLogSettingsShouldConsoleStart(const AppLogSettings *settings) {
    return settings->consolePresent && KelLogListenerGetLevels(&settings->consoleListener) != 0;
}

KelBool AppLogSettingsSetMessageOnly(AppLogSettings *settings, KelUint32 logger, KelBool messageOnly) {
    if (logger == kAppLogSettingsFile && settings->fileListenerRef != nullptr) {
        AppFileLogListenerSetMessageOnly(settings->fileListenerRef, messageOnly);
    }
    return true;
}

void AppLogSettingsSetMaxLogFiles(KelUint32 count) { AppFileLogSetMaxLogFiles(count); }
