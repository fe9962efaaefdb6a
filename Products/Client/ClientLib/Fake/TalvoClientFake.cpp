/*
 * Runs the client library's C interface inside the process, with one shared state and a
 * replaceable script in place of the real logic. Starting creates a delivery thread; each event
 * sent while started is recorded and given to its script handler, whose answers are queued and
 * reach the application's callback on that thread. Requests are answered directly by their
 * handler's return value. A test normally sets the script, starts, sends, waits until idle and
 * then reads the records. One mutex guards the state and is released around handlers and
 * callbacks, so these may call back in.
 */
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Where both locks are needed, control is taken before mutex. Keep that order, or two threads can
// end up waiting for each other.
struct Fake {
    std::mutex mutex;  // everything below
    // Serves both the delivery thread waiting for work and tests waiting for idleness, so it is
    // signalled with notify_all; waking a single waiter could pick the wrong one.
    std::condition_variable changed;
    int32_t state = TALVO_CLIENT_RUN_STATE_UNINITIALIZED;
    TalvoClientOutEventCallback callback = nullptr;
    void *userData = nullptr;
    TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
    std::vector<TalvoClientFakeRecord> records;
    std::vector<std::string> logLines;
    std::deque<TalvoClientFakeOutEvent> queue;
    // Set while a callback runs. Its event has already left the queue by then, so an empty queue
    // alone does not mean idle.
    bool delivering = false;
    bool quit = false;
    std::thread thread;
    // Recursive, so a thread that already holds it may enter again.
    std::recursive_mutex appMutex;  // TalvoClientSynchronizeStart/End
    std::mutex control;             // start and stop, one at a time
    TalvoClientFakeStartArguments started;
};

std::string TextOrEmpty(const char *text) { return text != nullptr ? text : ""; }

// Copies the texts, so the caller's parameters need not outlive the call. The given flag tells
// absent parameters from ones whose fields are all empty.
TalvoClientFakeLogSettings LogSettings(const TalvoClientLogParameters *log) {
    TalvoClientFakeLogSettings settings;
    if (log != nullptr) {
        settings.given = true;
        settings.levelsAndCategories = TextOrEmpty(log->levelsAndCategories);
        settings.fileSizeLimit = log->fileSizeLimit;
        settings.folder = TextOrEmpty(log->folder);
        settings.filePrefix = TextOrEmpty(log->filePrefix);
    }
    return settings;
}

// Built on first use, which C++ makes safe between threads, so no call depends on the order in
// which globals are initialized.
Fake &TheFake() {
    static Fake fake;
    return fake;
}

// Takes the place of a null callback given at initialization, so the stored pointer can be called.
void NoCallback(uint32_t, const void *, uint32_t, void *) {}

// The out-event thread: delivers queued out-events in order, without the lock.
void Deliver() {
    Fake &f = TheFake();
    std::unique_lock<std::mutex> lock(f.mutex);
    for (;;) {
        f.changed.wait(lock, [&] { return f.quit || !f.queue.empty(); });
        // Waking with an empty queue means quit was set. While events remain they are still
        // delivered, even after quit.
        if (f.queue.empty()) {
            return;
        }
        TalvoClientFakeOutEvent event = std::move(f.queue.front());
        f.queue.pop_front();
        // Set under the same lock hold as the pop, so a waiter cannot see an empty queue with
        // nothing in delivery in between.
        f.delivering = true;
        // Copied under the lock because another thread may change both members once it is
        // released.
        TalvoClientOutEventCallback callback = f.callback;
        void *userData = f.userData;
        // The mutex is not recursive, so a callback that sends an event or asks for the state
        // would deadlock if it were still held.
        lock.unlock();
        callback(event.code, event.bytes.empty() ? nullptr : event.bytes.data(),
                 static_cast<uint32_t>(event.bytes.size()), userData);
        lock.lock();
        f.delivering = false;
        f.changed.notify_all();
    }
}

