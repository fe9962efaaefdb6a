// The uninstaller program. Started by the user it asks, stops the client and
// removes the installation; started by the elevator with "/reload" it does
// the removal alone, headless, reporting on its standard output.
#include <sys/stat.h>
#include <unistd.h>

// Before Qt's headers: Qt defines "slots" as a word of its own.
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Transport/KelTransport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "Products/Client/Uninstaller/KelFileLogListener.h"
#include "Products/Client/Uninstaller/UninstallerConstants.h"
#include "Products/Client/Uninstaller/UninstallerDelegate.h"

namespace {

// The system log of a desktop program: its standard error (the session's
// journal keeps it).
#define SYSTEM_LOG(...) std::fprintf(stderr, __VA_ARGS__), std::fputc('\n', stderr)

// The user's log folder, the client's own: $XDG_STATE_HOME (else
// ~/.local/state) followed by "/Talvo Desktop/".
std::string LogFolder(const char *home) {
    const char *state = std::getenv("XDG_STATE_HOME");
    const std::string base = state != nullptr && state[0] == '/' ? state : std::string(home) + "/.local/state";
    return base + TALVO_HOMELIBLOG_DIR;
}

bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    bool reloaded = false;
    SYSTEM_LOG("main(): argv[0] = %s", argv[0]);
    QStringList saved;
    for (int i = 1; i < argc; ++i) {
        SYSTEM_LOG("main(): argv[%d] = %s", i, argv[i]);
        if (strcasecmp(argv[i], kReloadSwitch) == 0) {
            reloaded = true;
            SYSTEM_LOG("found /reload switch");
        } else {
            saved << QString::fromLocal8Bit(argv[i]);
        }
    }
    const char *home = std::getenv("HOME");
    SYSTEM_LOG("main(): getenv(%s) returned %s", "HOME", home != nullptr ? home : "(null)");
    const std::string logFolder = LogFolder(home != nullptr ? home : "");
    const std::string logFile = logFolder + (reloaded ? DEFAULT_LOG_FILE_NAME2 : DEFAULT_LOG_FILE_NAME);
    SYSTEM_LOG("main(): pathToLogDir = %s", logFolder.c_str());

    if (!KelTransportInitialize()) {
        SYSTEM_LOG("Initialize(): KelTransportInitialize() returned error!");
        SYSTEM_LOG("main(): Initialize() returned error, exit code = %d!!", 0);
        return 0;
    }
    const KelInt category = KelLogRegisterCategory(APP_CATEGORY, APP_CATEGORY_DESCRIPTION);
    if (category == -1) {
        SYSTEM_LOG("Initialize(): KelLogRegisterCategory() returned error!");
        KelTransportUninitialize();
        SYSTEM_LOG("main(): Initialize() returned error, exit code = %d!!", 0);
        return 0;
    }
    KelMallocAllocatorInitialize();
    // The privileged instance runs as root: it writes no file into the user's
    // folders and reports on its standard output instead, which the first
    // instance reads and logs.
    KelFileLogListener fileLogger;
    KelFileLogListener *logger = nullptr;
    if (reloaded) {
        logger = KelFileLogListenerConstructOnStream(&fileLogger, stdout, KelMallocAllocatorGet());
    } else {
        QDir().mkpath(QString::fromLocal8Bit(logFolder.c_str()));
        chmod(logFolder.c_str(), 0700);
        SYSTEM_LOG("main(): pathToLogFile = %s", logFile.c_str());
        logger = KelFileLogListenerConstruct(&fileLogger, logFile.c_str(), kLogFileSizeLimit, KelMallocAllocatorGet());
    }
    if (logger != nullptr) {
        KelLogListenerSetLevelsAndCategoriesFromString(KelFileLogListenerGetListener(logger),
                                                       DEFAULT_LOG_LEVELS_AND_CATEGORIES, false);
        KelLogRegisterListener(KelFileLogListenerGetListener(logger));
    } else {
        SYSTEM_LOG("Initialize(): KelFileLogListenerConstruct() returned error!");
    }

    int exitCode = 0;
    if (!reloaded && !HasDisplay()) {
        KelLogDoFormatted_(KEL_LOG_LEVEL_FATAL, category, __FILE__, __LINE__, __func__,
                           "Uninstaller could not complete launch, exit code = %d!", 1);
        exitCode = 1;
    } else {
        std::unique_ptr<QCoreApplication> app;
        if (reloaded) {
            app = std::make_unique<QCoreApplication>(argc, argv);
        } else {
            app = std::make_unique<QApplication>(argc, argv);
        }
        UninstallerDelegate delegate(UninstallerDefaultSettings(reloaded, saved), category);
        exitCode = delegate.applicationDidFinishLaunching();
    }

    if (logger != nullptr) {
        KelLogUnregisterListener(KelFileLogListenerGetListener(logger));
        KelFileLogListenerDestruct(logger);
        std::fflush(stdout);
    }
    KelMallocAllocatorUninitialize();
    KelTransportUninitialize();
    return exitCode;
}
