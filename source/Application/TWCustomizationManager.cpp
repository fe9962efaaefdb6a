/*
 * Answers which features and branding apply, partly from static atomics the constructor fills from
 * the settings and partly from settings looked up at each call. The portal flags start from
 * defaults, change through their setters and go back through ResetPortalFeatures; a chat answer
 * needs both its portal flag and the feature mask. CustomizeInNewThread queues start, which emits
 * the one-time settings before it runs Customize. The web-proxy password among them leaves the
 * settings only when OneTimeWebProxyPasswordStored is called with the same text.
 */
#include "source/Application/TWCustomizationManager.h"

#include <QDir>
#include <QFile>

#include "source/Application/TWApplication.h"
#include "source/Application/TWApplicationSettings.h"
#include "source/Application/TWCustomStrings.h"

// Until the constructor sets the mask, 0 leaves only feature 50 enabled.
std::atomic<int> TWCustomizationManager::clientFeatures{0};
std::atomic<bool> TWCustomizationManager::privateChatOnPortal{true};
std::atomic<bool> TWCustomizationManager::publicChatOnPortal{true};
std::atomic<bool> TWCustomizationManager::sixteenTilesOnPortal{false};
std::atomic<bool> TWCustomizationManager::participantDetailMap{false};
std::atomic<bool> TWCustomizationManager::scheduledRoomOnPortal{false};
std::atomic<bool> TWCustomizationManager::welcomeBannerOnPortal{false};
std::atomic<bool> TWCustomizationManager::loginBannerOnPortal{false};
std::atomic<bool> TWCustomizationManager::portalFeaturesUpdated{false};
std::atomic<bool> TWCustomizationManager::htmlChangePassword{false};
std::atomic<unsigned> TWCustomizationManager::maxSearchResults{50};
std::atomic<bool> TWCustomizationManager::verifyCertificate{true};
std::atomic<bool> TWCustomizationManager::multiShareOn{false};

namespace {

// 15 is binary 1111, the four lowest bits. The chat bit, 8, is one of them, so chat is on by
// default.
const int kAllFeatures = 15;
const int kAlwaysOn = 50;
const int kChatFeature = 8;

QString Bit(bool value) { return value ? "1" : "0"; }

// Read and replaced on the UI thread only.
QSharedPointer<TWTopScreenWindow> &PreConfiguredTopScreen() {
    // Created at the first call, so a reader gets an empty record rather than a null pointer even
    // before a manager exists.
    static QSharedPointer<TWTopScreenWindow> record = QSharedPointer<TWTopScreenWindow>::create();
    return record;
}

}  // namespace

TWCustomizationManager::TWCustomizationManager(QObject *parent) : QObject(parent) {
    TWCustomStrings::Init();
    const QVariant features = TWApplication::GetConfig("general", "Features");
    // Validity decides, not the value: a stored 0 is kept and turns off every feature that depends
    // on the mask, while an invalid value gives 15.
    if (features.isValid()) {
        TW_LOG(TW_LOG_DEBUG, QString("ReadStoredEnabledFeatures = (%1)").arg(features.toInt()));
        clientFeatures = features.toInt();
    } else {
        TW_LOG(TW_LOG_DEBUG, "Cant read StoredEnabledFeatures");
        clientFeatures = kAllFeatures;
    }
    // The same flags and values as in ResetPortalFeatures, so the two lists have to change
    // together. htmlChangePassword is in neither.
    privateChatOnPortal = true;
    publicChatOnPortal = true;
    sixteenTilesOnPortal = false;
    participantDetailMap = false;
    scheduledRoomOnPortal = false;
    welcomeBannerOnPortal = false;
    loginBannerOnPortal = false;
    portalFeaturesUpdated = false;
    const QVariant maxResults = TWApplication::GetConfig("general", "MaxSearchResults");
    maxSearchResults = maxResults.isValid() ? maxResults.toUInt() : 32u;
    const QVariant verify = TWApplication::GetConfig("general", "VerifyInstallCert");
    verifyCertificate = verify.isValid() ? verify.toBool() : true;
    const QVariant multiShare = TWApplication::GetConfig("general", "IsMultiShareOn");
    multiShareOn = multiShare.isValid() ? multiShare.toBool() : false;
    PreConfiguredTopScreen() = QSharedPointer<TWTopScreenWindow>::create();
}

