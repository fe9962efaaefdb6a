// A scripted V4L2 camera: an operation table that plays one or more capture
// nodes, the test oracle of the camera back end. Each node is a file in a
// temporary device directory (so directory scans and inotify see it) and a
// script: its formats, sizes and interval kinds, and the faults to inject
// (EBUSY on open or S_FMT, a failing STREAMON, ENODEV after some frames,
// short bytesused, padded rows). The table records every call by name,
// counts open descriptors and mapped buffers, and poisons a buffer while
// the driver owns it (queued), so a back end that reads it trips ASan.
#ifndef KEL_TESTING_KELTESTV4L2SCRIPT_H
#define KEL_TESTING_KELTESTV4L2SCRIPT_H

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/KelPlatformV4l2.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__. A
// compiler that offers both defines this macro twice, which is legal because the two definitions
// are identical.
#define KEL_V4L2_SCRIPT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KEL_V4L2_SCRIPT_ASAN 1
#endif
#ifdef KEL_V4L2_SCRIPT_ASAN
#include <sanitizer/asan_interface.h>
#define KEL_V4L2_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KEL_V4L2_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without ASan the arguments are still evaluated and cast to void, so a variable used only for
// poisoning raises no unused warning.
#define KEL_V4L2_POISON(p, n) ((void)(p), (void)(n))
#define KEL_V4L2_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace keltest {

// One size of a format and the interval entries ENUM_FRAMEINTERVALS gives.
struct ScriptSize {
    uint32_t width, height;
    // Handed out by index in this order. An empty list makes ENUM_FRAMEINTERVALS fail with EINVAL
    // at index 0.
    std::vector<v4l2_frmivalenum> intervals;
};
struct ScriptFormat {
    uint32_t pixel;
    // Reported as V4L2_FMT_FLAG_EMULATED, the mark of a format that is converted in software
    // instead of coming from the device.
    bool emulated;
    std::vector<ScriptSize> sizes;
};

// An interval is the time of one frame in seconds, not a rate: Discrete(1, 30) means 30 frames a
// second.
inline v4l2_frmivalenum Discrete(uint32_t numerator, uint32_t denominator) {
    v4l2_frmivalenum e{};
    e.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    e.discrete = {numerator, denominator};
    return e;
}
// From the fastest (min) to the slowest (max) interval.
inline v4l2_frmivalenum Range(uint32_t type, v4l2_fract min, v4l2_fract max) {
    // The caller's type tells stepwise from continuous; both use the stepwise member of the union.
    // The step is 1/1000 s in either case.
    v4l2_frmivalenum e{};
    e.type = type;
    e.stepwise.min = min;
    e.stepwise.max = max;
    e.stepwise.step = {1, 1000};
    return e;
}

// Settings and recorded state of one node. Add stores a copy, so changing the caller's own record
// afterwards has no effect; use Edit to change a node and Node to read it.
struct ScriptNode {
    std::string file;  // "video0"
    std::string card;
    std::string bus;
    uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<ScriptFormat> formats;
    // When set, QUERYCTRL reports a range of 0 to 3 for whatever control id is asked; when clear,
    // it fails with EINVAL. S_CTRL does not look at this flag.
    bool autoControls = false;
    // Faults.
    int openBusy = 0;       // opens refused with EBUSY
    // Counts down by one with each refusal: with 2, the first two S_FMT calls fail and the third
    // goes through.
    int setFormatBusy = 0;  // S_FMT refused with EBUSY
    bool failStreamOn = false;
    bool buffersBusy = false;  // REQBUFS refused with EBUSY (another program streams)
    // Counts down with each delivered frame. With 2, two DQBUF calls succeed, then Poll reports
    // POLLERR and DQBUF fails with ENODEV. 0 fails from the start; -1 never runs out.
    int framesBeforeLost = -1;  // DQBUF gives ENODEV after this many frames
    // Subtracted from sizeimage as an unsigned number, so it must not exceed the image size or
    // bytesused wraps to a huge value.
    uint32_t shortBy = 0;       // bytesused below the image size
    // Applied in S_FMT, so sizeimage grows with it. MJPEG has no row length and ignores it.
    uint32_t padding = 0;       // bytes added to each row
    // Frames: Pattern, or these bytes repeated (a flat picture, as 4 bytes Y U Y V of YUYV).
    std::vector<uint8_t> fill;
    // Or a painter of each frame (YUYV bytes, the row stride, the size, the
    // frame's number), in place of both.
    std::function<void(uint8_t *, uint32_t, uint32_t, uint32_t, int)> paint;
    // State the tests read.
    v4l2_pix_format format{};
    // The time per frame that S_PARM last asked for, stored as given and not checked against the
    // scripted intervals.
    v4l2_fract rate{};
    // Control ids in the order S_CTRL set them; the values are not kept.
    std::vector<int> controlsSet;
};

