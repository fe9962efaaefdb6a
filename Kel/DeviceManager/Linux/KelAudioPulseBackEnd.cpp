/*
 * Connects the microphone and speaker classes to a PulseAudio server through one shared context
 * and its event loop. Scans and change events fill a small cache of device facts, from which
 * construction and the volume calls answer without a round trip to the server. A start opens a
 * stream, and the loop then calls OnRecord or OnPlayback to pass samples between the server and
 * the device object. Work on the context and its streams needs the loop's lock, while the cache
 * has a mutex of its own. A device has to be scanned before it is constructed for its cached facts
 * to be found, and stopped before it is destructed.
 */
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"

#include <pthread.h>

#include <cstring>

#include "Kel/DeviceManager/KelAudioCapturer.h"
#include "Kel/DeviceManager/KelAudioDeviceLock.h"
#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Platform/KelPlatformPulse.h"

namespace {

// While set, both start functions report success without opening a stream; the stop functions then
// find no stream and have nothing to do.
std::atomic<bool> nullBackEnd{false};

// ---- what the scans and change events learnt about each device ----

constexpr int kCacheEntries = 64;
// Includes the terminating zero, so the longest name the cache takes has 127 characters.
constexpr KelSizeT kNameSize = 128;

// What is known of one device, keyed by kind and name together, so a source and a sink may share a
// name. A slot once used stays used; later news of the same device overwrites it.
struct CacheEntry {
    bool used;
    KelAudioPulseKind kind;
    char name[kNameSize];
    bool builtIn;
    bool echoCancelled;  // a source the server cancels echo on
    KelUint volume;  // percent of the normal volume, the average of the channels
    KelUint channels;
};

// Guards cache alone. Remember and Lookup hold it just for the search and the copy and call
// nothing of PulseAudio's loop meanwhile, so it can be taken with or without the loop's lock.
pthread_mutex_t cacheMutex = PTHREAD_MUTEX_INITIALIZER;
CacheEntry cache[kCacheEntries];

// PA_VOLUME_NORM is 65536, so an average of 32768 gives 50. The division truncates: 49151 gives
// 74, not 75. The product is formed in 64 bits because a strongly amplified volume times 100 would
// overflow 32.
KelUint VolumePercent(const pa_cvolume *v) {
    return static_cast<KelUint>(KelUint64{pa_cvolume_avg(v)} * 100 / PA_VOLUME_NORM);
}

// Either property is enough, and a property the server does not give counts as a no.
bool IsBuiltIn(pa_proplist *p) {
    const char *formFactor = pa_proplist_gets(p, PA_PROP_DEVICE_FORM_FACTOR);
    const char *bus = pa_proplist_gets(p, PA_PROP_DEVICE_BUS);
    return (formFactor != nullptr && strcmp(formFactor, "internal") == 0) || (bus != nullptr && strcmp(bus, "pci") == 0);
}

// A source of the server's echo canceller (module-echo-cancel): its driver,
// or the properties the module gives its source (a filter meant for calls),
// which the server's filter matching reads too.
bool IsEchoCancelled(const char *driver, pa_proplist *p) {
    // Only the beginning is compared, so a driver name with an ending, such as
    // "module-echo-cancel.c", matches too.
    if (driver != nullptr && strncmp(driver, "module-echo-cancel", strlen("module-echo-cancel")) == 0) {
        return true;
    }
    const char *deviceClass = pa_proplist_gets(p, PA_PROP_DEVICE_CLASS);
    const char *roles = pa_proplist_gets(p, PA_PROP_DEVICE_INTENDED_ROLES);
    // Both properties are needed: a filter without roles, or a phone device that is no filter, is
    // not taken for an echo canceller.
    if (deviceClass == nullptr || strcmp(deviceClass, "filter") != 0 || roles == nullptr) {
        return false;
    }
    // The roles are a space-separated list.
    for (const char *at = strstr(roles, "phone"); at != nullptr; at = strstr(at + 1, "phone")) {
        // Accepts "phone" only as a whole word: "music phone" matches, while "telephone" fails on
        // the letter before it and "phones" on the letter after it. The search then goes on one
        // character further, so a later whole word is still found. The character before is read
        // only when the match is not at the start of the list.
        const bool starts = at == roles || at[-1] == ' ';
        const bool ends = at[5] == '\0' || at[5] == ' ';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// Updates the entry of this device or takes the first free slot. Called from the scans, from
// change events and from KelAudioCapturerSetMasterVolume_. With all 64 slots taken by others, a
// new device is not stored and Lookup does not find it.
void Remember(KelAudioPulseKind kind, const char *name, bool builtIn, bool echoCancelled, const pa_cvolume *volume) {
    pthread_mutex_lock(&cacheMutex);
    CacheEntry *slot = nullptr;
    for (CacheEntry &e : cache) {
        if (e.used && e.kind == kind && strcmp(e.name, name) == 0) {
            slot = &e;
            break;
        }
        // The free slot is only noted and the search continues, since the device may have an entry
        // further on; stopping here could store it twice.
        if (!e.used && slot == nullptr) {
            slot = &e;
        }
    }
    // The length test keeps the strcpy below within the slot; a name of 128 characters or more is
    // not cached.
    if (slot != nullptr && strlen(name) < kNameSize) {
        slot->used = true;
        slot->kind = kind;
        strcpy(slot->name, name);
        slot->builtIn = builtIn;
        slot->echoCancelled = echoCancelled;
        slot->volume = VolumePercent(volume);
        slot->channels = volume->channels;
    }
    pthread_mutex_unlock(&cacheMutex);
}

// Copies the entry out, so the caller can use it after the mutex is released. When it returns
// false, out is left untouched and must not be read.
bool Lookup(KelAudioPulseKind kind, const KelString *name, CacheEntry *out) {
    pthread_mutex_lock(&cacheMutex);
    bool found = false;
    for (const CacheEntry &e : cache) {
        if (e.used && e.kind == kind && KelStringEqualCStr(name, e.name)) {
            *out = e;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&cacheMutex);
    return found;
}

// ---- scans ----

struct ListRequest {
    // Selects the cache kind under which AppendDevice files the devices of this scan.
    KelAudioPulseKind kind;
    KelAllocator *allocator;
    KelVector_KelAudioDeviceInfo *out;
};

// Takes one device of a scan into both the cache and the result list. The cache comes first, so a
// device is remembered even when its info cannot be constructed and it is left out of the list. A
// device without a description is listed under its id.
void AppendDevice(ListRequest *r, const char *id, const char *description, pa_proplist *p, const pa_cvolume *v,
                  bool echoCancelled) {
    Remember(r->kind, id, IsBuiltIn(p), echoCancelled, v);
    const char *vendor = pa_proplist_gets(p, "device.vendor.name");
    KelString name, manufacturer, idText;
    KelStringConstructCStr(&name, description != nullptr ? description : id, r->allocator);
    KelStringConstructCStr(&manufacturer, vendor != nullptr ? vendor : "", r->allocator);
    KelStringConstructCStr(&idText, id, r->allocator);
    KelAudioDeviceInfo info;
    if (KelAudioDeviceInfoConstruct(&info, &name, &manufacturer, &idText, r->allocator) != nullptr) {
        KelVectorPushBack(r->out, &info);
        KelAudioDeviceInfoDestruct(&info);
    }
    KelStringDestruct(&idText);
    KelStringDestruct(&manufacturer);
    KelStringDestruct(&name);
}

// Runs once for each source and then once more with eol set, for the end of the list or an error.
// In that last call i holds no source, so eol has to be tested before i is touched; the signal
// wakes the thread that waits for the list.
void OnSourceInfo(pa_context *, const pa_source_info *i, int eol, void *userData) {
    if (eol != 0) {
        KelPlatformPulseSignal();
        return;
    }
    if (i->monitor_of_sink != PA_INVALID_INDEX) {
        return;  // the sound a speaker plays is no microphone
    }
    const bool echoCancelled = IsEchoCancelled(i->driver, i->proplist);
    // A scan passes its ListRequest. The refresh in OnChange passes null, and then only the cache
    // is updated.
    if (userData != nullptr) {
        AppendDevice(static_cast<ListRequest *>(userData), i->name, i->description, i->proplist, &i->volume,
                     echoCancelled);
    } else {
        Remember(KEL_AUDIO_PULSE_SOURCES, i->name, IsBuiltIn(i->proplist), echoCancelled, &i->volume);
    }
}

// The counterpart of OnSourceInfo for speakers, with the same last call and the same meaning of a
// null userData. Echo cancelling is a matter of sources, so it is false here.
void OnSinkInfo(pa_context *, const pa_sink_info *i, int eol, void *userData) {
    if (eol != 0) {
        KelPlatformPulseSignal();
        return;
    }
    if (userData != nullptr) {
        AppendDevice(static_cast<ListRequest *>(userData), i->name, i->description, i->proplist, &i->volume, false);
    } else {
        Remember(KEL_AUDIO_PULSE_SINKS, i->name, IsBuiltIn(i->proplist), false, &i->volume);
    }
}

// Lives on the stack of KelAudioPulseGetDefault_, which waits for the answer before it returns.
// The name is written to the caller's buffer, and found tells whether that happened.
struct DefaultRequest {
    KelAudioPulseKind kind;
    char *name;
    KelSizeT size;
    bool found;
};

void OnServerInfo(pa_context *, const pa_server_info *i, void *userData) {
    auto *r = static_cast<DefaultRequest *>(userData);
    const char *name = r->kind == KEL_AUDIO_PULSE_SOURCES ? i->default_source_name : i->default_sink_name;
    // Strictly less, to leave room for the terminating zero: a buffer of 128 takes up to 127
    // characters. A longer or absent name leaves found false and the buffer as it was.
    if (name != nullptr && strlen(name) < r->size) {
        strcpy(r->name, name);
        r->found = true;
    }
    // Signals in the failing case as well, since the caller waits for the answer whatever it
    // holds.
    KelPlatformPulseSignal();
}

// ---- change watch ----

struct Watch {
    // The caller's flag: OnChange raises it from 0 to 1 to ask for a new scan. Null while this
    // kind is not watched.
    std::atomic<KelInt32> *pending;
};
// Indexed by KelAudioPulseKind. The pointers are set and cleared under the loop's lock.
Watch watches[2];

// Sorts a server event into two cases. A change to a device of the watched kind only refreshes its
// cache entry. A device of that kind that comes or goes, or a change at the server itself, such as
// a new default device, raises the pending flag. The kind travels inside the userData pointer
// value, so nothing has to be kept alive for it.
void OnChange(void *userData, pa_subscription_event_type_t event, uint32_t index) {
    const auto kind = static_cast<KelAudioPulseKind>(reinterpret_cast<uintptr_t>(userData));
    const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const unsigned own = kind == KEL_AUDIO_PULSE_SOURCES ? PA_SUBSCRIPTION_EVENT_SOURCE : PA_SUBSCRIPTION_EVENT_SINK;
    if (facility == own && type == PA_SUBSCRIPTION_EVENT_CHANGE) {
        // A volume or property change: refresh the cache without waiting.
        pa_context *c = KelPlatformPulseContext();
        pa_operation *op = c == nullptr ? nullptr
                           : kind == KEL_AUDIO_PULSE_SOURCES
                               ? pa_context_get_source_info_by_index(c, index, OnSourceInfo, nullptr)
                               : pa_context_get_sink_info_by_index(c, index, OnSinkInfo, nullptr);
        if (op != nullptr) {
            // Gives up only this reference. The request goes on, and its answer reaches
            // OnSourceInfo or OnSinkInfo later; waiting for it here would block the loop that has
            // to deliver it.
            pa_operation_unref(op);
        }
        return;
    }
    if (facility == own || facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        KelInt32 expected = 0;
        if (watches[kind].pending != nullptr) {
            // Only 0 becomes 1, so several events before the next scan merge into one request, and
            // any other value the owner has put there is kept.
            watches[kind].pending->compare_exchange_strong(expected, 1);
        }
    }
}

// ---- streams ----

KelInt CaptureCategory() { return KelAudioCapturerGetLogCategory(); }

// Allocated at construction and kept across starts and stops. The stream and the silence exist
// only while the capturer runs.
struct CaptureData {
    pa_stream *stream;
    KelInt16 *silence;  // one packet of zeros, for holes in the record
    KelSizeT silenceBytes;
};

struct PlaybackData {
    pa_stream *stream;
};

// Wakes WaitReady, which then reads the new state itself.
void OnStreamState(pa_stream *, void *) { KelPlatformPulseSignal(); }

// Waits, lock held, until the stream is ready (true) or has failed.
bool WaitReady(pa_stream *s) {
    // The state is read again after every wake-up, because the same signal also announces the
    // results of lists and other requests.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        KelPlatformPulseWait();
    }
}

// Detaches the callbacks before disconnecting, so that neither the disconnect nor late data calls
// into a device that is being stopped. Needs the loop's lock. Sets the caller's pointer to null,
// which makes a second call harmless.
void DropStream(pa_stream **s) {
    if (*s != nullptr) {
        pa_stream_set_state_callback(*s, nullptr, nullptr);
        pa_stream_set_read_callback(*s, nullptr, nullptr);
        pa_stream_set_write_callback(*s, nullptr, nullptr);
        pa_stream_disconnect(*s);
        pa_stream_unref(*s);
        *s = nullptr;
    }
}

// Hands n bytes to the capturer in pieces of at most one packet, so the
// re-framing buffer never sees more than it was sized for.
void Deliver(KelAudioCapturer *c, const KelInt16 *samples, KelSizeT bytes, KelTime timeStamp) {
    // With packets of 960 bytes, 2400 bytes go out as 960, 960 and 480. The pieces share one time
    // stamp. If the capturer refuses a piece, the rest of the block is dropped.
    const KelSizeT chunk = c->bytesPerPacket;
    while (bytes > 0) {
        const KelSizeT n = bytes < chunk ? bytes : chunk;
        if (!KelAudioCapturerAddSamples(c, samples, static_cast<KelUint>(n / sizeof(KelInt16)), timeStamp)) {
            return;
        }
        if (samples != nullptr) {
            samples += n / sizeof(KelInt16);
        }
        bytes -= n;
    }
}

// Runs on the loop's thread whenever recorded data is waiting, and empties the stream's queue
// before it returns. Samples go through Deliver to the capturer.
void OnRecord(pa_stream *s, size_t, void *userData) {
    auto *c = static_cast<KelAudioCapturer *>(userData);
    auto *data = static_cast<CaptureData *>(c->platformData);
    pa_usec_t latency = 0;
    int negative = 0;
    // Without a usable latency the block is stamped with the current time.
    if (pa_stream_get_latency(s, &latency, &negative) < 0 || negative != 0) {
        latency = 0;
    }
    // The latency is in microseconds and the time stamp in nanoseconds: a latency of 20000 sets
    // the stamp back by 20,000,000, to about when the sound was recorded.
    const KelTime timeStamp = KelTimeGetCurrentWallTime() - static_cast<KelTime>(latency) * 1000;
    const void *bytes = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &n) == 0 && n > 0) {
        // During a start or stop the data is read and thrown away rather than left in the queue.
        if (c->startingOrStopping.load() == 0) {
            if (bytes != nullptr) {
                Deliver(c, static_cast<const KelInt16 *>(bytes), n & ~size_t{1}, timeStamp);
            } else {
                // A null pointer with a size is a hole in the recording. It is filled with as many
                // zeros, so later samples keep their place in time: with 960 bytes of silence at
                // hand, a hole of 2000 goes out as 960, 960 and 80.
                for (size_t left = n & ~size_t{1}; left > 0;) {
                    const size_t piece = left < data->silenceBytes ? left : data->silenceBytes;
                    Deliver(c, data->silence, piece, timeStamp);
                    left -= piece;
                }
            }
        }
        // Each successful peek, a hole included, has to be dropped, or the next peek would return
        // the same block again.
        pa_stream_drop(s);
    }
}

// Runs on the loop's thread when the server wants more sound, and fills the server's own buffers
// in rounds until less than one frame is wanted. In stereo a frame is 4 bytes, so a request for
// 3842 that fits in one round writes 3840 and leaves the last 2.
void OnPlayback(pa_stream *s, size_t wanted, void *userData) {
    auto *d = static_cast<KelAudioPlaybackDevice *>(userData);
    const size_t frameBytes = size_t{d->numberOfChannels} * sizeof(KelInt16);
    // At most the largest pull, in whole frames.
    const size_t most = kelAudioPlaybackMaxPull * sizeof(KelInt16) / frameBytes * frameBytes;
    while (wanted >= frameBytes) {
        size_t n = wanted < most ? wanted : most;
        void *buffer = nullptr;
        if (pa_stream_begin_write(s, &buffer, &n) < 0 || buffer == nullptr) {
            return;
        }
        // pa_stream_begin_write may change n, so it is limited to the largest pull and cut to
        // whole frames once more.
        n = (n < most ? n : most) / frameBytes * frameBytes;
        if (n == 0) {
            // A buffer obtained from pa_stream_begin_write has to be written or cancelled; this
            // one cannot hold a frame.
            pa_stream_cancel_write(s);
            return;
        }
        if (!KelAudioPlaybackDeviceGetSamples(d, static_cast<KelInt16 *>(buffer),
                                              static_cast<KelUint>(n / sizeof(KelInt16)))) {
            // Silence is written when the device has no samples, so the server still gets what it
            // asked for and the stream does not run dry.
            memset(buffer, 0, n);
        }
        pa_stream_write(s, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
        wanted -= n;
    }
}

// Sixteen-bit samples in the machine's own byte order, matching the KelInt16 buffers used on both
// sides.
pa_sample_spec Spec(KelUint rate, KelUint channels) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = rate;
    spec.channels = static_cast<uint8_t>(channels);
    return spec;
}

// Passes the server's verdict to the int that Move keeps on its stack, then wakes Move.
void OnSuccess(pa_context *, int success, void *userData) {
    *static_cast<int *>(userData) = success;
    KelPlatformPulseSignal();
}

// Moves a running stream to another device and waits for the answer.
bool Move(pa_stream *s, KelAudioPulseKind kind, const KelString *to) {
    // The caller holds the loop's lock. True needs both a finished operation and the server's
    // consent; on false the callers fall back to opening the stream anew.
    pa_context *c = KelPlatformPulseContext();
    if (c == nullptr || s == nullptr) {
        return false;
    }
    int success = 0;
    const char *name = KelStringGetCStr(to);
    pa_operation *op = kind == KEL_AUDIO_PULSE_SOURCES
                           ? pa_context_move_source_output_by_name(c, pa_stream_get_index(s), name, OnSuccess, &success)
                           : pa_context_move_sink_input_by_name(c, pa_stream_get_index(s), name, OnSuccess, &success);
    return KelPlatformPulseWaitOperation(op) && success != 0;
}

// A capability the back end answers the same for every device: value, known.
KelBool Answer(KelBool *out, KelBool value) {
    *out = value;
    return true;
}

}  // namespace

