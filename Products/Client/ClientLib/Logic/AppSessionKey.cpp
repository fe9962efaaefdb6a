/*
 * Makes a random session key, stores it in a file for other processes to read, and compares
 * presented keys with it. Generation runs from random bytes to text, then to the file, and last to
 * the copy in memory that AppSessionKeyValidateKey consults. The file itself is never read back
 * here. One mutex guards the copy in memory.
 */
#include "Products/Client/ClientLib/Logic/AppSessionKey.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace {

std::mutex sessionKeyMutex;
char sessionKey[kAppSessionKeySize] = {};

std::string SessionKeyFolder() {
    // Only an absolute XDG_STATE_HOME counts; a relative or empty one falls through to HOME. With
    // "/s" the folder is "/s/Talvo Desktop".
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/Talvo Desktop";
    }
    const char *home = getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/Talvo Desktop";
}

bool MakeFolders(const std::string &folder) {
    // Starting at 1 skips the leading slash. For "/home/u" the loop makes "/home" at i = 5 and
    // "/home/u" at i = 7, the end of the text. A level that already exists is accepted.
    for (KelSizeT i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            const std::string partial = folder.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// A version 4 UUID in its 36-character text form.
bool MakeUuid(char text[kAppSessionKeySize]) {
    KelUint8 b[16];
    if (!KelRandomGetBytes(b, sizeof b)) {
        return false;
    }
    // These two bytes carry the version and variant bits: 0xAB becomes 0x4B in byte 6, and 0xFF
    // becomes 0xBF in byte 8.
    b[6] = static_cast<KelUint8>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<KelUint8>((b[8] & 0x3F) | 0x80);
    snprintf(text, kAppSessionKeySize, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return true;
}

bool WriteKeyFile(const char *key) {
    const std::string folder = SessionKeyFolder();
    if (!MakeFolders(folder)) {
        return false;
    }
    const std::string path = folder + "/session.guid";
    // The temporary file lies in the same folder as its target, so the rename replaces the key
    // file in one step and a reader sees the old key or the new one, never a part.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    const KelSizeT length = strlen(key);
    bool written = fchmod(fd, 0600) == 0 && write(fd, key, length) == static_cast<ssize_t>(length) && fsync(fd) == 0;
    // close stands first so that the descriptor is closed even after a failed write.
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

KelBool AppSessionKeyGenerateKey(void) {
    char key[kAppSessionKeySize];
    if (!MakeUuid(key)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "could not make a session key!");
        return false;
    }
    // Held across both the file write and the copy, so two concurrent calls cannot leave one key
    // in the file and another in memory.
    std::lock_guard lock(sessionKeyMutex);
    if (!WriteKeyFile(key)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "could not write the session key file!");
        return false;
    }
    memcpy(sessionKey, key, sizeof sessionKey);
    return true;
}

void AppSessionKeyGetCurrentKey(char *key) {
    std::lock_guard lock(sessionKeyMutex);
    memcpy(key, sessionKey, sizeof sessionKey);
}

KelBool AppSessionKeyValidateKey(const char *key) {
    if (key == nullptr) {
        return false;
    }
    std::lock_guard lock(sessionKeyMutex);
    const KelSizeT length = strlen(sessionKey);
    // Equal lengths keep the loop below inside both texts.
    if (length == 0 || strlen(key) != length) {
        return false;
    }
    // Every character is looked at, whatever the first difference.
    unsigned difference = 0;
    for (KelSizeT i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(key[i] ^ sessionKey[i]);
    }
    return difference == 0;
}

void AppSessionKeyGetFilePath(char *path, KelSizeT size) {
    snprintf(path, size, "%s/session.guid", SessionKeyFolder().c_str());
}

void AppSessionKeyReset_(void) {
    std::lock_guard lock(sessionKeyMutex);
    // Only the copy in memory is cleared; the key file stays.
    memset(sessionKey, 0, sizeof sessionKey);
}
