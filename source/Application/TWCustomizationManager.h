// Which features of the UI are on and how it is branded: the feature mask
// (from the branding, 15 by default), switches administrators leave in the
// UI settings, the portal's feature flags (set by the bridge's thread, read
// by the UI's), the one-time settings and the product name. Almost all of it
// is static: any window asks without holding the manager.
#ifndef SOURCE_TWCUSTOMIZATIONMANAGER_H
#define SOURCE_TWCUSTOMIZATIONMANAGER_H

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "source/Sharing/TWTopScreenWindow.h"

class QFile;
class TWDownloadManagerRequest;

namespace TWCustomizationManagerDefs {
enum SamlUrl_ { SamlUrlLogin = 0, SamlUrlLogout = 1 };
// The logos a branding may replace, in the order of their file names.
enum ImageId_ { LogoImage = 0, Logo80x80 = 1, Logo40x40 = 2, Logo32x32 = 3, AboutLogo80x80 = 4 };
}

// The per-user folder a branding's logos are saved in (ends with "/"),
// made with its parents when create is true (a failure is not reported here).
QSharedPointer<QString> GetResourcePath(bool create);

// A bit of the feature mask; 50 names the features that are always on.
using TWFeatures_ = int;

// The bytes of hexadecimal text read two characters at a time (a pair that
// is not hexadecimal gives 0, a last odd character is ignored), up to the
// first zero byte.
void ConvertToAlphaUtf8(QByteArray &out, const QByteArray &in);

// What ConsumeOneTimeSettings found, for the controller to act on once.
struct TWOneTimeSettings {
    bool switchOffRunAtLogin = false;
    QString webProxyPassword;  // null when none was left
};

class TWCustomizationManager : public QObject {
    Q_OBJECT

  public:
    // Reads the settings that count for the whole run (features, search
    // limit, installer verification, multi-share) and fills the branded strings.
    explicit TWCustomizationManager(QObject *parent = nullptr);

    static bool IsFeatureEnabled(TWFeatures_ feature);
    static int GetClientFeatures() { return clientFeatures.load(); }

    static bool IsLoginWindowDisabled();
    static bool IsSAMLAuthenticationEnabled();
    static QSharedPointer<QString> GetSamlUrl(TWCustomizationManagerDefs::SamlUrl_ kind);
    static bool IsUsernameEditLockEnabled();
    static bool IsCheckForUpgradesEnabled() { return false; }

    static bool IsPrivateChatEnabled();
    static bool IsPublicChatEnabled();
    static void SetPrivateChatEnabledForPortal(bool enabled) { privateChatOnPortal = enabled; }
    static void SetPublicChatEnabledForPortal(bool enabled) { publicChatOnPortal = enabled; }

    static bool IsStartShareEnabled();
    static bool IsMultiShareOn() { return multiShareOn.load(); }
    static void SetIsMultiShareOn(bool on);

    static void Set16TilesEnabledForPortal(bool enabled);
    static bool Is16TilesEnabled() { return sixteenTilesOnPortal.load(); }
    static void SetScheduledRoomEnabledForPortal(bool enabled);
    static bool IsScheduledRoomEnabled() { return scheduledRoomOnPortal.load(); }
    static void SetWelcomeBannerEnabledForPortal(bool enabled);
    static bool IsWelcomeBannerEnabled() { return welcomeBannerOnPortal.load(); }
    static void SetLoginBannerEnabledForPortal(bool enabled);
    static bool IsLoginBannerEnabled() { return loginBannerOnPortal.load(); }
    static void SetPortalFeaturesUpdated(bool updated);
    static bool IsPortalFeaturesUpdated() { return portalFeaturesUpdated.load(); }
    static void SetParticipantDetailMap(bool enabled) { participantDetailMap = enabled; }
    static bool IsParticipantDetailMapEnabled() { return participantDetailMap.load(); }
    static void SetHTMLChangePasswd(bool enabled) { htmlChangePassword = enabled; }
    static bool IsHTMLChangePasswdEnabled() { return htmlChangePassword.load(); }
    // What the bridge does when the user is signed out of the portal (the
    // HTML password flag keeps its value).
    static void ResetPortalFeatures();