void KelAudioPulseSetNullBackEnd_(bool on) { nullBackEnd.store(on); }

// Connects before taking the lock, then sends the request and waits with it held. The request is
// on this stack, which is why the call cannot return before the answer is in. Fills the cache as a
// side effect, which later constructions rely on.
bool KelAudioPulseListDevices_(KelAudioPulseKind kind, KelAllocator *allocator, KelVector_KelAudioDeviceInfo *out) {
    if (!KelPlatformPulseConnect()) {
        return false;
    }
    KelPlatformPulseLocker lock;
    pa_context *c = KelPlatformPulseContext();
    if (c == nullptr) {
        return false;
    }
    ListRequest request = {kind, allocator, out};
    pa_operation *op = kind == KEL_AUDIO_PULSE_SOURCES ? pa_context_get_source_info_list(c, OnSourceInfo, &request)
                                                       : pa_context_get_sink_info_list(c, OnSinkInfo, &request);
    return KelPlatformPulseWaitOperation(op);
}

// Returns true only if the server answered with a name that fits in size, terminator included.
// Otherwise the buffer is not written.
bool KelAudioPulseGetDefault_(KelAudioPulseKind kind, char *name, KelSizeT size) {
    if (!KelPlatformPulseConnect()) {
        return false;
    }
    KelPlatformPulseLocker lock;
    pa_context *c = KelPlatformPulseContext();
    if (c == nullptr) {
        return false;
    }
    DefaultRequest request = {kind, name, size, false};
    return KelPlatformPulseWaitOperation(pa_context_get_server_info(c, OnServerInfo, &request)) && request.found;
}

