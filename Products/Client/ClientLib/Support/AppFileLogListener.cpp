#include "Products/Client/ClientLib/Support/AppFileLogListener.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Products/Client/ClientLib/Support/AppConsole.h"

namespace {

char logFolder[kAppFileLogPathMax];
char logFilePath[kAppFileLogPathMax];
const char *logPrefix = "";
std::atomic<KelUint32> maxLogFiles{5};

void CopyBounded(char *target, KelSizeT size, const char *source) {
    if (size == 0) {
        return;
    }
    snprintf(target, size, "%s", source != nullptr ? source : "");
}

// Deletes the oldest matching files so that keep of them remain.
void CleanupOldFiles(KelUint32 keep) {
    std::string folder = logFolder;
    DIR *dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr) {
        ConsoleMsg("Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned KEL_FALSE");
        return;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    const std::string prefix = logPrefix;
    const std::string statusPrefix = prefix + "S";
    std::vector<std::string> names;
    while (const struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && name.compare(0, statusPrefix.size(), statusPrefix) != 0) {
            names.push_back(folder + name);
        }
    }
    if (closedir(dir) != 0) {
        ConsoleMsg("Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned KEL_FALSE");
        return;
    }
    if (names.size() <= keep) {
        return;
    }
    std::sort(names.begin(), names.end());
    for (KelSizeT i = 0; i < names.size() - keep; ++i) {
        unlink(names[i].c_str());
    }
}

FILE *OpenNewFile(void) {
    const KelUint32 count = maxLogFiles.load();
    CleanupOldFiles(count == 0 ? 0 : count - 1);

    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        ConsoleMsg("CreateFileName(): KelGregorianTimeConstruct() returned error!\n");
    }
    const int n = snprintf(logFilePath, sizeof logFilePath - 1, "%s%s%04d%02d%02d_%02d%02d%02d.log", logFolder,
                           logPrefix, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec);
    if (n < 0 || static_cast<KelSizeT>(n) >= sizeof logFilePath - 1) {
        ConsoleMsg("CreateFileName(): KelSNPrintf() filename too long!\n");
    }
    // Log lines can carry user and server names: owner-only from creation.
    // A file that rotates within the second of its creation must not
    // overwrite it: the new one takes a count after the time ("_1" sorts
    // after ".log", so the cleanup still deletes the oldest first).
    int fd = open(logFilePath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const KelSizeT stem = strlen(logFilePath) > 4 ? strlen(logFilePath) - 4 : 0;
    for (int count = 1; fd < 0 && errno == EEXIST && count < 1000; ++count) {
        char *end = logFilePath + stem;
        snprintf(end, sizeof logFilePath - stem, "_%d.log", count);
        fd = open(logFilePath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            logFilePath[stem] = '\0';
            strcat(logFilePath, ".log");
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    FILE *file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

void FileListenerCallback(KelLogListener *listener, const KelLogRecord *record) {
    auto *self = static_cast<AppFileLogListener *>(KelLogListenerGetUserData(listener));
    if (self->file == nullptr) {
        return;
    }
    if (KelLogListenerIsVerbose(listener)) {
        char line[4096];
        AppLogFormatFullLine(record, true, line, sizeof line);
        fputs(line, self->file);
    } else if (record->message != nullptr && record->message[0] != '\0') {
        fprintf(self->file, "%s\n", record->message);
    }
    fflush(self->file);
    if (self->maxSize >= 0 && ftell(self->file) > self->maxSize) {
        fputs("### MOVED TO NEW LOG ###", self->file);
        fclose(self->file);
        self->file = OpenNewFile();
        if (self->file != nullptr) {
            fseek(self->file, 0, SEEK_SET);
        }
    }
}

}  // namespace

AppFileLogListener *AppFileLogListenerConstruct(AppFileLogListener *fileListener, const char *folder,
                                                const char *prefix, KelInt32 maxSize, KelAllocator *allocator) {
    if (KelLogListenerConstruct(&fileListener->listener, FileListenerCallback, fileListener, allocator) == nullptr) {
        return nullptr;
    }
    fileListener->maxSize = maxSize;
    fileListener->allocator = allocator;
    logPrefix = prefix != nullptr ? prefix : "";
    CopyBounded(logFolder, sizeof logFolder, folder);
    fileListener->file = OpenNewFile();
    if (fileListener->file == nullptr) {
        KelLogListenerDestruct(&fileListener->listener);
        return nullptr;
    }
    return fileListener;
}

void AppFileLogListenerDestruct(AppFileLogListener *fileListener) {
    if (fileListener->file != nullptr) {
        fputs("### END ###", fileListener->file);
        fclose(fileListener->file);
        fileListener->file = nullptr;
    }
    KelLogListenerDestruct(&fileListener->listener);
}

KelLogListener *AppFileLogListenerGetListener(AppFileLogListener *fileListener) { return &fileListener->listener; }

void AppFileLogListenerSetMessageOnly(AppFileLogListener *fileListener, KelBool messageOnly) {
    KelLogListenerSetVerbose(&fileListener->listener, !messageOnly);
}

KelBool AppFileLogListenerGetMessageOnly(const AppFileLogListener *fileListener) {
    return !KelLogListenerIsVerbose(&fileListener->listener);
}

void AppFileLogListenerSetMaxSize(AppFileLogListener *fileListener, KelInt32 maxSize) {
    fileListener->maxSize = maxSize;
}

KelInt32 AppFileLogListenerGetMaxSize(const AppFileLogListener *fileListener) { return fileListener->maxSize; }

void AppFileLogSetMaxLogFiles(KelUint32 count) { maxLogFiles = count; }
KelUint32 AppFileLogGetMaxLogFiles(void) { return maxLogFiles.load(); }

void AppFileLogListenerGetLogFilePath(char *buffer, KelSizeT size) { CopyBounded(buffer, size, logFilePath); }
void AppFileLogListenerGetLogDirPath(char *buffer, KelSizeT size) { CopyBounded(buffer, size, logFolder); }