// The caller must already hold f.mutex.
void QueueLocked(Fake &f, TalvoClientFakeOutEvent event) {
    f.queue.push_back(std::move(event));
    f.changed.notify_all();
}

// Stops the out-event thread after it delivered what is queued.
void StopThread(Fake &f) {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.quit = true;
        f.changed.notify_all();
        // Moved out under the lock but joined after it is released, since the delivery thread
        // needs the mutex to finish. If no thread was started, the moved object is not joinable
        // and nothing more happens.
        thread = std::move(f.thread);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // stopped from an out-event: the thread ends after this one
        } else {
            thread.join();
        }
    }
}

void LogLine(const char *kind, int32_t level, const char *file, int32_t line, const char *function,
             const char *text) {
    static const char *const names[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
    const char *name = level >= 0 && level < 5 ? names[level] : "INFO";
    char head[512];
    snprintf(head, sizeof head, "%s %s %s:%d %s: ", name, kind, file != nullptr ? file : "", static_cast<int>(line),
             function != nullptr ? function : "");
    std::string entry = std::string(head) + (text != nullptr ? text : "");
    fprintf(stderr, "%s\n", entry.c_str());
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.logLines.push_back(std::move(entry));
}

// Formats twice: once to measure, once to write. The first pass uses a copy because a va_list
// cannot be read again after use. An empty result or a formatting error gives an empty string.
std::string FormatV(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        // The extra byte is for the terminator, which lands on the string's own closing null.
        vsnprintf(out.data(), out.size() + 1, format, args);
    }
    return out;
}

}  // namespace

TalvoClientFakeScript TalvoClientFakeScriptDefault() {
    TalvoClientFakeScript script;
    // A program run on the fake (not a test in-process) is told to fail its start this way.
    script.startFails = getenv("TALVO_CLIENT_FAKE_START_FAILS") != nullptr;
    // These are queued in this order once a start succeeds.
    script.onStart.push_back({TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED, {}});
    script.onStart.push_back({TALVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, {}});
    script.events[TALVO_CLIENT_IN_EVENT_LOGIN] = [](const std::vector<uint8_t> &bytes) {
        TalvoClientOutEventLogIn_ answer;
        memset(&answer, 0, sizeof answer);
        TalvoClientInEventLogin_ login;
        memset(&login, 0, sizeof login);
        // A short payload leaves the remaining fields zero, and a long one is cut to the
        // structure.
        memcpy(&login, bytes.data(), bytes.size() < sizeof login ? bytes.size() : sizeof login);
        // The payload may fill a field to its last byte, so each text is terminated before the
        // string functions below read it.
        login.portalAddress[sizeof login.portalAddress - 1] = '\0';
        login.userName[sizeof login.userName - 1] = '\0';
        login.password[sizeof login.password - 1] = '\0';
        // TALVO_CLIENT_FAKE_PASSWORD, when set, is the one password that signs in.
        const char *only = getenv("TALVO_CLIENT_FAKE_PASSWORD");
        // An empty password is always refused. Any other is accepted while the variable is unset;
        // with it set to "abc", "abd" gets error 401.
        const bool accepted = login.password[0] != '\0' && (only == nullptr || strcmp(only, login.password) == 0);
        answer.error = accepted ? 0 : 401;
        memcpy(answer.address, login.portalAddress, sizeof answer.address);
        memcpy(answer.userName, login.userName, sizeof answer.userName);
        // A refused login is answered by this one event. An accepted one yields four, with the
        // login answer first and the portal status last.
        std::vector<TalvoClientFakeOutEvent> out{TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_LOGIN, answer)};
        if (answer.error != 0) {
            return out;
        }
        // Signed in: over a secure connection unless the address asks for plain HTTP.
        TalvoClientOutEventSignIn_ signIn;
        memset(&signIn, 0, sizeof signIn);
        signIn.reserved = 1;
        signIn.signInKind = 1;
        signIn.emcpSecured = strncmp(login.portalAddress, "http://", 7) != 0;
        out.push_back(TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_SIGN_IN, signIn));
        out.push_back({TALVO_CLIENT_OUT_EVENT_SIGNED_IN, {}});
        const uint8_t status[2] = {1, 1};  // signed in, with a token
        out.push_back({TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, {status[0], status[1]}});
        return out;
    };
    // The fake has no portal: every portal SOAP request fails (its result
    // header: type, error, status, cookie).
    script.events[TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP] = [](const std::vector<uint8_t> &bytes) {
        uint32_t request[2] = {0, 0};  // type, request identifier
        memcpy(request, bytes.data(), bytes.size() < sizeof request ? bytes.size() : sizeof request);
        // The type and identifier are echoed so the sender can match the failure to its request:
        // {5, 9} is answered with {5, 1, 0, 9}.
        const uint32_t header[4] = {request[0], 1, 0, request[1]};
        return std::vector<TalvoClientFakeOutEvent>{TalvoClientFakeOutEventMake(TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP, header)};
    };
    // The payload is ignored, and the answer is all zeros whatever was sent.
    script.events[TALVO_CLIENT_IN_EVENT_SIGNOFF] = [](const std::vector<uint8_t> &) {
        TalvoClientOutEventSignedOut_ answer;
        memset(&answer, 0, sizeof answer);
        return std::vector<TalvoClientFakeOutEvent>{
            TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_SIGNED_OUT, answer)};
    };
    return script;
}