bool KelAudioPulseWatch_(KelAudioPulseKind kind, std::atomic<KelInt32> *pending) {
    KelInt32 expected = 0;
    // Raises the flag at once, so the owner makes a first scan without waiting for an event.
    pending->compare_exchange_strong(expected, 1);
    {
        KelPlatformPulseLocker lock;
        // Stored before the listener is added, so the first event already finds the flag.
        watches[kind].pending = pending;
    }
    return KelPlatformPulseAddListener(OnChange, reinterpret_cast<void *>(static_cast<uintptr_t>(kind)));
}

void KelAudioPulseUnwatch_(KelAudioPulseKind kind, std::atomic<KelInt32> *) {
    // The reverse order of the watch: first no more events, then the pointer is cleared. The
    // caller's flag has to live until this returns.
    KelPlatformPulseRemoveListener(OnChange, reinterpret_cast<void *>(static_cast<uintptr_t>(kind)));
    KelPlatformPulseLocker lock;
    watches[kind].pending = nullptr;
}

// ---- microphones ----

KelBool KelAudioCapturerInitialize_(void) { return KelPlatformPulseAcquire(); }
void KelAudioCapturerUninitialize_(void) { KelPlatformPulseRelease(); }

// Takes its facts from the cache, so a device that no scan has seen counts as neither built in nor
// echo cancelling. The entry is read only if the lookup found it. A virtual capturer is not built
// in, whatever device stands behind it.
KelBool KelAudioCapturerConstruct_(KelAudioCapturer *c) {
    CacheEntry entry;
    const bool known = Lookup(KEL_AUDIO_PULSE_SOURCES, &c->physicalId, &entry);
    c->builtIn = !c->isVirtual && known && entry.builtIn;
    // The system's echo cancelling is the server's echo canceller: a source
    // it made always cancels (it cannot be switched from here), any other
    // source leaves echo to the application.
    c->voiceProcessing = known && entry.echoCancelled;
    c->propertyValues[KEL_AUDIO_DEVICE_PROPERTY_VOICE_PROCESSING] = c->voiceProcessing;
    auto *data = static_cast<CaptureData *>(KelAllocatorAllocate(c->allocator, sizeof(CaptureData)));
    if (data == nullptr) {
        return false;
    }
    *data = {nullptr, nullptr, 0};
    c->platformData = data;
    return true;
}