// The operations are static functions that find their script through the context pointer and take
// mutex_ themselves; the private helpers expect it to be held already. Buffers, queue, streaming
// descriptor and frame credit belong to the script and not to a node, so only one node can stream
// at a time.
class V4l2Script {
  public:
    explicit V4l2Script(bool library) {
        // mkdtemp writes the chosen name into this array, so it must be a writable local and not a
        // string literal.
        char pattern[] = "/tmp/kel_v4l2_XXXXXX";
        directory_ = mkdtemp(pattern);
        ops_ = {library ? "libv4l2 (scripted)" : "V4L2 (scripted)", library, Open, Close, Ioctl, Mmap, Munmap, Poll,
                this};
    }
    ~V4l2Script() {
        // The files must go before the directory, because rmdir refuses one that is not empty.
        // Files of nodes taken out by Remove are already gone.
        for (auto &n : nodes_) {
            unlink((directory_ + "/" + n.file).c_str());
        }
        for (auto &b : blocks_) {
            // A buffer that was still queued is poisoned here; lifting that first hands clean
            // memory back to the heap.
            KEL_V4L2_UNPOISON(b.data, b.length);
            free(b.data);
        }
        rmdir(directory_.c_str());
    }
    // A copy would hold an ops_ whose context still points at the source object, and both
    // destructors would free the same blocks.
    V4l2Script(const V4l2Script &) = delete;
    V4l2Script &operator=(const V4l2Script &) = delete;

    const KelPlatformV4l2Ops *Ops() const { return &ops_; }
    const std::string &Directory() const { return directory_; }

