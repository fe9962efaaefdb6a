// The library's log settings: an optional console listener and an optional
// log-file listener, both registered with the core's log, and the logging
// dialog over the file listener. Logger 0 is the console, logger 1 the file.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPLOGSETTINGS_H
#define PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPLOGSETTINGS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Ui/Qt/KelLogDialog.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Support/AppFileLogListener.h"

enum AppLogSettingsLogger : KelUint32 {
    kAppLogSettingsConsole = 0,
    kAppLogSettingsFile = 1,
};

struct AppLogSettings {
    KelLogListener consoleListener;
    KelBool consolePresent;
    AppFileLogListener fileListener;
    AppFileLogListener *fileListenerRef;  // null when there is no file listener
    KelLogDialog loggingDialog;           // over the file listener, built on first show
    KelBool dialogBuilt;
    KelAllocator *allocator;
};

// The console listener when consoleFlag is set, the file listener when a
// folder is given. Null on failure (written to the console, never logged).
AppLogSettings *AppLogSettingsConstruct(AppLogSettings *settings, KelBool consoleFlag, const char *folder,
                                        const char *prefix, KelUint32 sizeLimit, KelAllocator *allocator);
void AppLogSettingsDestruct(AppLogSettings *settings);
// True when that logger does not exist, and for an unknown logger.
KelBool AppLogSettingsSetLogParamFromString(AppLogSettings *settings, KelUint32 logger, const char *filter);
// Shows the logging dialog ("Logging") of a logger; only the file logger
// (1) has one, and only with a file listener. The dialog is built on first
// use and kept until the settings go; without a Qt application nothing is
// shown. Any thread (the window lives on the application's).
void AppLogSettingsShowDialog(AppLogSettings *settings, KelUint32 logger);
KelBool AppLogSettingsShouldConsoleStart(const AppLogSettings *settings);
KelBool AppLogSettingsSetMessageOnly(AppLogSettings *settings, KelUint32 logger, KelBool messageOnly);
void AppLogSettingsSetMaxLogFiles(KelUint32 count);

#endif
