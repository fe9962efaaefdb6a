// The uninstaller's fixed names, ports and texts.
#ifndef PRODUCTS_CLIENT_UNINSTALLER_UNINSTALLERCONSTANTS_H
#define PRODUCTS_CLIENT_UNINSTALLER_UNINSTALLERCONSTANTS_H

#include <cstdint>

// The installation: <prefix>/Talvo/Talvo Desktop/ holding the client program
// folder "Quor", version.txt, license.txt and the uninstaller's own folder.
inline constexpr const char *kTalvoDirectoryName = "Talvo";
inline constexpr const char *kTalvoDesktopDirectoryName = "Talvo Desktop";
inline constexpr const char *kTalvoDesktopFileName = "Quor";
inline constexpr const char *kTalvoDesktopUninstallerFileName = "TalvoDesktop Uninstaller";
inline constexpr const char *desktopProcessName = "Quor";
// The menu entry and icons the installation puts under <prefix>/share.
inline constexpr const char *kDesktopEntryName = "talvo-desktop.desktop";
inline constexpr const char *kDesktopIcons[] = {"48x48/apps/talvo-desktop.png", "128x128/apps/talvo-desktop.png",
                                                "256x256/apps/talvo-desktop.png", "scalable/apps/talvo-desktop.svg"};
inline constexpr uint16_t kRemotePort = 63457;

// The client's helper server quits on this datagram (22 bytes, sent without
// a terminating zero) when "&key=" and the client's session key follow it.
inline constexpr char kQuitMessage[] = "kel://127.0.0.1:1/quit";
static_assert(sizeof kQuitMessage - 1 == 22);

inline constexpr const char *TALVO_HOMELIBLOG_DIR = "/Talvo Desktop/";
inline constexpr const char *DEFAULT_LOG_FILE_NAME = "TalvoDesktopUninstaller.log";
inline constexpr const char *DEFAULT_LOG_FILE_NAME2 = "TalvoDesktopUninstaller2.log";
inline constexpr const char *APP_CATEGORY = "UninstallerApp";
inline constexpr const char *APP_CATEGORY_DESCRIPTION = "Uninstaller";
inline constexpr const char *DEFAULT_LOG_LEVELS_AND_CATEGORIES = "fatal error warning info sent";
inline constexpr int32_t kLogFileSizeLimit = 5000000;

// The argument that marks the privileged instance.
inline constexpr const char *kReloadSwitch = "/reload";

inline constexpr const char *questionLine1 = "Are you sure you want to uninstall Quor Desktop?";
inline constexpr const char *questionLine2 = "This will remove all Quor Desktop related files from your computer.";
inline constexpr const char *uninstallationSucceefull = "Uninstallation of Quor Desktop completed successfully.";
inline constexpr const char *uninstallFailed1 = "An error occurred while uninstalling Quor Desktop.";
inline constexpr const char *uninstallfFailed2 =
    "All Quor Desktop related files may not have been removed from your computer.";

// Errors of the removal.
enum UninstallerError : int {
    kUninstallerNoError = 0,
    kUninstallerNoClientFolder = -1,
    kUninstallerClientNotAFolder = -2,
    kUninstallerItemsLeft = -3,
};

#endif
