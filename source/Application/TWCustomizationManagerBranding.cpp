// The branding run of the customization manager: the branding file's token
// lines, the feature mask they carry, the logos downloaded from their base
// address (each checked to be an image before it is shown), and the file's
// removal once it has been applied.
#include <ctype.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <memory>

#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Application/TWDownloadManager.h"

namespace {

// Applied twice over: stored before the first line is read, and used again for a line that carries
// no "O" value.
constexpr int kDefaultFeatures = 15;
constexpr int kMaxFailedCustomizations = 10;

// Atomic, so the timeout may be set from one thread while a run on another reads it. The
// function-local static is built on first use, whatever the order of static initialisation.
std::atomic<int> &NetworkTimeoutMs() {
    static std::atomic<int> milliseconds{60000};
    return milliseconds;
}

QString &BrandingFilePath() {
    static QString path;
    return path;
}

// The field after the first "BRND" of the line cut at "_", ".", " " and "/";
// empty when there is none.
QString TokenOf(const QString &line) {
    // For "x_BRND_4F3D37.txt" the fields are "x", "BRND", "4F3D37" and "txt", so the token is
    // "4F3D37".
    static const QRegularExpression separators("(\\_|\\.|\\ |\\/)");
    const QStringList fields = line.split(separators);
    if (fields.size() < 2) {
        return QString();
    }
    const int brand = fields.indexOf("BRND");
    return brand >= 0 && brand + 1 < fields.size() ? fields.at(brand + 1) : QString();
}

// The first value of a key among the decoded components (null when absent).
QString ValueOf(const QStringList &components, const QString &key) {
    for (const QString &component : components) {
        const QStringList parts = component.split('=');
        if (parts.at(0) == key) {
            // A key that is present without a value gives an empty but non-null string, which
            // keeps it apart from an absent key: Customize treats the two differently for "O".
            // Text after a second "=" is not part of the value.
            return parts.value(1, QString(""));
        }
    }
    return QString();
}

}  // namespace

// Decodes pairs of hex digits into bytes: "4F3D37" becomes "O=7". Decoding ends at the first pair
// that is not hex or is "00", keeping what came before, and an unpaired last digit is ignored.
void ConvertToAlphaUtf8(QByteArray &out, const QByteArray &in) {
    out.clear();
    for (int i = 0; i + 1 < in.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(in[i])) || !isxdigit(static_cast<unsigned char>(in[i + 1]))) {
            return;  // the byte 0: the text ends
        }
        const int byte = QByteArray(in.constData() + i, 2).toInt(nullptr, 16);
        if (byte == 0) {
            return;
        }
        out.append(static_cast<char>(byte));
    }
}

// A path that was set wins. Otherwise a program in /a/Quor/bin looks for /a/branding.txt, which
// needs the application object to exist already.
QString TWCustomizationManager::GetBrandingFilePath() {
    if (!BrandingFilePath().isEmpty()) {
        return BrandingFilePath();
    }
    // The program runs from <installation>/Quor/bin.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../branding.txt");
}

// Setting an empty path brings back the default location.
void TWCustomizationManager::SetBrandingFilePath(const QString &path) { BrandingFilePath() = path; }

// Customize reads the value when it sets up its timer, so a change during the wait affects only a
// later run.
void TWCustomizationManager::SetNetworkTimeoutMs(int milliseconds) { NetworkTimeoutMs() = milliseconds; }

void TWCustomizationManager::StoreEnabledFeatures(TWFeatures_ features) {
    TWApplication::SetConfig("general", "Features", features);
}

int TWCustomizationManager::GetEarlierFailedCustomizations() {
    const QVariant value = TWApplication::GetConfig("general", "failedCustomizations");
    // No stored value counts as no failures, so a first failed run is counted as 1.
    if (!value.isValid()) {
        TW_LOG(TW_LOG_WARNING,
               "Weird but failed customization value in settings is stored very weirdly or not present");
        return 0;
    }
    TW_LOG(TW_LOG_DEBUG, QString("Customizing has failed (%1) times").arg(value.toInt()));
    return value.toInt();
}