bool TWCustomizationManager::IsFeatureEnabled(TWFeatures_ feature) {
    // 50 is compared as a whole number because its bits overlap the mask: 50 & 15 is 2, so the bit
    // test alone would tie it to another feature. A feature value with several bits counts as
    // enabled when one of them is set.
    return feature == kAlwaysOn || (feature & clientFeatures.load()) != 0;
}

bool TWCustomizationManager::IsLoginWindowDisabled() {
    const QVariant value = TWApplication::GetConfig("external", "HideLoginWindow");
    if (!value.isValid()) {
        TW_LOG(TW_LOG_DEBUG, "Cant read HideLoginWindow");
        return false;
    }
    TW_LOG(TW_LOG_DEBUG, QString("ReadValueHideLoginWindow = (%1)").arg(value.toInt()));
    // The value is read as a number: 1 hides the window, while the text "true" converts to 0 and
    // does not.
    return value.toInt() != 0;
}

bool TWCustomizationManager::IsSAMLAuthenticationEnabled() {
    const QVariant value = TWApplication::GetConfig("external", "AuthenticationMethod");
    if (!value.isValid()) {
        TW_LOG(TW_LOG_DEBUG, "Cant read authentication method");
        return false;
    }
    const QString method = value.toString();
    TW_LOG(TW_LOG_DEBUG, QString("ReadValueAuthenticationMethod = (%1)").arg(method));
    // Only these two spellings count; "Saml" gives false.
    return method == "SAML" || method == "saml";
}

QSharedPointer<QString> TWCustomizationManager::GetSamlUrl(TWCustomizationManagerDefs::SamlUrl_ kind) {
    const QVariant value = TWApplication::GetConfig("external", "SAMLAuthenticationUrl");
    QString url;
    if (value.isValid()) {
        url = value.toString();
        TW_LOG(TW_LOG_DEBUG, QString("ReadValueAuthenticationMethod = (%1)").arg(url));
    } else {
        TW_LOG(TW_LOG_DEBUG, "Cant read authentication method");
    }
    // The pointer is not null even without a setting: the login kind then holds an empty text and
    // the logout kind just "/saml/logout".
    return QSharedPointer<QString>::create(kind == TWCustomizationManagerDefs::SamlUrlLogout
                                               ? QString("%1/saml/logout").arg(url)
                                               : url);
}

bool TWCustomizationManager::IsUsernameEditLockEnabled() {
    const QVariant value = TWApplication::GetConfig("general", "Enable UsernameEdit Lock");
    if (!value.isValid()) {
        TW_LOG(TW_LOG_DEBUG, "Cant read Enable UsernameEdit Lock. By default this will be disabled.");
        return false;
    }
    TW_LOG(TW_LOG_DEBUG, QString("ReadValueEnableUsernameEditLock = (%1)").arg(value.toInt()));
    return value.toInt() != 0;
}

bool TWCustomizationManager::IsPrivateChatEnabled() {
    // Both sides must agree. With mask 15, 15 & 8 is 8 and the portal flag decides; with mask 7, 7
    // & 8 is 0 and chat stays off whatever the portal says.
    return privateChatOnPortal.load() && (clientFeatures.load() & kChatFeature) != 0;
}

bool TWCustomizationManager::IsPublicChatEnabled() {
    return publicChatOnPortal.load() && (clientFeatures.load() & kChatFeature) != 0;
}

bool TWCustomizationManager::IsStartShareEnabled() {
    const QVariant value = TWApplication::GetConfig("external", "EnableStartShare");
    if (!value.isValid()) {
        TW_LOG(TW_LOG_DEBUG, "Cant read EnableStartShare. By default this will be enabled.");
        // Unlike the other switches read at each call, this one is on when the setting is missing.
        // When present it is read with toBool, so the texts "0" and "false" and an empty text
        // switch it off.
        return true;
    }
    TW_LOG(TW_LOG_DEBUG, QString("ReadValueEnableStartShare = (%1)").arg(Bit(value.toBool())));
    return value.toBool();
}

void TWCustomizationManager::SetIsMultiShareOn(bool on) {
    // The settings entry is what the constructor reads in the next run; the atomic is what
    // IsMultiShareOn answers with in this one.
    TWApplication::SetConfig("general", "IsMultiShareOn", on);
    multiShareOn = on;
}

