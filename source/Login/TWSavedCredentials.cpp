#include "source/Login/TWSavedCredentials.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <qt5keychain/keychain.h>

#include "source/Application/TWApplication.h"

namespace {

constexpr const char *kSecretService = "TalvoDesktop";

// The application's settings store, held under its lock meanwhile.
template <typename Fn>
void WithSettings(Fn fn) {
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    fn(*TWApplication::GetSettingsPtr());
}

QString SecretKey(const QString &portal, const QString &user) { return portal.trimmed() + "/" + user.trimmed(); }

enum class KeychainKind { Read, Write, Delete };

// Keychain jobs run on one thread kept for them (their D-Bus replies are
// delivered there), so that the caller's event loop handles nothing in the
// meantime; a job that gets no answer counts as failed after a while. The
// job travels under a mutex, the worker is only woken through Qt.
class TWKeychainWorker : public QObject {
    Q_OBJECT

  public:
    TWKeychainWorker() {
        thread_.setObjectName("TW-Keychain");
        thread_.start();
        moveToThread(&thread_);
    }
    ~TWKeychainWorker() override {
        thread_.quit();
        thread_.wait();
    }

    bool Run(KeychainKind kind, const QString &key, const QString &in, QString *out) {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
        busy_ = true;
        done_ = false;
        kind_ = kind;
        key_ = key;
        in_ = in;
        lock.unlock();
        QMetaObject::invokeMethod(this, "OnRun", Qt::QueuedConnection);
        lock.lock();
        finished_.wait(lock, [this] { return done_; });
        if (out != nullptr) {
            *out = secret_;
        }
        const bool ok = ok_;
        secret_.clear();
        in_.clear();
        busy_ = false;
        idle_.notify_one();
        return ok;
    }

  private slots:
    void OnRun() {
        std::unique_lock<std::mutex> lock(mutex_);
        const KeychainKind kind = kind_;
        const QString key = key_;
        const QString in = in_;
        lock.unlock();
        std::unique_ptr<QKeychain::Job> job;
        if (kind == KeychainKind::Read) {
            job = std::make_unique<QKeychain::ReadPasswordJob>(kSecretService);
        } else if (kind == KeychainKind::Write) {
            auto write = std::make_unique<QKeychain::WritePasswordJob>(kSecretService);
            write->setTextData(in);
            job = std::move(write);
        } else {
            job = std::make_unique<QKeychain::DeletePasswordJob>(kSecretService);
        }
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QEventLoop loop;
        bool finished = false;
        QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        job->start();
        if (!finished) {
            loop.exec();
        }
        const bool ok = finished && job->error() == QKeychain::NoError;
        QString secret;
        if (ok && kind == KeychainKind::Read) {
            secret = static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
        }
        lock.lock();
        ok_ = ok;
        secret_ = secret;
        done_ = true;
        finished_.notify_one();
    }

  private:
    QThread thread_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::condition_variable finished_;
    bool busy_ = false;
    bool done_ = false;
    bool ok_ = false;
    KeychainKind kind_ = KeychainKind::Read;
    QString key_;
    QString in_;
    QString secret_;
};

bool Keychain(KeychainKind kind, const QString &key, const QString &in, QString *out) {
    if (!TWSavedCredentialsHaveSecretService()) {
        return false;
    }
    static TWKeychainWorker worker;
    return worker.Run(kind, key, in, out);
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
        Keychain(KeychainKind::Write, SecretKey(portal, user), password, nullptr);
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
        Keychain(KeychainKind::Delete, oldKey, QString(), nullptr);
    }
    if (password.isEmpty()) {
        if (key != "/") {
            Keychain(KeychainKind::Delete, key, QString(), nullptr);
        }
    } else {
        Keychain(KeychainKind::Write, key, password, nullptr);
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
        Keychain(KeychainKind::Read, SecretKey(saved.portal, saved.user), QString(), &saved.password);
    }
    return saved;
}

#include "TWSavedCredentials.moc"
