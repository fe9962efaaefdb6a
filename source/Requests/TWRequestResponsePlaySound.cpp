/*
 * Carries one sound from its file path to the event sent to the client library. Load must succeed
 * before the payload is taken, because the payload is built from the pointer that loading sets.
 * The destructor frees no sound data: the request merely points at it.
 */
#include "source/Requests/TWRequestResponsePlaySound.h"

#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "source/Application/TWApplication.h"
#include "source/Application/TWSound.h"

TWRequestResponsePlaySound::TWRequestResponsePlaySound(const QString &file,
                                                       TWRequestResponsePlaySoundDefs::Command_ command)
    : TWRequestResponse(TW_REQUEST_TYPE_PLAY_SOUND), command_(command), file_(file) {
    TW_LOG(TW_LOG_INFO, QStringLiteral(" .......TWRequestResponsePlaySound .req=(%1) allocated!, id=(%2), file=(%3)")
                            .arg(reinterpret_cast<quintptr>(this))
                            .arg(GetRequestID())
                            .arg(file_));
}

TWRequestResponsePlaySound::~TWRequestResponsePlaySound() {
    TW_LOG(TW_LOG_INFO, QStringLiteral(" .......~TWRequestResponsePlaySound .req=(%1) allocated!")
                            .arg(reinterpret_cast<quintptr>(this)));
}

bool TWRequestResponsePlaySound::Load() {
    // The mutex is not recursive, so code called from here must not lock it again; SetSoundData
    // takes no lock and can be called meanwhile.
    QMutexLocker locker(&lock_);
    const int result = TWSound::Load(this);
    if (result != 0) {
        TW_LOG(TW_LOG_WARNING, QStringLiteral("Error loading resource = %1 for resource %2 in request=%3")
                                   .arg(result)
                                   .arg(file_)
                                   .arg(reinterpret_cast<quintptr>(this)));
    } else {
        TW_LOG(TW_LOG_DEBUG, QStringLiteral("Successful loaded resource for resource %1 in request=%2")
                                 .arg(file_)
                                 .arg(reinterpret_cast<quintptr>(this)));
    }
    return result == 0;
}

// Sound shares the default case with values outside the enum.
int TWRequestResponsePlaySound::InEventCode() const {
    switch (command_) {
    case TWRequestResponsePlaySoundDefs::Ringtone:
        return TALVO_CLIENT_IN_EVENT_PLAY_RINGTONE;
    case TWRequestResponsePlaySoundDefs::CallingTone:
        return TALVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE;
    default:
        return TALVO_CLIENT_IN_EVENT_PLAY_SOUND;
    }
}

// The result holds the address, not the sound: 8 bytes on a 64-bit system. Before loading these
// are the bytes of a null pointer, so the array's size does not tell whether a sound is there.
QByteArray TWRequestResponsePlaySound::InEventPayload() const {
    const unsigned char *data = soundData_;
    return QByteArray(reinterpret_cast<const char *>(&data), sizeof data);
}