void TWCustomizationManager::Set16TilesEnabledForPortal(bool enabled) {
    TW_LOG(TW_LOG_INFO, QString("Set16TilesEnabledForPortal =%1").arg(Bit(enabled)));
    sixteenTilesOnPortal = enabled;
}

void TWCustomizationManager::SetScheduledRoomEnabledForPortal(bool enabled) {
    TW_LOG(TW_LOG_INFO, QString("SetScheduledRoomEnabledForPortal =%1").arg(Bit(enabled)));
    scheduledRoomOnPortal = enabled;
}

void TWCustomizationManager::SetWelcomeBannerEnabledForPortal(bool enabled) {
    TW_LOG(TW_LOG_INFO, QString("SetWelcomeBannerEnabledForPortal =%1").arg(Bit(enabled)));
    welcomeBannerOnPortal = enabled;
}

void TWCustomizationManager::SetLoginBannerEnabledForPortal(bool enabled) {
    TW_LOG(TW_LOG_INFO, QString("SetLoginBannerEnabledForPortal =%1").arg(Bit(enabled)));
    loginBannerOnPortal = enabled;
}

void TWCustomizationManager::SetPortalFeaturesUpdated(bool updated) {
    TW_LOG(TW_LOG_INFO, QString("SetPortalFeaturesUpdated =%1").arg(Bit(updated)));
    portalFeaturesUpdated = updated;
}

// Each flag is an atomic of its own and no lock spans them, so a reader on another thread can see
// some already reset and others not yet.
void TWCustomizationManager::ResetPortalFeatures() {
    portalFeaturesUpdated = false;
    privateChatOnPortal = true;
    publicChatOnPortal = true;
    sixteenTilesOnPortal = false;
    scheduledRoomOnPortal = false;
    participantDetailMap = false;
    welcomeBannerOnPortal = false;
    loginBannerOnPortal = false;
}

QSharedPointer<QString> TWCustomizationManager::GetProductNameWithTm() {
    return QSharedPointer<QString>::create("Quor");
}

QString TWCustomizationManager::GetCustomizedTranslated(const char *key) {
    return TWCustomStrings::GetCustomizedTranslated(key);
}

void TWCustomizationManager::SetPreConfiguredTopScreen(const QString &value) {
    if (value.trimmed().isEmpty()) {
        return;
    }
    // Empty parts are kept so that the positions hold: ";7" gives an empty application name and
    // window 7.
    const QStringList parts = value.split(';', Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() < 2) {
        return;
    }
    bool numeric = false;
    const unsigned window = parts[1].toUInt(&numeric, 10);
    // "Viewer;12;x" gives Viewer and window 12; "Viewer;abc" is accepted too, with window 0. The
    // record is replaced, not altered, so whoever still holds the earlier pointer keeps the
    // earlier values.
    PreConfiguredTopScreen() = QSharedPointer<TWTopScreenWindow>::create(parts[0], numeric ? window : 0u, false);
}

QSharedPointer<TWTopScreenWindow> TWCustomizationManager::GetPreConfiguredTopScreen() { return PreConfiguredTopScreen(); }

TWOneTimeSettings TWCustomizationManager::ConsumeOneTimeSettings() {
    TWOneTimeSettings found;
    // Held across reading and removing, so that code taking the same lock cannot change an entry
    // in between. The mutex is recursive, so the same thread may lock it again inside these calls.
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    const QVariant autoStart = TWApplication::GetConfig("", "EnableTalvoAutoStart");
    if (autoStart.isValid()) {
        TW_LOG(TW_LOG_INFO, "ReadContinueRunOnStartup finds a value");
        // Only a stored false is acted on, and removing it keeps the next start from acting again.
        // A stored true stays in the settings and is not reported.
        if (!autoStart.toBool()) {
            TW_LOG(TW_LOG_INFO, "ReadContinueRunOnStartup finds we need to remove the setting");
            TWApplication::GetSettingsPtr()->remove("EnableTalvoAutoStart");
            found.switchOffRunAtLogin = true;
        }
    }
    const QVariant password = TWApplication::GetConfig("", "Temp WBPP");
    if (password.isValid()) {
        // Whether a password was left, never the password.
        TW_LOG(TW_LOG_DEBUG, QString("ReadValueWebProxyPassword = (%1)")
                                 .arg(password.toString().isEmpty() ? "empty" : "present"));
        found.webProxyPassword = password.toString();
    } else {
        TW_LOG(TW_LOG_DEBUG, "Cant read temp web proxy password");
    }
    return found;
}