void TWCustomizationManager::SetEarlierFailedCustomizations(int count) {
    TWApplication::SetConfig("general", "failedCustomizations", count);
}

// Pass the file if it is still open, so that it is closed before removal. The failure count
// returns to 0 whichever way the removal goes.
void TWCustomizationManager::DeleteCustomizationFile(QFile *open) {
    if (open != nullptr) {
        open->close();
    }
    const QString path = GetBrandingFilePath();
    TW_LOG(TW_LOG_DEBUG, QString("Customization file (%1) being deleted").arg(path));
    if (QFile::remove(path)) {
        TW_LOG(TW_LOG_DEBUG, QString("Customization file (%1) deleted").arg(path));
    } else {
        TW_LOG(TW_LOG_WARNING, QString("Customization file (%1) could not be deleted").arg(path));
    }
    SetEarlierFailedCustomizations(0);
}

// Returns true when there is no branding file or when the download stage was reached, even if
// logos failed: the outcome of the downloads shows in downloadError_ and the failure count. The
// earlier exits return false.
bool TWCustomizationManager::Customize() {
    const QString path = GetBrandingFilePath();
    if (!QFileInfo::exists(path)) {
        TW_LOG(TW_LOG_DEBUG, QString("Nothing to customize - not present - %1").arg(path));
        return true;
    }
    TW_LOG(TW_LOG_DEBUG, QString("Customizing from (%1)").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        TW_LOG(TW_LOG_WARNING, QString("Error reading from (%1)").arg(path));
        return false;
    }
    clientFeatures = kDefaultFeatures;
    TW_LOG(TW_LOG_INFO, QString("Customization : Default value (%1)").arg(kDefaultFeatures));
    // Stored before any line is parsed, so an early return below still leaves a defined mask in
    // the settings.
    StoreEnabledFeatures(kDefaultFeatures);

    QTextStream stream(&file);
    auto downloads = std::make_shared<TWDownloadManager>();
    TWDownloadManagerRequest request;
    downloads->downloadFolder = *GetResourcePath(true);
    if (!QDir(downloads->downloadFolder).exists()) {
        TW_LOG(TW_LOG_WARNING, QString("Download location not found (%1)").arg(downloads->downloadFolder));
        return false;
    }
    // Lines only queue addresses here; nothing is fetched until all of them are read. A malformed
    // line therefore drops what earlier lines queued, while the mask they stored stays. With
    // several good lines, the last mask wins.
    while (!stream.atEnd()) {
        const QString token = TokenOf(stream.readLine());
        if (token.isEmpty()) {
            TW_LOG(TW_LOG_WARNING, QString("Custom content format incorrect (%1)").arg(path));
            DeleteCustomizationFile(&file);
            return false;
        }
        QByteArray decoded;
        ConvertToAlphaUtf8(decoded, token.toLatin1());
        const QStringList components = QString::fromUtf8(decoded).split('|');
        // A decoded text without "|" has neither mask nor address: it gets the default mask and
        // then takes the clearing branch below.
        const bool keyed = components.size() >= 2;
        const QString mask = keyed ? ValueOf(components, "O") : QString();
        bool isNumber = false;
        const int features = mask.isNull() ? kDefaultFeatures : mask.toInt(&isNumber, 10);
        // "O=7" gives 7, "O=" or "O=x" gives 0, and no "O" at all gives the default 15.
        clientFeatures = mask.isNull() ? kDefaultFeatures : (isNumber ? features : 0);
        TW_LOG(TW_LOG_INFO, QString("Customization : Enabling features (%1)").arg(clientFeatures.load()));
        StoreEnabledFeatures(clientFeatures.load());

        QString base = keyed ? ValueOf(components, "U") : QString();
        if (base.isEmpty()) {
            TW_LOG(TW_LOG_INFO, QString("Since Url is empty - we want to clear the existing resources (%1)").arg(path));
            DeleteCustomizationFile(&file);
            CleanResourceFolder();
            return false;
        }
        // The names are appended directly, so the base must end in a slash.
        if (!base.endsWith('/')) {
            base += '/';
        }
        for (const QString &name : fileNames()) {
            request.AddDownload(base + name);
            TW_LOG(TW_LOG_DEBUG, QString("Customization LOGO (%1)").arg(base + name));
        }
    }
    file.close();

    QEventLoop loop;
    QTimer timer;
    connect(downloads.get(), &TWDownloadManager::DownloadComplete, this, &TWCustomizationManager::OnDownloadComplete);
    connect(downloads.get(), &TWDownloadManager::DownloadIncomplete, this, &TWCustomizationManager::OnDownloadError);
    // Success, error and timeout all arrive as Complete, so this one connection ends the wait in
    // every case.
    connect(this, &TWCustomizationManager::Complete, &loop, &QEventLoop::quit);
    timer.setInterval(NetworkTimeoutMs().load());
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &TWCustomizationManager::OnNetworkTimout);
    // A batch that ends at once (every address refused) is told before the
    // loop runs: the loop starts only when it still has to wait.
    bool ended = false;
    // The lambda runs directly inside the emit, so the flag is already set when Download returns.
    // Quitting a loop that has not started has no effect, and without the flag the wait would last
    // until the timeout.
    auto endedNote = connect(this, &TWCustomizationManager::Complete, [&ended] { ended = true; });
    downloads->Download(request);
    if (!ended) {
        timer.start();
        loop.exec();
        timer.stop();
    }
    // The lambda refers to a local variable, so it must not outlive this call.
    disconnect(endedNote);
    disconnect(this, &TWCustomizationManager::Complete, &loop, &QEventLoop::quit);

    // A logo is shown only when it is an image: anything else the server
    // sent is removed, and the run counts as failed.
    const QString folder = downloads->downloadFolder;
    for (const QString &name : fileNames()) {
        const QString logo = QDir(folder).filePath(name);
        // A missing logo is passed over here, since its failed download or the timeout has already
        // set downloadError_.
        if (QFileInfo::exists(logo) && !QImageReader(logo).canRead()) {
            TW_LOG(TW_LOG_WARNING, QString("Downloaded logo is no image (%1)").arg(logo));
            QFile::remove(logo);
            downloadError_ = true;
        }
    }

    if (!downloadError_) {
        DeleteCustomizationFile();
    } else {
        const int failures = GetEarlierFailedCustomizations() + 1;
        // Failures 1 to 10 are stored and the file stays for another try; the 11th deletes it,
        // which also resets the count.
        if (failures > kMaxFailedCustomizations) {
            DeleteCustomizationFile();
        } else {
            SetEarlierFailedCustomizations(failures);
        }
    }
    TW_LOG(TW_LOG_DEBUG, "Customization of logo complete");
    return true;
}

void TWCustomizationManager::OnDownloadComplete(TWDownloadManagerRequest *) {
    TW_LOG(TW_LOG_DEBUG, "Download complete with success");
    emit Complete();
}

void TWCustomizationManager::OnDownloadError(TWDownloadManagerRequest *) {
    // Set before Complete, because that signal releases Customize, which then reads the flag.
    downloadError_ = true;
    TW_LOG(TW_LOG_WARNING, "Customization of logos complete but with errors");
    emit Complete();
}

// Transfers still running are not stopped here; they are aborted when Customize returns and its
// download manager is destroyed.
void TWCustomizationManager::OnNetworkTimout() {
    downloadError_ = true;
    TW_LOG(TW_LOG_WARNING, "Customization of logos incomplete as network timed out");
    emit Complete();
}