KelBool KelAudioCapturerConstructCopy_(KelAudioCapturer *c, const KelAudioCapturer *other) {
    // The copy gets stream data of its own and starts out stopped, even if the other is running.
    // The flags are then taken from the other, as the cache may have changed since that one was
    // made.
    if (!KelAudioCapturerConstruct_(c)) {
        return false;
    }
    c->voiceProcessing = other->voiceProcessing;
    c->builtIn = other->builtIn;
    return true;
}

KelBool KelAudioCapturerAssign_(KelAudioCapturer *, const KelAudioCapturer *) { return true; }

// Frees only the data block. The stream and the silence are released by KelAudioCapturerStop_,
// which has to run first.
void KelAudioCapturerDestruct_(KelAudioCapturer *c) {
    if (c->platformData != nullptr) {
        KelAllocatorDeallocate(c->allocator, c->platformData, sizeof(CaptureData));
        c->platformData = nullptr;
    }
}

// Prepares the silence, then opens the stream and waits until it is ready. After a failure neither
// stream nor silence is left, so the start can be tried again.
KelBool KelAudioCapturerStart_(KelAudioCapturer *c) {
    KelAudioDeviceBusy busy(&c->startingOrStopping);
    auto *data = static_cast<CaptureData *>(c->platformData);
    // The server converts to the packet format.
    c->actualSamplingRate = c->samplingRate;
    c->actualNumberOfChannels = c->numberOfChannels;
    if (data == nullptr) {
        return false;
    }
    if (nullBackEnd.load()) {
        return true;
    }
    data->silenceBytes = c->bytesPerPacket;
    // Allocated before the stream exists, because OnRecord may need it as soon as data flows.
    data->silence = static_cast<KelInt16 *>(KelAllocatorAllocate(c->allocator, data->silenceBytes));
    if (data->silence == nullptr) {
        return false;
    }
    memset(data->silence, 0, data->silenceBytes);
    bool ok = KelPlatformPulseConnect();
    if (ok) {
        KelPlatformPulseLocker lock;
        pa_context *context = KelPlatformPulseContext();
        const pa_sample_spec spec = Spec(c->samplingRate, c->numberOfChannels);
        data->stream = context != nullptr ? pa_stream_new(context, "Talvo capture", &spec, nullptr) : nullptr;
        ok = data->stream != nullptr;
        if (ok) {
            pa_buffer_attr attr;
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.tlength = static_cast<uint32_t>(-1);
            attr.prebuf = static_cast<uint32_t>(-1);
            attr.minreq = static_cast<uint32_t>(-1);
            // Asks for blocks of one packet, so sound arrives at about the rate at which packets
            // are due; the values of -1 leave the choice to the server.
            attr.fragsize = c->bytesPerPacket;
            // Both callbacks are set before the connect, so no change of state and no data goes
            // unnoticed.
            pa_stream_set_state_callback(data->stream, OnStreamState, nullptr);
            pa_stream_set_read_callback(data->stream, OnRecord, c);
            // The two timing flags keep the latency known on this side, which lets OnRecord ask
            // for it without a round trip.
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                              PA_STREAM_AUTO_TIMING_UPDATE);
            // The connect only sends the request; the server's acceptance or refusal shows in
            // WaitReady.
            ok = pa_stream_connect_record(data->stream, KelStringGetCStr(&c->physicalId), &attr, flags) == 0 &&
                 WaitReady(data->stream);
            if (!ok) {
                DropStream(&data->stream);
            }
        }
    }
    if (!ok) {
        KelAllocatorDeallocate(c->allocator, data->silence, data->silenceBytes);
        data->silence = nullptr;
    }
    KEL_LOG_INFO(CaptureCategory(), "Audio capturer %s (%s) started using %s audio unit", KelStringGetCStr(&c->name),
                 KelStringGetCStr(&c->id), "PulseAudio");
    return ok;
}

