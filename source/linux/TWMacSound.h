// Plays a sound file once (ring tones, notification sounds) and returns at
// once: a new player per call that deletes itself when it has finished or
// failed. Without a sound server, or for a file that is not there, nothing
// is heard and nothing is reported. UI thread (the player needs its loop).
#ifndef SOURCE_LINUX_TWMACSOUND_H
#define SOURCE_LINUX_TWMACSOUND_H

#include <QString>

class TWMacSound {
  public:
    static void playSound(const QString &path);
    // The path as UTF-8 bytes.
    static void playSound(const char *path);
    // Players still alive (tests).
    static int ActivePlayers();
};

#endif