// Handlers are looked up at each send, so new ones apply from the next event or request. The start
// list and the start failure are read only during a start, so set those beforehand.
void TalvoClientFakeSetScript(TalvoClientFakeScript script) {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.script = std::move(script);
}

void TalvoClientFakeReset() {
    // Must come before the lock is taken, because it locks the same mutex itself.
    TalvoClientUninitialize();
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.records.clear();
    f.logLines.clear();
    f.started = TalvoClientFakeStartArguments();
    f.queue.clear();
    // Builds the default script anew, so the start failure variable is read again here.
    f.script = TalvoClientFakeScriptDefault();
}

// Returns a copy taken under the lock, so the caller can walk it while further events are being
// recorded.
std::vector<TalvoClientFakeRecord> TalvoClientFakeRecords() {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.records;
}

std::vector<std::string> TalvoClientFakeLogLines() {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.logLines;
}

TalvoClientFakeStartArguments TalvoClientFakeStarted() {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.started;
}

int32_t TalvoClientFakeRunState() {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.state;
}

bool TalvoClientFakeRaise(uint32_t code, const void *data, uint32_t length) {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Null data is accepted only with length 0, and the callback then receives a null pointer and
    // length 0. A true result means queued, not yet delivered.
    if (f.state != TALVO_CLIENT_RUN_STATE_STARTED || (data == nullptr && length != 0)) {
        return false;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    QueueLocked(f, {code, std::vector<uint8_t>(bytes, bytes + length)});
    return true;
}

// Returns false if the limit passes first. Called from inside an out-event it cannot succeed,
// because that delivery counts as running until the callback returns.
bool TalvoClientFakeWaitIdle(std::chrono::milliseconds limit) {
    Fake &f = TheFake();
    std::unique_lock<std::mutex> lock(f.mutex);
    return f.changed.wait_for(lock, limit, [&] { return f.queue.empty() && !f.delivering; });
}

extern "C" {

// Works only from the uninitialized state. A repeated call returns false and leaves the callback
// and the noted arguments as they were.
bool TalvoClientInitialize(TalvoClientOutEventCallback callback, void *userData,
                           const TalvoClientLogParameters *logParameters) {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> control(f.control);
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.state != TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    f.started.initializeCallbackNull = callback == nullptr;
    f.started.initializeUserDataNull = userData == nullptr;
    f.started.initializeLog = LogSettings(logParameters);
    f.callback = callback != nullptr ? callback : NoCallback;
    f.userData = userData;
    f.state = TALVO_CLIENT_RUN_STATE_INITIALIZED;
    return true;
}

// Does not need a prior initialization. The callback and user data given here replace those from
// initialization, and a null callback is refused before anything changes.
bool TalvoClientStart(TalvoClientOutEventCallback callback, void *userData,
                      const TalvoClientLogParameters *logParameters, void *parentWindow,
                      const TalvoClientVideoRectangle *videoRect, TalvoClientAppStringsInfo_ *stringsInfo,
                      const TalvoClientAppParameters *appParameters, bool roomSystem) {
    if (callback == nullptr) {
        return false;
    }
    Fake &f = TheFake();
    std::lock_guard<std::mutex> control(f.control);
    std::unique_lock<std::mutex> lock(f.mutex);
    // Starting twice counts as success, but the second call's arguments are neither used nor
    // noted.
    if (f.state == TALVO_CLIENT_RUN_STATE_STARTED) {
        return true;
    }
    TalvoClientFakeStartArguments &started = f.started;
    started.startLog = LogSettings(logParameters);
    started.userData = userData;
    started.parentWindowNull = parentWindow == nullptr;
    started.videoRect = videoRect != nullptr ? *videoRect : TalvoClientVideoRectangle{};
    started.stringsNull = stringsInfo == nullptr;
    // Emptied because a second start would otherwise append to the lists of the first.
    started.texts.clear();
    started.textsNull.clear();
    started.arguments.clear();
    if (appParameters != nullptr) {
        // The order here fixes the positions in texts and textsNull: programFolder is 0 and
        // installedAppFolder is 7. The second list tells a null text from an empty one, which look
        // alike in the first.
        for (const char *text : {appParameters->programFolder, appParameters->configurationKeyPath,
                                 appParameters->productName, appParameters->buildTag, appParameters->documentsFolder,
                                 appParameters->vendorFolder, appParameters->certificateFolder,
                                 appParameters->installedAppFolder}) {
            started.texts.push_back(TextOrEmpty(text));
            started.textsNull.push_back(text == nullptr);
        }
        started.helperPort = appParameters->helperPort;
        // The list ends at its first null pointer, and a null list counts as having no arguments.
        for (const char *const *argument = appParameters->arguments; argument != nullptr && *argument != nullptr;
             ++argument) {
            started.arguments.push_back(*argument);
        }
    }
    started.roomSystem = roomSystem;
    f.callback = callback;
    f.userData = userData;
    f.state = TALVO_CLIENT_RUN_STATE_STARTING;
    // A stop leaves this set. Without the reset, the new thread would end as soon as it found the
    // queue empty.
    f.quit = false;
    // The new thread blocks on the mutex held here, so it first looks at the queue after this
    // function has released the lock.
    f.thread = std::thread(Deliver);
    // A failing start still delivers its message: the lock is dropped, and the thread is joined
    // after emptying the queue. The callback has therefore run before false is returned. The state
    // stays at starting meanwhile, so events sent from that callback are refused.
    if (f.script.startFails) {
        TalvoClientOutEventUserMessage_ message;
        memset(&message, 0, sizeof message);
        QueueLocked(f, TalvoClientFakeOutEventMake(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, message));
        lock.unlock();
        StopThread(f);
        lock.lock();
        // Ends uninitialized even if the fake had been initialized before this start.
        f.state = TALVO_CLIENT_RUN_STATE_UNINITIALIZED;
        return false;
    }
    // Set before the start events are queued, so the callback for the first of them already finds
    // the fake started and can send events.
    f.state = TALVO_CLIENT_RUN_STATE_STARTED;
    for (const TalvoClientFakeOutEvent &event : f.script.onStart) {
        QueueLocked(f, event);
    }
    return true;
}

bool TalvoClientStop(void) {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> control(f.control);
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        // Stopping when not started counts as success and changes nothing.
        if (f.state != TALVO_CLIENT_RUN_STATE_STARTED) {
            return true;
        }
        // From here new events and requests are refused, while those already queued are still
        // delivered. The lock ends with this block because the delivery thread needs it to finish.
        f.state = TALVO_CLIENT_RUN_STATE_STOPPING;
    }
    StopThread(f);
    std::lock_guard<std::mutex> lock(f.mutex);
    // A stop leads back to initialized, even when the start was made without an initialization.
    f.state = TALVO_CLIENT_RUN_STATE_INITIALIZED;
    return true;
}

void TalvoClientUninitialize(void) {
    // Called before control is locked, because it takes that non-recursive mutex itself.
    TalvoClientStop();
    Fake &f = TheFake();
    std::lock_guard<std::mutex> control(f.control);
    std::lock_guard<std::mutex> lock(f.mutex);
    f.state = TALVO_CLIENT_RUN_STATE_UNINITIALIZED;
    f.callback = nullptr;
    f.userData = nullptr;
}

bool TalvoClientSendEvent(uint32_t event, const void *data, uint32_t length) {
    Fake &f = TheFake();
    std::function<std::vector<TalvoClientFakeOutEvent>(const std::vector<uint8_t> &)> handler;
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> copy;
    if (bytes != nullptr) {
        copy.assign(bytes, bytes + length);
    }
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.state != TALVO_CLIENT_RUN_STATE_STARTED) {
            return false;
        }
        // Recorded before the lookup, so events without a handler in the script show up in the
        // records too.
        f.records.push_back({TalvoClientFakeRecord::Event, event, copy});
        auto it = f.script.events.find(event);
        if (it != f.script.events.end()) {
            // The handler is copied so it can run without the lock, where it may call the fake and
            // is unaffected by a script change.
            handler = it->second;
        }
    }
    if (handler) {
        // The handler runs on the sender's thread; its answers arrive later on the delivery
        // thread.
        std::vector<TalvoClientFakeOutEvent> answers = handler(copy);
        std::lock_guard<std::mutex> lock(f.mutex);
        for (TalvoClientFakeOutEvent &answer : answers) {
            // Checked again because the fake may have been stopped while the handler ran, in which
            // case its answers are dropped.
            if (f.state == TALVO_CLIENT_RUN_STATE_STARTED) {
                QueueLocked(f, std::move(answer));
            }
        }
    }
    return true;
}