void KelAudioCapturerStop_(KelAudioCapturer *c) {
    KelAudioDeviceBusy busy(&c->startingOrStopping);
    auto *data = static_cast<CaptureData *>(c->platformData);
    if (data == nullptr || data->stream == nullptr) {
        return;
    }
    {
        KelPlatformPulseLocker lock;
        // The stream goes first, under the loop's lock. Once its callback is detached OnRecord can
        // no longer read the silence, which may then be freed.
        DropStream(&data->stream);
    }
    KelAllocatorDeallocate(c->allocator, data->silence, data->silenceBytes);
    data->silence = nullptr;
}

// Tries to move the running stream, which lets recording go on without a restart. If there is no
// stream or the server refuses, the virtual device is rebuilt on the new one instead.
KelBool KelAudioCapturerSwitchVirtualDevice_(KelAudioCapturer *v, KelAudioCapturer *r) {
    auto *data = static_cast<CaptureData *>(v->platformData);
    bool moved = false;
    if (data != nullptr && data->stream != nullptr) {
        // The device mutex is taken before the loop's lock. Both are released before the rebuild
        // below, which runs outside this block.
        KelMutexLocker device(&v->mutex);
        KelAudioDeviceBusy busy(&v->startingOrStopping);
        {
            KelPlatformPulseLocker lock;
            moved = Move(data->stream, KEL_AUDIO_PULSE_SOURCES, &r->physicalId);
        }
        if (moved) {
            return KelStringAssign(&v->physicalId, &r->physicalId) != nullptr &&
                   KelStringAssign(&v->physicalName, &r->physicalName) != nullptr;
        }
    }
    return KelAudioCapturerRebuildVirtual_(v, r);
}

