#include "source/linux/TWMacSound.h"

#include <QAudioDeviceInfo>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {
std::atomic<int> activePlayers{0};
}

void TWMacSound::playSound(const QString &path) {
    // Without a sound server there is no output device, and a player would
    // only wait for one: nothing to hear, nothing to report.
    if (!QFileInfo(path).isFile() || QAudioDeviceInfo::defaultOutputDevice().isNull()) {
        return;
    }
    auto *player = new QSoundEffect;
    ++activePlayers;
    QObject::connect(player, &QObject::destroyed, [] { --activePlayers; });
    // Gone once it has played, or failed to load (no sound server, a file it
    // cannot decode); a player that never gets that far goes after a minute.
    QObject::connect(player, &QSoundEffect::statusChanged, player, [player] {
        if (player->status() == QSoundEffect::Error) {
            player->deleteLater();
        }
    });
    QObject::connect(player, &QSoundEffect::playingChanged, player, [player] {
        if (!player->isPlaying()) {
            player->deleteLater();
        }
    });
    QTimer::singleShot(60000, player, &QObject::deleteLater);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
}

void TWMacSound::playSound(const char *path) { playSound(QString::fromUtf8(path)); }

int TWMacSound::ActivePlayers() { return activePlayers; }
