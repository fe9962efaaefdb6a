#include "source/Application/TWSound.h"

#include <QFile>
#include <QMap>
#include <QMutex>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "source/Requests/TWRequestResponsePlaySound.h"

namespace {

// Entries are never removed: their bytes outlive every request, and the
// store itself is never destroyed (the library may play to the very end).
QMap<QString, unsigned char *> &Store() {
    static auto *store = new QMap<QString, unsigned char *>;
    return *store;
}

QMutex &StoreLock() {
    static QMutex lock;
    return lock;
}

}  // namespace

int TWSound::Load(TWRequestResponsePlaySound *record) {
    record->SetSoundData(nullptr);
    const QString path = record->GetFile();
    QMutexLocker locker(&StoreLock());
    const auto found = Store().constFind(path);
    if (found != Store().constEnd()) {
        record->SetSoundData(found.value());
        return Loaded;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return CannotOpen;
    }
    const qint64 size = file.size();
    if (size == 0) {
        return Empty;
    }
    if (size > static_cast<qint64>(UINT32_MAX)) {
        return TooLarge;  // the library takes a sound's length as 32 bits
    }
    auto *bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (bytes == nullptr) {
        return ShortRead;
    }
    if (file.read(reinterpret_cast<char *>(bytes), size) != size) {
        std::free(bytes);
        return ShortRead;
    }
    Store().insert(path, bytes);
    record->SetSoundData(bytes);
    return Loaded;
}

int TWSound::StoredCount() {
    QMutexLocker locker(&StoreLock());
    return Store().size();
}