KelBool KelAudioCapturerHasVoiceProcessing_(KelAudioCapturer *c, KelBool *out) {
    return Answer(out, c->voiceProcessing);
}
// The answer is known and is no, so the call succeeds; the setter below returns false because
// there is nothing it could switch.
KelBool KelAudioCapturerIsVoiceProcessingSettable_(KelAudioCapturer *, KelBool *out) { return Answer(out, false); }
KelBool KelAudioCapturerSetVoiceProcessing_(KelAudioCapturer *, KelBool) { return false; }
KelBool KelAudioCapturerGetVoiceProcessing_(KelAudioCapturer *c, KelBool *out) {
    return Answer(out, c->voiceProcessing);
}
KelBool KelAudioCapturerHasAutoGain_(KelAudioCapturer *, KelBool *out) { return Answer(out, false); }
KelBool KelAudioCapturerIsAutoGainSettable_(KelAudioCapturer *, KelBool *out) { return Answer(out, false); }
KelBool KelAudioCapturerSetAutoGain_(KelAudioCapturer *, KelBool) { return false; }
KelBool KelAudioCapturerGetAutoGain_(KelAudioCapturer *, KelBool *out) { return Answer(out, false); }
KelBool KelAudioCapturerChangeConfiguration_(KelAudioCapturer *, const KelMediaFormat *) { return false; }
KelBool KelAudioCapturerSetPacketInterval_(KelAudioCapturer *, KelUint) { return false; }

