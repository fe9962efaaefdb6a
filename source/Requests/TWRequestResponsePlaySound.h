// The request to play a sound, the ringtone or the calling tone (type 1059).
// The sender builds it with the file's path, calls Load, which puts the
// file's bytes into the process-wide sound store (TWSound), and sends it;
// the bridge turns it into the client library's in-event 1000, 1001 or 1002
// whose payload is the one pointer to those bytes, and deletes it. No
// response comes back.
#ifndef SOURCE_TWREQUESTRESPONSEPLAYSOUND_H
#define SOURCE_TWREQUESTRESPONSEPLAYSOUND_H

#include <QByteArray>
#include <QMutex>
#include <QString>

#include "source/Requests/TWRequestResponse.h"

namespace TWRequestResponsePlaySoundDefs {
enum Command_ { Sound = 0, Ringtone = 1, CallingTone = 2 };
}

class TWRequestResponsePlaySound : public TWRequestResponse {
    Q_OBJECT
  public:
    TWRequestResponsePlaySound(const QString &file, TWRequestResponsePlaySoundDefs::Command_ command);
    ~TWRequestResponsePlaySound() override;

    // Under the record's lock: fills the sound data from the store; true when set.
    bool Load();

    TWRequestResponsePlaySoundDefs::Command_ GetCommand() const { return command_; }
    const QString &GetFile() const { return file_; }
    unsigned char *GetSoundData() const { return soundData_; }
    void SetSoundData(unsigned char *data) { soundData_ = data; }

    // What the bridge sends: the in-event of the command (1000, 1001, 1002)
    // and its payload, the pointer itself (sizeof(void *) bytes).
    int InEventCode() const;
    QByteArray InEventPayload() const;

  private:
    TWRequestResponsePlaySoundDefs::Command_ command_;
    QString file_;
    unsigned char *soundData_ = nullptr;
    QMutex lock_;
};

#endif