    static QSharedPointer<QString> GetProductNameWithTm();
    static QSharedPointer<QString> GetProductName() { return GetProductNameWithTm(); }
    static unsigned GetMaxSearchResults() { return maxSearchResults.load(); }
    static bool DoWeVerifyCertificate() { return verifyCertificate.load(); }

    // The branded translation of a key.
    static QString GetCustomizedTranslated(const char *key);

    // The front window a share starts on when the administrator names one:
    // "<application>;<window number>" (further parts ignored). A value of
    // blanks, or without ";", leaves the record as it was.
    static void SetPreConfiguredTopScreen(const QString &value);
    static QSharedPointer<TWTopScreenWindow> GetPreConfiguredTopScreen();

    // The logos' file names, by ImageId_.
    static const QStringList &fileNames();
    // The logo to show: the branding's file in the resource folder when there
    // is one, else the built-in image (":images/" and the file name).
    static QSharedPointer<QString> GetActualLogoPath(TWCustomizationManagerDefs::ImageId_ id);
    // Removes the five downloaded logos (nothing else) from the resource folder.
    static void CleanResourceFolder();

    // Takes "EnableTalvoAutoStart" (removed when false) and "Temp WBPP" from
    // the settings, once per run. The password an administrator left stays
    // in the settings until the client library has stored it
    // (OneTimeWebProxyPasswordStored), so a start whose library refused it
    // hands it on again at the next start.
    static TWOneTimeSettings ConsumeOneTimeSettings();
    // Removes "Temp WBPP" when it still holds the password just stored.
    static void OneTimeWebProxyPasswordStored(const QString &password);

    // Defers the customization run to the main thread's event loop, after
    // the set-up that called it has returned; true.
    bool CustomizeInNewThread();

    // The branding run: applies the branding file (its feature mask, its
    // logos downloaded into the resource folder) and deletes it once applied;
    // a file whose logos did not all arrive is kept for the next start, at
    // most eleven times in a row. True when there was nothing to do or the
    // downloads were waited for.
    bool Customize();
    // The branding file: "branding.txt" at the top of the installation (two
    // folders above the program's), unless set otherwise (tests).
    static QString GetBrandingFilePath();
    static void SetBrandingFilePath(const QString &path);
    // How long the run waits for the logos (60,000 ms; tests shorten it).
    static void SetNetworkTimeoutMs(int milliseconds);

  signals:
    // The logos' downloads ended (or the wait for them did).
    void Complete();
    // The one-time settings for the controller: whether to stop running at
    // login, the web-proxy password (possibly null) and a field flag (0).
    void OneTimeSettingsFound(bool switchOffRunAtLogin, QString webProxyPassword, int fieldFlag);

  public slots:
    // The customization run: hands on the one-time settings and applies a branding.
    void start();
    void OnDownloadComplete(TWDownloadManagerRequest *batch);
    void OnDownloadError(TWDownloadManagerRequest *batch);
    void OnNetworkTimout();

  private:
    static void StoreEnabledFeatures(TWFeatures_ features);
    static int GetEarlierFailedCustomizations();
    static void SetEarlierFailedCustomizations(int count);
    // Removes the branding file (closing it first when given); the failure
    // count goes back to 0 whether or not it could be removed.
    static void DeleteCustomizationFile(QFile *open = nullptr);

    bool downloadError_ = false;  // set by either failure of the logos, never cleared

    // Written by the bridge's thread and read by the UI's: atomics.
    static std::atomic<int> clientFeatures;
    static std::atomic<bool> privateChatOnPortal;
    static std::atomic<bool> publicChatOnPortal;
    static std::atomic<bool> sixteenTilesOnPortal;
    static std::atomic<bool> participantDetailMap;
    static std::atomic<bool> scheduledRoomOnPortal;
    static std::atomic<bool> welcomeBannerOnPortal;
    static std::atomic<bool> loginBannerOnPortal;
    static std::atomic<bool> portalFeaturesUpdated;
    static std::atomic<bool> htmlChangePassword;
    static std::atomic<unsigned> maxSearchResults;
    static std::atomic<bool> verifyCertificate;
    static std::atomic<bool> multiShareOn;
};

#endif
