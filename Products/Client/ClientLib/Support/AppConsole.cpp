#include "Products/Client/ClientLib/Support/AppConsole.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<bool> consoleOn{false};
std::atomic<AppConsoleLogCallback> consoleCallback{nullptr};

// Lines longer than this are cut for the callback only; standard output gets
// the whole text.
constexpr KelSizeT kLineMax = 4096;

void Emit(const char *text) {
    fputs(text, stdout);
    fflush(stdout);
    if (AppConsoleLogCallback callback = consoleCallback.load()) {
        callback(text);
    }
}

const char *OrUnknown(const char *text, const char *unknown) {
    return text != nullptr && text[0] != '\0' ? text : unknown;
}

// The file's own level names; the console uses the core's.
const char *FileLevelName(KelLogLevel level) {
    static const char *const kNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG", "SENT", "RCVD", "ENTER", "LEAVE"};
    return level < 9 ? kNames[level] : "";
}

void ConsoleListenerCallback(KelLogListener *listener, const KelLogRecord *record) {
    if (!consoleOn.load()) {
        return;
    }
    if (KelLogListenerIsVerbose(listener)) {
        char line[kLineMax];
        AppLogFormatFullLine(record, false, line, sizeof line);
        ConsoleRaw(line);
    } else if (record->message != nullptr && record->message[0] != '\0') {
        ConsoleMsg("%s\n", record->message);
    }
}

}  // namespace

void AppConsoleEnable(void) { consoleOn = true; }
void AppConsoleDisable(void) { consoleOn = false; }
KelBool AppConsoleIsEnabled(void) { return consoleOn.load(); }
void AppConsoleSetLogCallback(AppConsoleLogCallback callback) { consoleCallback = callback; }

void ConsoleRaw(const char *text) {
    if (consoleOn.load() && text != nullptr) {
        Emit(text);
    }
}

void ConsoleMsgV(const char *format, va_list arguments) {
    if (!consoleOn.load() || format == nullptr) {
        return;
    }
    char line[kLineMax];
    vsnprintf(line, sizeof line, format, arguments);
    Emit(line);
}

void ConsoleMsg(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ConsoleMsgV(format, arguments);
    va_end(arguments);
}

KelLogListener *AppConsoleLogListenerConstruct(KelLogListener *listener, KelAllocator *allocator) {
    return KelLogListenerConstruct(listener, ConsoleListenerCallback, nullptr, allocator);
}

void AppConsoleLogListenerDestruct(KelLogListener *listener) { KelLogListenerDestruct(listener); }

KelSizeT AppLogFormatFullLine(const KelLogRecord *record, KelBool forFile, char *buffer, KelSizeT size) {
    // month-day hour:minute:second.millisecond in local time
    const time_t seconds = static_cast<time_t>(record->time / 1000000000);
    const long millis = static_cast<long>((record->time % 1000000000) / 1000000);
    struct tm local {};
    char when[32] = "";
    if (localtime_r(&seconds, &local) != nullptr) {
        snprintf(when, sizeof when, "%02d-%02d %02d:%02d:%02d.%03ld", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec, millis);
    }
    const char *level = forFile ? FileLevelName(record->level) : KelLogLevelGetName(record->level);
    const char *category = KelLogCategoryGetName(record->category);
    const char *file = OrUnknown(record->file, "<unknown file>");
    const char *function = OrUnknown(record->function, "<unknown func>");
    const char *message = record->message != nullptr ? record->message : "";
    const char *thread = record->threadName != nullptr ? record->threadName : "";
    int n;
    if (record->level >= KEL_LOG_LEVEL_SENT && record->level <= KEL_LOG_LEVEL_LEAVE) {
        n = snprintf(buffer, size, forFile ? "%s %-5s %-13s [ %s, %s, %s:%u ] %s\n" : "%s %-5s %-13s [ %s, %s, %s:%u] %s\n",
                     when, level != nullptr ? level : "", category != nullptr ? category : "", thread, function, file,
                     record->line, message);
    } else {
        n = snprintf(buffer, size, "%s %-5s %-13s %-56s [ %s, %s, %s:%u ]\n", when, level != nullptr ? level : "",
                     category != nullptr ? category : "", message, thread, function, file, record->line);
    }
    return n < 0 ? 0 : static_cast<KelSizeT>(n);
}