KelBool KelAudioCapturerHasMasterVolume_(KelAudioCapturer *, KelBool *out) { return Answer(out, true); }

// The volume can be set only for a device in the cache, since the setter needs its channel count
// from there. For an unknown device both the answer and the return value are false.
KelBool KelAudioCapturerIsMasterVolumeSettable_(KelAudioCapturer *c, KelBool *out) {
    CacheEntry entry;
    *out = Lookup(KEL_AUDIO_PULSE_SOURCES, &c->physicalId, &entry);
    return *out;
}

// Reads the cached value, not the server's. OnChange keeps it current while the microphones are
// watched.
KelBool KelAudioCapturerGetMasterVolume_(KelAudioCapturer *c, KelUint *percent) {
    CacheEntry entry;
    if (!Lookup(KEL_AUDIO_PULSE_SOURCES, &c->physicalId, &entry)) {
        return false;
    }
    *percent = entry.volume;
    return true;
}

namespace {

// Under the loop's lock.
bool SendSourceVolume(const char *name, const pa_cvolume *volume) {
    // No callback is passed, so true means the request was sent, not that the server has carried
    // it out.
    pa_context *context = KelPlatformPulseContext();
    pa_operation *op =
        context != nullptr ? pa_context_set_source_volume_by_name(context, name, volume, nullptr, nullptr) : nullptr;
    if (op == nullptr) {
        return false;
    }
    pa_operation_unref(op);
    return true;
}

}  // namespace

// Sets all channels to the same volume. With 33 percent the rounding gives 21627, which reads back
// as 33; truncated it would be 21626 and read back as 32.
KelBool KelAudioCapturerSetMasterVolume_(KelAudioCapturer *c, KelUint percent) {
    CacheEntry entry;
    if (!Lookup(KEL_AUDIO_PULSE_SOURCES, &c->physicalId, &entry) || entry.channels == 0) {
        return false;
    }
    pa_cvolume volume;
    // Rounded up, so the percent read back (truncated) is the one set.
    pa_cvolume_set(&volume, entry.channels,
                   static_cast<pa_volume_t>((KelUint64{percent} * PA_VOLUME_NORM + 99) / 100));
    // Cached before it is sent, so a read right after this call returns the new percent instead of
    // the old one.
    Remember(KEL_AUDIO_PULSE_SOURCES, entry.name, entry.builtIn, entry.echoCancelled, &volume);
    // The change is sent, not waited for, so it may come from the loop's own
    // thread (a microphone's packet callback), which holds the loop's lock
    // already and must not take it again.
    if (KelPlatformPulseInLoopThread()) {
        return SendSourceVolume(entry.name, &volume);
    }
    KelPlatformPulseLocker lock;
    return SendSourceVolume(entry.name, &volume);
}

// ---- speakers ----

KelBool KelAudioPlaybackDeviceInitialize_(void) { return KelPlatformPulseAcquire(); }
void KelAudioPlaybackDeviceUninitialize_(void) { KelPlatformPulseRelease(); }

// The lookup stands before entry.builtIn in the condition, so the entry is read only once it has
// been filled. Virtual devices skip the lookup.
KelBool KelAudioPlaybackDeviceConstruct_(KelAudioPlaybackDevice *d) {
    CacheEntry entry;
    d->builtIn = !d->isVirtual && Lookup(KEL_AUDIO_PULSE_SINKS, &d->physicalId, &entry) && entry.builtIn;
    auto *data = static_cast<PlaybackData *>(KelAllocatorAllocate(d->allocator, sizeof(PlaybackData)));
    if (data == nullptr) {
        return false;
    }
    data->stream = nullptr;
    d->platformData = data;
    return true;
}