void TWCustomizationManager::OneTimeWebProxyPasswordStored(const QString &password) {
    // A missing entry also reads as an empty text, so without this check an empty password would
    // match it below and a removal would be logged.
    if (password.isEmpty()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    // A different password left there since the first was read does not match, so it stays for the
    // next start.
    if (TWApplication::GetConfig("", "Temp WBPP").toString() == password) {
        TWApplication::GetSettingsPtr()->remove("Temp WBPP");
        // Writes the removal out now rather than when Qt next does so by itself, which shortens
        // the time the password remains in the stored settings.
        TWApplication::GetSettingsPtr()->sync();
        TW_LOG(TW_LOG_INFO, "Temporary web proxy password stored and removed from the settings");
    }
}

bool TWCustomizationManager::CustomizeInNewThread() {
    // No thread is made. The queued call runs in the event loop of the thread this object lives
    // in, and Qt drops it if the object is destroyed first. The returned true therefore says
    // nothing about how the run went.
    QMetaObject::invokeMethod(this, &TWCustomizationManager::start, Qt::QueuedConnection);
    return true;
}

void TWCustomizationManager::start() {
    TW_LOG(TW_LOG_INFO, "ConsumeOneTimeSettings");
    const TWOneTimeSettings found = ConsumeOneTimeSettings();
    // Sent before Customize, so the receiver does not wait for logo downloads. It is emitted even
    // when nothing was found, with false and a null password.
    emit OneTimeSettingsFound(found.switchOffRunAtLogin, found.webProxyPassword, 0);
    TW_LOG(TW_LOG_INFO, QString("Current enabledFeatures = (%1)").arg(clientFeatures.load()));
    Customize();
    TW_LOG(TW_LOG_DEBUG, "Customization complete");
}

QSharedPointer<QString> GetResourcePath(bool create) {
    // With create false this only works out the text, so callers have to check that the folder
    // exists.
    QString path = QDir::homePath() + *TWAppGetResourcePathFromHome();
    if (!path.endsWith('/')) {
        path += '/';
    }
    if (create && !QDir(path).exists()) {
        QDir().mkpath(path);
    }
    return QSharedPointer<QString>::create(path);
}

const QStringList &TWCustomizationManager::fileNames() {
    // The position in the list is the ImageId_ value (Logo40x40 is 2, "logo40x40.png"), so a new
    // name belongs at the end, together with a new enum value. CleanResourceFolder deletes by this
    // list as well.
    static const QStringList names = {"logoImage.png", "logo80x80.png", "logo40x40.png", "logo32x32.png",
                                      "aboutLogo80x80.png"};
    return names;
}

QSharedPointer<QString> TWCustomizationManager::GetActualLogoPath(TWCustomizationManagerDefs::ImageId_ id) {
    const QStringList &names = fileNames();
    // An id outside the list falls back to the first name, "logoImage.png".
    const QString name = names.value(static_cast<int>(id), names.first());
    const QString folder = *GetResourcePath(false);
    // Checked on disk at each call, so a logo saved or removed during the run counts from the next
    // request on.
    if (QDir(folder).exists() && QFile::exists(folder + name)) {
        return QSharedPointer<QString>::create(QString(folder + name).replace('\\', '/'));
    }
    return QSharedPointer<QString>::create(":images/" + name);
}

void TWCustomizationManager::CleanResourceFolder() {
    const QString folder = *GetResourcePath(false);
    if (!QDir(folder).exists()) {
        return;
    }
    for (const QString &name : fileNames()) {
        const QString path = folder + name;
        // remove also fails for a file that is not there, so a branding that brought only some of
        // the logos leads to warnings for the others; the loop carries on to the remaining names.
        if (QFile::remove(path)) {
            TW_LOG(TW_LOG_DEBUG, QString("File (%1) deleted").arg(path));
        } else {
            TW_LOG(TW_LOG_WARNING, QString("File (%1) could not be deleted").arg(path));
        }
    }
}