uint32_t TalvoClientSendRequest(uint32_t request, void *data, uint32_t length) {
    Fake &f = TheFake();
    std::function<uint32_t(void *, uint32_t)> handler;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.state != TALVO_CLIENT_RUN_STATE_STARTED) {
            return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
        }
        const auto *bytes = static_cast<const uint8_t *>(data);
        // Records the input as it was sent, before a handler can write its answer over it.
        f.records.push_back({TalvoClientFakeRecord::Request, request,
                             bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>()});
        auto it = f.script.requests.find(request);
        if (it != f.script.requests.end()) {
            handler = it->second;
        }
    }
    // The handler gets the caller's own buffer, so it can answer in place. A request without a
    // handler succeeds with its data untouched.
    return handler ? handler(data, length) : static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
}

bool TalvoClientIsStarted(void) { return TalvoClientFakeRunState() == TALVO_CLIENT_RUN_STATE_STARTED; }

bool TalvoClientIsCurrentlyRunning(void) {
    Fake &f = TheFake();
    // Waits for a start or stop in progress on another thread, so the answer reflects its outcome
    // and not a state in between.
    std::lock_guard<std::mutex> control(f.control);
    return TalvoClientIsStarted();
}

// Blocks while another thread is inside. Each success needs one matching end on the same thread,
// since a recursive mutex belongs to the thread that locked it.
bool TalvoClientSynchronizeStart(void) {
    if (TalvoClientFakeRunState() == TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    TheFake().appMutex.lock();
    return true;
}

bool TalvoClientSynchronizeEnd(void) {
    if (TalvoClientFakeRunState() == TALVO_CLIENT_RUN_STATE_UNINITIALIZED) {
        return false;
    }
    TheFake().appMutex.unlock();
    return true;
}

void TalvoClientLog(int32_t level, const char *file, int32_t line, const char *function, const char *text) {
    LogLine("AppGui", level, file, line, function, text);
}

void TalvoClientLogUser(int32_t level, const char *file, int32_t line, const char *function, const char *text) {
    LogLine("AppGuiUser", level, file, line, function, text);
}

void TalvoClientLogFormatted(int32_t level, const char *file, int32_t line, const char *function, const char *format,
                             ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    LogLine("AppGui", level, file, line, function, text.c_str());
}

void TalvoClientNoLog(int32_t, const char *, int32_t, const char *, const char *) {}

void TalvoClientNoLogFormatted(int32_t, const char *, int32_t, const char *, const char *, ...) {}

void TalvoClientConsoleLog(const char *text) { fprintf(stderr, "%s\n", text != nullptr ? text : ""); }

void TalvoClientConsoleLogFormatted(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    TalvoClientConsoleLog(text.c_str());
}

void TalvoClientConsoleLogConfigure(int32_t) {}

// Clears every feature and returns its argument, so a null pointer comes back as null.
TalvoClientFeatureControl_ *TalvoClientFeatureControlConstructDefault(TalvoClientFeatureControl_ *features) {
    if (features != nullptr) {
        memset(features, 0, sizeof *features);
    }
    return features;
}

// Stores nothing; the result only tells whether a structure was given.
bool TalvoClientSetOptionalFeatures(const TalvoClientFeatureControl_ *features) { return features != nullptr; }

// Accepts up to 12 characters, including none, and refuses 13 or more. The identifier is not kept.
bool TalvoClientSetEndpointInstanceId(const char *instanceId) {
    return instanceId != nullptr && strlen(instanceId) <= 12;
}

// Noted in any run state. A later start leaves this value alone, and only a reset clears it.
void TalvoClientPrivateSetMaxLogFiles(uint32_t count) {
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.started.maxLogFiles = count;
}

void TalvoClientPrivateSetDeviceSelectionPreference(const TalvoClientPrivateDeviceSelectionPreference_ *preference) {
    if (preference == nullptr) {
        return;
    }
    Fake &f = TheFake();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Index 0 holds the startup choice and index 1 the later one.
    f.started.deviceSelectionPreference[0] = preference->startup;
    f.started.deviceSelectionPreference[1] = preference->later;
}

// The buffer must hold 13 bytes: 12 characters and the terminator. The result is 12 either way, so
// a null buffer can be used to ask for the length.
uint32_t TalvoClientGetProductName(char *buffer) {
    static const char name[] = "TalvoDesktop";
    if (buffer != nullptr) {
        memcpy(buffer, name, sizeof name);
    }
    return sizeof name - 1;
}

// Writes 5 bytes with the terminator and returns 4.
uint32_t TalvoClientGetProductTag(char *buffer) {
    static const char tag[] = "fake";
    if (buffer != nullptr) {
        memcpy(buffer, tag, sizeof tag);
    }
    return sizeof tag - 1;
}

// The text is written whole or not at all. It needs 11 bytes, so a size of 10 leaves the buffer
// untouched, yet 10 is still returned as the length.
uint32_t TalvoClientGetVersion(char *buffer, uint32_t size) {
    static const char version[] = "0.0.0-fake";
    if (buffer != nullptr && size >= sizeof version) {
        memcpy(buffer, version, sizeof version);
    }
    return sizeof version - 1;
}

}  // extern "C"
