// The process-wide store of sound files handed to the client library: each
// file's bytes are read once per path and stay in memory, unchanged, until
// the process ends, so the library may keep playing from the pointer it was
// given long after the request that carried it is gone.
#ifndef SOURCE_TWSOUND_H
#define SOURCE_TWSOUND_H

class TWRequestResponsePlaySound;

class TWSound {
  public:
    TWSound() = delete;

    enum Result_ { Loaded = 0, CannotOpen = 1, Empty = 2, ShortRead = 3, TooLarge = 4 };

    // Sets the record's sound data from the store, reading the file on the
    // first use of its path (exact text). Loaded (0) when set; otherwise the
    // record's data stays null and nothing is stored.
    static int Load(TWRequestResponsePlaySound *record);
    // The number of paths in the store (tests).
    static int StoredCount();
};

#endif