// Expects a stopped device: only KelAudioPlaybackDeviceStop_ drops the stream, and its pointer is
// lost with this block.
void KelAudioPlaybackDeviceDestruct_(KelAudioPlaybackDevice *d) {
    if (d->platformData != nullptr) {
        KelAllocatorDeallocate(d->allocator, d->platformData, sizeof(PlaybackData));
        d->platformData = nullptr;
    }
}

KelBool KelAudioPlaybackDeviceStart_(KelAudioPlaybackDevice *d) {
    KelAudioDeviceBusy busy(&d->startingOrStopping);
    auto *data = static_cast<PlaybackData *>(d->platformData);
    // Set to the nominal rate, also with the null back end.
    d->measuredSampleRate.store(d->samplingRate);
    if (nullBackEnd.load()) {
        return true;
    }
    // Spec narrows the channel count to eight bits, so a larger count has to be refused before it:
    // 258 would turn into 2. OnPlayback writes 16-bit samples, so other sizes are refused too.
    if (data == nullptr || d->bitsPerSample != 16 || d->numberOfChannels > PA_CHANNELS_MAX ||
        !KelPlatformPulseConnect()) {
        return false;
    }
    KelPlatformPulseLocker lock;
    pa_context *context = KelPlatformPulseContext();
    const pa_sample_spec spec = Spec(d->samplingRate, d->numberOfChannels);
    data->stream = context != nullptr ? pa_stream_new(context, "Talvo playback", &spec, nullptr) : nullptr;
    if (data->stream == nullptr) {
        return false;
    }
    // About two 10 ms packets queued at the server.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // For 48000 Hz mono, 20000 microseconds are 960 samples or 1920 bytes.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_set_state_callback(data->stream, OnStreamState, nullptr);
    pa_stream_set_write_callback(data->stream, OnPlayback, d);
    const bool ok = pa_stream_connect_playback(data->stream, KelStringGetCStr(&d->physicalId), &attr,
                                               PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0 &&
                    WaitReady(data->stream);
    if (!ok) {
        DropStream(&data->stream);
    }
    return ok;
}

// Does nothing for a device without a stream, so it may be called twice or after a failed start.
void KelAudioPlaybackDeviceStop_(KelAudioPlaybackDevice *d) {
    KelAudioDeviceBusy busy(&d->startingOrStopping);
    auto *data = static_cast<PlaybackData *>(d->platformData);
    if (data != nullptr && data->stream != nullptr) {
        KelPlatformPulseLocker lock;
        DropStream(&data->stream);
    }
}

// Moves the stream if the server can, otherwise reopens it. The old id and name are copied first
// so that a failure can be undone.
KelBool KelAudioPlaybackDeviceSwitchVirtualDevice_(KelAudioPlaybackDevice *v, KelAudioPlaybackDevice *r) {
    auto *data = static_cast<PlaybackData *>(v->platformData);
    bool moved = false;
    if (data != nullptr && data->stream != nullptr) {
        KelAudioDeviceBusy busy(&v->startingOrStopping);
        KelPlatformPulseLocker lock;
        moved = Move(data->stream, KEL_AUDIO_PULSE_SINKS, &r->physicalId);
    }
    KelString oldId, oldName;
    if (KelStringConstructCopy(&oldId, &v->physicalId) == nullptr) {
        return false;
    }
    if (KelStringConstructCopy(&oldName, &v->physicalName) == nullptr) {
        KelStringDestruct(&oldId);
        return false;
    }
    // Assigned before the reopening below, because KelAudioPlaybackDeviceStart_ connects to
    // whatever physicalId names.
    bool ok = KelStringAssign(&v->physicalId, &r->physicalId) != nullptr &&
              KelStringAssign(&v->physicalName, &r->physicalName) != nullptr;
    if (ok && !moved) {
        // The server could not move the stream: open it again on the new device.
        KelAudioPlaybackDeviceStop_(v);
        ok = KelAudioPlaybackDeviceStart_(v);
    }
    // Puts the former id and name back, so after a failed switch v again names the device it had
    // before.
    if (!ok) {
        KelStringAssign(&v->physicalId, &oldId);
        KelStringAssign(&v->physicalName, &oldName);
    }
    KelStringDestruct(&oldName);
    KelStringDestruct(&oldId);
    return ok;
}

KelBool KelAudioPlaybackDeviceGetMode_(KelAudioPlaybackDevice *, KelAudioPlaybackMode *mode) {
    *mode = KEL_AUDIO_PLAYBACK_MODE_MIXED;
    return true;
}