    // Adds a node (its file appears in the directory).
    void Add(const ScriptNode &node) {
        {
            // The node is listed before its file exists, so a back end woken by inotify can open
            // it at once. The lock is dropped before the file is made.
            std::lock_guard<std::mutex> lock(mutex_);
            nodes_.push_back(node);
        }
        const int fd = open((directory_ + "/" + node.file).c_str(), O_CREAT | O_WRONLY, 0600);
        close(fd);
    }
    void Remove(const std::string &file) {
        {
            // The entry goes before the file, so whoever sees the deletion finds open failing with
            // ENOENT. Descriptors already open stay in fds_ and their ioctls fail with ENODEV, as
            // after an unplug.
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
                if (it->file == file) {
                    nodes_.erase(it);
                    break;
                }
            }
        }
        unlink((directory_ + "/" + file).c_str());
    }
    // Returns a copy taken under the lock, so a test can read it while the back end runs. The file
    // must name a node that is present, since the result of Find is dereferenced.
    ScriptNode Node(const std::string &file) {
        std::lock_guard<std::mutex> lock(mutex_);
        return *Find(file);
    }
    // Runs f on the live node with the lock held. The mutex is not recursive, so f must not call
    // the script's public methods that lock; the node must exist.
    template <typename F>
    void Edit(const std::string &file, F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(*Find(file));
    }
    // Frames the camera will fill, one per DQBUF.
    void Produce(int frames) { pending_.fetch_add(frames); }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // Descriptors opened and not yet closed, including those whose node was removed. Zero at the
    // end of a test shows that nothing leaked.
    int OpenDescriptors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(fds_.size());
    }
    int MappedBuffers() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto &b : blocks_) n += b.mapped ? 1 : 0;
        return n;
    }
    // The buffers of the last successful REQBUFS, mapped or not; 0 after a REQBUFS with count 0.
    int AllocatedBuffers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(buffers_.size());
    }
    // The byte a filled buffer holds at (row, column) of frame n.
    static uint8_t Pattern(int frame, uint32_t row, uint32_t column) {
        // The sum wraps at 256: frame 1, row 2, column 5 gives 7 + 6 + 5 = 18, and frame 40 at the
        // origin gives 280 - 256 = 24. Column counts bytes, not pixels.
        return static_cast<uint8_t>(frame * 7 + row * 3 + column);
    }

  private:
    // Memory behind one buffer. It outlives the REQBUFS that made it and is freed only by the
    // destructor, so two blocks never share an address and Munmap can look one up by pointer.
    struct Block {
        uint8_t *data;
        size_t length;
        bool mapped;
    };
    struct Buffer {
        // An index and not a pointer, because blocks_ may move its elements as it grows.
        size_t block;
        bool queued;
        v4l2_buffer last{};
    };

    // The pointer leads into nodes_, so it holds only while the lock is held: Add and Remove can
    // move the elements.
    ScriptNode *Find(const std::string &file) {
        for (auto &n : nodes_)
            if (n.file == file) return &n;
        return nullptr;
    }
    // Null has two causes, an unknown descriptor or a node that was removed; Ioctl tells them
    // apart for errno.
    ScriptNode *NodeOf(int fd) {
        auto it = fds_.find(fd);
        return it == fds_.end() ? nullptr : Find(it->second);
    }
    static V4l2Script *Self(void *context) { return static_cast<V4l2Script *>(context); }
    void Record(const char *call) { calls_.push_back(call); }

    static int Open(void *context, const char *path, int) {
        V4l2Script *s = Self(context);
        std::lock_guard<std::mutex> lock(s->mutex_);
        std::string p(path);
        // If there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
        // name.
        const std::string file = p.substr(p.rfind('/') + 1);
        ScriptNode *n = s->Find(file);
        // rfind with position 0 can match only at the start, so this tests that the path begins
        // with the script's directory.
        if (n == nullptr || p.rfind(s->directory_, 0) != 0) {
            errno = ENOENT;
            return -1;
        }
        s->Record("open");
        if (n->openBusy > 0) {
            --n->openBusy;
            errno = EBUSY;
            return -1;
        }
        // Numbers count up from 1000 and are never reused, so a descriptor used after its close
        // gives EBADF instead of reaching a later open.
        const int fd = s->nextFd_++;
        s->fds_[fd] = file;
        return fd;
    }
    static int Close(void *context, int fd) {
        V4l2Script *s = Self(context);
        std::lock_guard<std::mutex> lock(s->mutex_);
        s->Record("close");
        // Closing the streaming descriptor ends the stream but leaves the buffers allocated and
        // queued; they go with the next REQBUFS.
        if (s->streamingFd_ == fd) {
            s->streamingFd_ = -1;
        }
        return s->fds_.erase(fd) == 1 ? 0 : (errno = EBADF, -1);
    }
    static void *Mmap(void *context, void *, size_t length, int, int, int, off_t offset) {
        V4l2Script *s = Self(context);
        std::lock_guard<std::mutex> lock(s->mutex_);
        s->Record("mmap");
        // Undoes the offset QUERYBUF gave out: buffer 2 got 8192, and 8192 / 4096 is 2 again. The
        // offset is only a token, so buffers larger than 4096 bytes do not overlap.
        const size_t index = static_cast<size_t>(offset) / 4096;
        if (index >= s->buffers_.size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        Block &b = s->blocks_[s->buffers_[index].block];
        // The caller gets the block itself, not a copy, so the poison set by QBUF covers the very
        // bytes it would read.
        b.mapped = true;
        (void)length;
        return b.data;
    }
    static int Munmap(void *context, void *address, size_t) {
        V4l2Script *s = Self(context);
        std::lock_guard<std::mutex> lock(s->mutex_);
        s->Record("munmap");
        for (auto &b : s->blocks_) {
            if (b.data == address) {
                b.mapped = false;
                return 0;
            }
        }
        errno = EINVAL;
        return -1;
    }
    static int Poll(void *context, struct pollfd *fds, nfds_t, int) {
        V4l2Script *s = Self(context);
        {
            std::lock_guard<std::mutex> lock(s->mutex_);
            ScriptNode *n = s->NodeOf(fds[0].fd);
            // A removed node and a used-up frame count look alike here: the caller gets POLLERR
            // and learns the reason from the next ioctl.
            if (n == nullptr || n->framesBeforeLost == 0) {
                fds[0].revents = POLLERR;
                return 1;
            }
            // A frame needs both credit from Produce and a queued buffer to land in; with either
            // missing, the poll times out.
            if (s->pending_.load() > 0 && s->Queued() > 0) {
                fds[0].revents = POLLIN;
                return 1;
            }
        }
        // Sleeps with the lock released so other calls can get in, and for 1 ms whatever timeout
        // was asked. The caller's loop therefore neither spins nor waits long for new frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fds[0].revents = 0;
        return 0;
    }
    size_t Queued() {
        size_t n = 0;
        for (auto &b : buffers_) n += b.queued ? 1 : 0;
        return n;
    }

    static int Ioctl(void *context, int fd, unsigned long request, void *argument) {
        V4l2Script *s = Self(context);
        std::lock_guard<std::mutex> lock(s->mutex_);
        ScriptNode *n = s->NodeOf(fd);
        if (n == nullptr) {
            // A descriptor still in fds_ whose node is gone reports ENODEV; one never opened or
            // already closed reports EBADF.
            errno = s->fds_.count(fd) ? ENODEV : EBADF;
            return -1;
        }
        return s->Handle(n, fd, request, argument);
    }

    int Fail(int error) {
        errno = error;
        return -1;
    }

    const ScriptSize *SizeOf(ScriptNode *n, uint32_t pixel, uint32_t width, uint32_t height) {
        for (auto &f : n->formats)
            if (f.pixel == pixel)
                for (auto &z : f.sizes)
                    if (z.width == width && z.height == height) return &z;
        return nullptr;
    }

    static uint32_t BytesPerPixelRow(uint32_t pixel, uint32_t width) {
        switch (pixel) {
            case V4L2_PIX_FMT_YUYV:
            case V4L2_PIX_FMT_UYVY:
                return width * 2;
            case V4L2_PIX_FMT_ABGR32:
            case V4L2_PIX_FMT_XBGR32:
                return width * 4;
            case V4L2_PIX_FMT_MJPEG:
                // Compressed pictures have no fixed row length; S_FMT and DQBUF both treat 0 as
                // that case.
                return 0;
            default:
                return width;  // planar 4:2:0: the luma row
        }
    }

    int Handle(ScriptNode *n, int fd, unsigned long request, void *argument) {
        switch (request) {
            case VIDIOC_QUERYCAP: {
                Record("QUERYCAP");
                auto *cap = static_cast<v4l2_capability *>(argument);
                memset(cap, 0, sizeof *cap);
                // Copying at most size - 1 bytes into zeroed memory keeps the terminator when the
                // name is too long.
                strncpy(reinterpret_cast<char *>(cap->card), n->card.c_str(), sizeof cap->card - 1);
                strncpy(reinterpret_cast<char *>(cap->bus_info), n->bus.c_str(), sizeof cap->bus_info - 1);
                // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in and
                // describes this node.
                cap->capabilities = n->deviceCaps | V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = n->deviceCaps;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto *d = static_cast<v4l2_fmtdesc *>(argument);
                // EINVAL past the last index is how V4L2 enumerations end, so callers count up
                // until they see it.
                if (d->index >= n->formats.size()) return Fail(EINVAL);
                d->pixelformat = n->formats[d->index].pixel;
                d->flags = n->formats[d->index].emulated ? V4L2_FMT_FLAG_EMULATED : 0;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto *z = static_cast<v4l2_frmsizeenum *>(argument);
                for (auto &f : n->formats) {
                    if (f.pixel != z->pixel_format) continue;
                    if (z->index >= f.sizes.size()) return Fail(EINVAL);
                    z->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    z->discrete = {f.sizes[z->index].width, f.sizes[z->index].height};
                    return 0;
                }
                return Fail(EINVAL);
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto *e = static_cast<v4l2_frmivalenum *>(argument);
                const ScriptSize *z = SizeOf(n, e->pixel_format, e->width, e->height);
                if (z == nullptr || e->index >= z->intervals.size()) return Fail(EINVAL);
                // The assignment replaces the whole structure, the caller's index included, so the
                // index is saved and put back.
                const uint32_t index = e->index;
                *e = z->intervals[index];
                e->index = index;
                return 0;
            }
            case VIDIOC_QUERYCTRL: {
                auto *q = static_cast<v4l2_queryctrl *>(argument);
                if (!n->autoControls) return Fail(EINVAL);
                q->minimum = 0;
                q->maximum = 3;
                q->flags = 0;
                return 0;
            }
            case VIDIOC_S_CTRL: {
                auto *c = static_cast<v4l2_control *>(argument);
                n->controlsSet.push_back(static_cast<int>(c->id));
                return 0;
            }
            case VIDIOC_S_FMT: {
                Record("S_FMT");
                if (n->setFormatBusy > 0) {
                    --n->setFormatBusy;
                    return Fail(EBUSY);
                }
                auto *f = static_cast<v4l2_format *>(argument);
                v4l2_pix_format &p = f->fmt.pix;
                // Size and pixel format are taken as asked, without a look at the scripted list.
                // YUYV at 640x480 with padding 16 gives a row of 1280 + 16 = 1296 and an image of
                // 622080 bytes; YUV420 without padding gives 640 * 480 * 3 / 2 = 460800. The
                // results go back through the caller's structure.
                const uint32_t row = BytesPerPixelRow(p.pixelformat, p.width);
                p.bytesperline = row == 0 ? 0 : row + n->padding;
                p.sizeimage = p.pixelformat == V4L2_PIX_FMT_MJPEG ? p.width * p.height
                              : (p.pixelformat == V4L2_PIX_FMT_YUV420 || p.pixelformat == V4L2_PIX_FMT_NV12)
                                  ? p.bytesperline * p.height * 3 / 2
                                  : p.bytesperline * p.height;
                n->format = p;
                return 0;
            }
            case VIDIOC_S_PARM: {
                Record("S_PARM");
                n->rate = static_cast<v4l2_streamparm *>(argument)->parm.capture.timeperframe;
                return 0;
            }
            case VIDIOC_CROPCAP: {
                auto *c = static_cast<v4l2_cropcap *>(argument);
                c->pixelaspect = {1, 1};
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto *r = static_cast<v4l2_requestbuffers *>(argument);
                Record(r->count == 0 ? "REQBUFS 0" : "REQBUFS");
                // Only a request for buffers is refused; count 0 still frees them, so cleanup
                // works while the node is busy.
                if (r->count != 0 && n->buffersBusy) return Fail(EBUSY);
                // Buffers cannot be replaced while one is mapped, so the back end must unmap them
                // all first, also before a REQBUFS 0.
                for (auto &b : buffers_) {
                    if (blocks_[b.block].mapped) return Fail(EBUSY);
                }
                buffers_.clear();
                queue_.clear();
                for (uint32_t i = 0; i < r->count; ++i) {
                    // The length comes from the last S_FMT on this node, so the format must be set
                    // before buffers are requested.
                    const size_t length = n->format.sizeimage;
                    blocks_.push_back({static_cast<uint8_t *>(malloc(length)), length, false});
                    buffers_.push_back({blocks_.size() - 1, false, {}});
                }
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                Record("QUERYBUF");
                auto *b = static_cast<v4l2_buffer *>(argument);
                if (b->index >= buffers_.size()) return Fail(EINVAL);
                b->length = static_cast<uint32_t>(blocks_[buffers_[b->index].block].length);
                b->m.offset = b->index * 4096;
                return 0;
            }
            case VIDIOC_QBUF: {
                Record("QBUF");
                auto *b = static_cast<v4l2_buffer *>(argument);
                // Queueing a buffer the driver already owns is refused, which keeps each index in
                // queue_ at most once.
                if (b->index >= buffers_.size() || buffers_[b->index].queued) return Fail(EINVAL);
                buffers_[b->index].queued = true;
                queue_.push_back(b->index);
                Block &block = blocks_[buffers_[b->index].block];
                KEL_V4L2_POISON(block.data, block.length);
                return 0;
            }
            case VIDIOC_STREAMON:
                Record("STREAMON");
                if (n->failStreamOn) return Fail(EIO);
                streamingFd_ = fd;
                return 0;
            case VIDIOC_STREAMOFF:
                Record("STREAMOFF");
                streamingFd_ = -1;
                // All buffers return to the caller unfilled and may be queued again. Their poison
                // stays until a later DQBUF or the destructor lifts it.
                for (auto &b : buffers_) b.queued = false;
                queue_.clear();
                return 0;
            case VIDIOC_DQBUF: {
                // Checked before the queue, so a lost camera reports ENODEV even when no frame is
                // due.
                if (n->framesBeforeLost == 0) return Fail(ENODEV);
                // Never blocks: without a stream on this descriptor, a queued buffer or frame
                // credit, the caller gets EAGAIN and should poll.
                if (streamingFd_ != fd || queue_.empty() || pending_.load() <= 0) return Fail(EAGAIN);
                pending_.fetch_sub(1);
                if (n->framesBeforeLost > 0) --n->framesBeforeLost;
                const uint32_t index = queue_.front();
                queue_.pop_front();
                Buffer &buf = buffers_[index];
                buf.queued = false;
                Block &block = blocks_[buf.block];
                // Must come before the picture is written, or the script's own writes would trip
                // ASan.
                KEL_V4L2_UNPOISON(block.data, block.length);
                const int frame = produced_++;
                // MJPEG has a row length of 0, and the pattern divides by the stride, so the width
                // stands in.
                const uint32_t stride = n->format.bytesperline == 0 ? n->format.width : n->format.bytesperline;
                if (n->paint) {
                    n->paint(block.data, stride, n->format.width, n->format.height, frame);
                }
                // With a painter the condition is false at once and the loop does not run.
                // Otherwise every byte is filled, row padding included, and fill repeats across
                // row ends without restarting.
                for (size_t i = 0; i < block.length && !n->paint; ++i) {
                    block.data[i] = !n->fill.empty() ? n->fill[i % n->fill.size()]
                                                     : Pattern(frame, static_cast<uint32_t>(i / stride),
                                                               static_cast<uint32_t>(i % stride));
                }
                auto *b = static_cast<v4l2_buffer *>(argument);
                b->index = index;
                b->bytesused = n->format.sizeimage - n->shortBy;
                b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                // Times start at 1 s and step by 33333 us whatever rate S_PARM set: frame 0 is
                // 1.000000 s, frame 31 is 2033323 us, split into 2 s and 33323 us.
                const int64_t us = 1000000 + static_cast<int64_t>(frame) * 33333;
                b->timestamp.tv_sec = us / 1000000;
                b->timestamp.tv_usec = us % 1000000;
                b->sequence = static_cast<uint32_t>(frame);
                return 0;
            }
            default:
                return Fail(ENOTTY);
        }
    }

    // Guards all the state below that changes after construction, except pending_.
    std::mutex mutex_;
    std::string directory_;
    KelPlatformV4l2Ops ops_;
    std::vector<ScriptNode> nodes_;
    std::map<int, std::string> fds_;
    int nextFd_ = 1000;
    int streamingFd_ = -1;
    // Only grows while the script lives; buffers_ refers to it by index.
    std::vector<Block> blocks_;
    std::vector<Buffer> buffers_;
    // Indices of queued buffers, oldest first; DQBUF fills them in that order.
    std::deque<uint32_t> queue_;
    // Atomic because Produce adds to it without the lock. Only DQBUF subtracts, under the lock and
    // after checking for more than 0, so it cannot go negative that way.
    std::atomic<int> pending_{0};
    // Numbers frames across streams and nodes and is not reset by STREAMOFF, so pattern, timestamp
    // and sequence carry on after a restart.
    int produced_ = 0;
    // Enumerations, control calls, CROPCAP, DQBUF and Poll add nothing here, so the list does not
    // depend on how often the back end polls. Calls refused by a scripted fault are listed too.
    std::vector<std::string> calls_;
};

}  // namespace keltest

#endif
