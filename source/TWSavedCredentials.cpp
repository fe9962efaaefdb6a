#include "source/TWSavedCredentials.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QSettings>
#include <QThread>

#include <memory>

#include <qt5keychain/keychain.h>

#include "source/TWApplication.h"

namespace {

constexpr const char *kSecretService = "TalvoDesktop";

// The settings store: the application's, or the same file opened here when
// the application has not set one up.
template <typename Fn>
void WithSettings(Fn fn) {
    if (QSettings *settings = TWApplication::GetSettingsPtr()) {
        fn(*settings);
        return;
    }
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Talvo", "TalvoDesktop");
    fn(settings);
}

QString SecretKey(const QString &portal, const QString &user) { return portal.trimmed() + "/" + user.trimmed(); }

// Runs one keychain job to its end on a thread of its own, so that the
// caller's event loop handles nothing in the meantime.
class TWKeychainRun : public QThread {
  public:
    enum Kind { Read, Write, Delete };
    TWKeychainRun(Kind kind, const QString &key, const QString &secret) : kind_(kind), key_(key), secret_(secret) {}

    bool ok = false;
    QString secret;

  protected:
    void run() override {
        std::unique_ptr<QKeychain::Job> job;
        if (kind_ == Read) {
            job = std::make_unique<QKeychain::ReadPasswordJob>(kSecretService);
        } else if (kind_ == Write) {
            auto write = std::make_unique<QKeychain::WritePasswordJob>(kSecretService);
            write->setTextData(secret_);
            job = std::move(write);
        } else {
            job = std::make_unique<QKeychain::DeletePasswordJob>(kSecretService);
        }
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key_);
        QEventLoop loop;
        QObject::connect(job.get(), &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        ok = job->error() == QKeychain::NoError;
        if (ok && kind_ == Read) {
            secret = static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
        }
    }

  private:
    Kind kind_;
    QString key_;
    QString secret_;
};

bool Keychain(TWKeychainRun::Kind kind, const QString &key, const QString &in, QString *out) {
    if (!TWSavedCredentialsHaveSecretService()) {
        return false;
    }
    TWKeychainRun run(kind, key, in);
    run.start();
    run.wait();
    if (out != nullptr) {
        *out = run.secret;
    }
    return run.ok;
}

// An old settings file may hold the password as hexadecimal text of its
// bytes: move it once to the Secret Service (when there is one) and delete it.
void MigrateOldPassword(QSettings &settings) {
    if (!settings.contains("LastPassword")) {
        return;
    }
    const QByteArray decoded = QByteArray::fromHex(settings.value("LastPassword").toString().toLatin1());
    const int zero = decoded.indexOf('\0');
    const QString password = QString::fromLatin1(zero >= 0 ? decoded.left(zero) : decoded);
    settings.remove("LastPassword");
    settings.sync();
    const QString user = settings.value("LastUser").toString();
    const QString portal = settings.value("LastPortal").toString();
    if (!password.isEmpty() && !user.isEmpty()) {
        Keychain(TWKeychainRun::Write, SecretKey(portal, user), password, nullptr);
    }
}

}  // namespace

bool TWSavedCredentialsHaveSecretService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QString name = "org.freedesktop.secrets";
    return bus.interface()->isServiceRegistered(name).value() ||
           bus.interface()->activatableServiceNames().value().contains(name);
}

void UpdateLastUserInfo(bool validToken, const QString &user, const QString &password, const QString &portal,
                        bool tokenOnly) {
    QString oldKey;
    WithSettings([&](QSettings &settings) {
        MigrateOldPassword(settings);
        settings.setValue("IsValidToken", validToken);
        if (!tokenOnly) {
            oldKey = SecretKey(settings.value("LastPortal").toString(), settings.value("LastUser").toString());
            settings.setValue("LastUser", user);
            settings.setValue("LastPortal", portal);
        }
        settings.sync();
    });
    if (tokenOnly) {
        return;
    }
    const QString key = SecretKey(portal, user);
    if (oldKey != key && oldKey != "/") {
        Keychain(TWKeychainRun::Delete, oldKey, QString(), nullptr);
    }
    if (password.isEmpty()) {
        if (key != "/") {
            Keychain(TWKeychainRun::Delete, key, QString(), nullptr);
        }
    } else {
        Keychain(TWKeychainRun::Write, key, password, nullptr);
    }
}

TWSavedCredentials TWSavedCredentialsRead() {
    TWSavedCredentials saved;
    WithSettings([&](QSettings &settings) {
        MigrateOldPassword(settings);
        saved.validToken = settings.value("IsValidToken", false).toBool();
        saved.user = settings.value("LastUser").toString();
        saved.portal = settings.value("LastPortal").toString();
    });
    if (!saved.user.isEmpty()) {
        Keychain(TWKeychainRun::Read, SecretKey(saved.portal, saved.user), QString(), &saved.password);
    }
    return saved;
}
