// kel_h264_encode: encodes raw I420 pictures with the core's H.264 encoder,
// for benchmarks and checks by hand.
//
//   kel_h264_encode -s WxH [-l layers] [-t threads] [-q qp | -R kbps [-w a,b,c] [-g]] [-c]
//                   [-b sliceBytes] [-n pictures] [-r recon] [-T tmode] [-i3] [-o C,B,S] [-I idrPicId]
//                   [-Q qp] [-d] [-N] [-F] [-Z] [-P bits] in.yuv out.264
//
// -l spatial layers (1 to 3, each twice the size of the one below; the input
// is the top layer's), -t slice threads, -q QP (fixed), -R total bit rate in
// kbit/s under rate control (the QP of -q is then the first picture's) with
// -w the layers' weights (bottom first, 1,1,1 by default), -g lets graceful
// degradation drop input pictures (off by default, so that every input
// picture is coded), -c CABAC (CAVLC otherwise), -b the largest slice in
// bytes, -n at most this many pictures.
// With -r, each SQ layer's reconstruction goes to recon.<layer>.yuv (raw I420
// of the layer's size). -T: the temporal mode; 0 and 1 code every picture as a
// reference of temporal layer 0, 2 to 4 thin the stream into 3 or 4 temporal
// layers (the scalability information says how many). -i3: slices after a thread's first row carry
// disable_deblocking_filter_idc 3 (the picture's slice edges are filtered
// after all slices) in scalable-extension slices; AVC slices, which cannot
// carry it, leave the slice edges unfiltered (idc 2).
// -o: the operating mode of complexity C, bit-rate level B and scalability
// level S (each 0 to 2) decides the layers, temporal mode, entropy coders,
// search settings and disable_deblocking_filter_idc 3 (so -l, -T, -c and -i3
// are not used); the QP stays -q's (or follows -R), and the scalability information
// and codec version SEI units follow the parameter sets. -I: the first IDR
// picture's idr_pic_id (0 to 8191, 0 by default; the encoder alone would draw
// it at random). -Q: a quality layer (quality_id 1) over the top spatial
// layer, coded at this QP (its first QP under -R); it is an SQ layer of its
// own, one above the top spatial layer's base, and so is its reconstruction.
// -d: the slice threads keep their starting macroblock ranges (without it
// the ranges follow the threads' measured times, so runs with more than one
// thread differ); with -d two runs over the same input write the same bytes.
// -N: the temporal denoiser off (it is on by default, as the camera's encoder
// runs it; its background detection still runs).
// -F: the loop filter's offsets by QP off (on by default: slices in the
// middle of the QP range ask for a stronger filter, a smoother picture at
// some cost in PSNR); with it off the slices carry offsets of 0, as
// libopenh264's do, for comparisons like for like.
// -Z: coefficient elimination on in every temporal layer of every spatial
// layer (off by default, and with -o as the operating mode sets it): blocks
// of costly unit levels in inter macroblocks are dropped, fewer bits for
// coded noise.
// -P: the packet overhead in bits the rate control counts for each slice, as
// a sender's packets add it (0 by default: a file has no packets, so -R is
// the rate of the file; with several threads every layer picture has at
// least one slice per thread, and the encoder's own 416 bits per slice would
// take a tenth of 800 kbit/s at 640x360 with eight threads, and a quarter of
// a small bottom layer's share).
// Writes the Annex B stream (parameter sets first, an SVC prefix NAL unit
// before each base-layer slice of a layered stream) and
// prints pictures, bytes, kbit/s at 30 pictures per second and pictures per
// second. Exit status 0, 1 when a picture failed, 2 for a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/Common/KelYuv420.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kel_h264_encode -s WxH [-l layers] [-t threads] [-q qp | -R kbps [-w a,b,c] [-g]] [-c] "
                 "[-b sliceBytes] [-n pictures] [-r recon] [-T tmode] [-m method] [-i3] [-o C,B,S] [-I idrPicId] [-Q qp] "
                 "[-d] [-N] [-F] [-Z] [-P bits] in.yuv out.264\n"
                 "  -m: motion search 0 full, 1 diamond, 2 hierarchical pre-search in the base layer (default)\n"
                 "  -Q: a quality layer over the top spatial layer at this QP\n"
                 "  -Z: coefficient elimination on in every layer\n"
                 "  -P: packet overhead in bits per slice counted by the rate control (0 by default)\n");
    return 2;
}

// Slices arrive per thread and per layer; after the picture they are
// written layer by layer, each thread's in turn (macroblock order).
struct Sink {
    KelH264Encoder *enc = nullptr;
    KelUint32 maxBytes = 1u << 20;
    // One buffer for each slice thread of the configuration alone: each is
    // a slice's largest size, and the other 31 of them were mapped and
    // unmapped for nothing.
    KelUint32 threads = 0;
    KelDataBuffer perThread[kelH264EncMaxThreads];
    std::vector<std::vector<KelUint8>> pending[kelH264EncMaxSQLyrs][kelH264EncMaxThreads];  // slices
    std::mutex mutex;
};

KelDataBuffer *GetBuffer(KelUint32 t, KelUint32 *maxBytes, void *user) {
    auto *s = static_cast<Sink *>(user);
    *maxBytes = s->maxBytes;
    return t < s->threads ? &s->perThread[t] : nullptr;
}

void Process(KelUint32 t, KelDataBuffer *b, void *user) {
    auto *s = static_cast<Sink *>(user);
    s->pending[KelH264EncoderCurrentSliceGetSQLyr(s->enc, t)][t].emplace_back(b->start,
                                                                            b->start + KelDataBufferGetLength(b));
}

// Reads the next w x h I420 picture into img (false at the end of the file).
// A plane whose rows lie back to back (a pitch equal to its width: widths of
// whole 64-sample units, as the usual sizes are) is read straight into the
// image; the others go through `frame` and a copy. The run's time is the
// whole process's, and a picture copied once more is some 0.2 instructions
// a sample and a picture's worth of memory traffic.
bool ReadPicture(FILE *in, KelYuv420Image *img, KelUint32 w, KelUint32 h, std::vector<KelUint8> *frame) {
    if (!KelYuv420ImageMakeExclusiveWithoutMemCpy(img)) return false;
    KelUint8 *const start[3] = {KelYuv420ImageGetStartPixelY(img), KelYuv420ImageGetStartPixelU(img),
                                KelYuv420ImageGetStartPixelV(img)};
    const KelInt32 pitch[3] = {KelYuv420ImageGetPitchY(img), KelYuv420ImageGetPitchU(img),
                               KelYuv420ImageGetPitchV(img)};
    bool direct = true;
    for (KelUint32 c = 0; c < 3; ++c) direct = direct && pitch[c] == static_cast<KelInt32>(c ? w / 2 : w);
    if (!direct) {
        frame->resize(static_cast<size_t>(w) * h * 3 / 2);
        return std::fread(frame->data(), 1, frame->size(), in) == frame->size() &&
               KelYuv420ImageCopyFromI420(img, frame->data(), w, h);
    }
    for (KelUint32 c = 0; c < 3; ++c) {
        const size_t bytes = c ? static_cast<size_t>(w / 2) * (h / 2) : static_cast<size_t>(w) * h;
        if (std::fread(start[c], 1, bytes, in) != bytes) return false;
    }
    return true;
}

void WriteBuffer(FILE *f, const KelDataBuffer &b, size_t *bytes) {
    std::fwrite(b.start, 1, b.length, f);
    *bytes += b.length;
}

}  // namespace

int main(int argc, char **argv) {
    KelUint32 w = 0, h = 0, layers = 1, threads = 1, qp = 28, pictures = ~0u, sliceBytes = 1u << 20, tMode = 0;
    KelUint32 kbps = 0, idrPicId = 0, overheadBits = 0, weights[kelH264EncMaxSLyrs] = {1, 1, 1};
    int meMethod = -1, qualityQp = -1;
    bool cabac = false, idc3 = false, gd = false, useMode = false, held = false, noTFilter = false,
         noDblkOffset = false, zeroing = false;
    KelOperatingMode mode{1, 1, 1};
    const char *reconPath = nullptr;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "-s") && more) {
            if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2) return Usage();
        } else if (!std::strcmp(argv[i], "-l") && more) {
            layers = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-t") && more) {
            threads = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-q") && more) {
            qp = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-R") && more) {
            kbps = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-w") && more) {
            if (std::sscanf(argv[++i], "%u,%u,%u", &weights[0], &weights[1], &weights[2]) < 1) return Usage();
        } else if (!std::strcmp(argv[i], "-b") && more) {
            sliceBytes = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-n") && more) {
            pictures = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-r") && more) {
            reconPath = argv[++i];
        } else if (!std::strcmp(argv[i], "-m") && more) {
            meMethod = std::atoi(argv[++i]);
            if (meMethod < 0 || meMethod > 2) return Usage();
        } else if (!std::strcmp(argv[i], "-I") && more) {
            idrPicId = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-Q") && more) {
            qualityQp = std::atoi(argv[++i]);
            if (qualityQp < 0 || qualityQp > 51) return Usage();
        } else if (!std::strcmp(argv[i], "-P") && more) {
            overheadBits = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-T") && more) {
            tMode = static_cast<KelUint32>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-i3")) {
            idc3 = true;
        } else if (!std::strcmp(argv[i], "-d")) {
            held = true;
        } else if (!std::strcmp(argv[i], "-N")) {
            noTFilter = true;
        } else if (!std::strcmp(argv[i], "-F")) {
            noDblkOffset = true;
        } else if (!std::strcmp(argv[i], "-Z")) {
            zeroing = true;
        } else if (!std::strcmp(argv[i], "-g")) {
            gd = true;
        } else if (!std::strcmp(argv[i], "-c")) {
            cabac = true;
        } else if (!std::strcmp(argv[i], "-o") && more) {
            if (std::sscanf(argv[++i], "%u,%u,%u", &mode.complexity, &mode.bitrate, &mode.scalability) != 3)
                return Usage();
            useMode = true;
        } else if (argv[i][0] != '-') {
            paths.push_back(argv[i]);
        } else {
            return Usage();
        }
    }
    if (paths.size() != 2 || w < 16 || h < 16 || (w | h) & 1 || layers < 1 || layers > kelH264EncMaxSLyrs ||
        threads < 1 || threads > kelH264EncMaxThreads || qp > 51 || sliceBytes < 64 || tMode > 4 || idrPicId > 8191)
        return Usage();
    FILE *in = std::fopen(paths[0], "rb");
    FILE *out = std::fopen(paths[1], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "kel_h264_encode: cannot open %s\n", in ? paths[1] : paths[0]);
        return 2;
    }
    // The stream leaves in a few large writes rather than one a page: each
    // write also updates the file's times and takes its locks. The buffer
    // is static, so that it outlives the stream on every way out; a larger
    // one would save few writes more and fault in a page for each 4 KB of
    // stream.
    static char outBuffer[64u << 10];
    std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
    if (!KelH264EncoderInitialize()) return 2;
    KelAllocator heap;
    KelMallocAllocatorConstruct(&heap);
    KelH264EncCfg cfg;
    KelH264EncCfgConstruct(&cfg, threads, w, h);
    KelH264EncCfgSetAnnexB(&cfg, true);
    KelH264EncCfgSetAvcFilterIdc3(&cfg, idc3);
    KelH264EncCfgSetGdOn(&cfg, gd);
    // With a rate, each layer's controller takes its weight's share of it.
    KelH264EncSLyrCfg sLyr[kelH264EncMaxSLyrs];
    for (KelH264EncSLyrCfg &l : sLyr) {
        KelH264EncSLyrCfgConstructDefault(&l);
        l.qLyrCfg[0].ecMode = cabac ? 1 : 0;
        l.tMode = tMode;
    }
    if (useMode) {
        KelH264EncSLyrCfg *ptrs[] = {&sLyr[0], &sLyr[1], &sLyr[2], nullptr};
        KelH264EncoderGetDefaultEncSLyrCfgs(ptrs);
        if (!KelH264EncCfgSetOperatingMode(&cfg, sLyr, &mode)) return Usage();
        layers = KelH264EncoderGetOperatingModeNumSLyrs(&mode);
    }
    for (KelUint32 i = 0; i < kelH264EncMaxSLyrs; ++i) {
        sLyr[i].qLyrCfg[0].rateController.method = kbps ? 1 : 0;
        sLyr[i].qLyrCfg[0].rateController.qpInit = qp;
        sLyr[i].qLyrCfg[0].rateController.bitRateRatio = 100 * weights[i];
        if (noDblkOffset) sLyr[i].qLyrCfg[0].dblkOffsetEnabled = false;
        for (KelH264EncTLyrCfg &t : sLyr[i].tLyrCfg) {
            if (meMethod >= 0) t.meCfg.basic.method = meMethod;
            if (zeroing) t.meCfg.basic.isCoeffZeroingOn = true;
        }
    }
    if (qualityQp >= 0) {
        KelH264EncSLyrCfg &top = sLyr[layers - 1];
        top.numQLyrs = 2;
        top.qLyrCfg[1] = top.qLyrCfg[0];
        top.qLyrCfg[1].rateController.qpInit = static_cast<KelUint>(qualityQp);
    }
    const KelH264EncSLyrCfg *list[] = {&sLyr[0], &sLyr[1], &sLyr[2], nullptr};
    list[layers] = nullptr;
    KelH264Encoder enc;
    if (!KelH264EncoderConstruct(&enc, &cfg, list, &heap)) {
        std::fprintf(stderr, "kel_h264_encode: the encoder refused the configuration (status %d)\n", enc.status);
        return 2;
    }
    // The encoder draws its first idr_pic_id at random (a restarted sender's
    // IDR pictures must not pass for its earlier ones); a fixed one makes two
    // runs over the same input give the same bytes.
    KelH264EncoderSetNextIdrPicId_(&enc, static_cast<KelUint16>(idrPicId));
    KelH264EncoderHoldThreadRanges_(&enc, held);
    if (noTFilter) KelH264EncoderTFilterSetOn(&enc, false);
    for (KelUint32 i = 0; i < KelH264EncoderGetNumSQLyrs(&enc); ++i)
        for (KelUint32 t = 0; t < 4; ++t) KelH264EncoderSetPacketOverhead(&enc, i, t, overheadBits);
    if (kbps && KelH264EncoderSetRate(&enc, kbps) != 0) {
        std::fprintf(stderr, "kel_h264_encode: the encoder refused the rate %u kbit/s\n", kbps);
        KelH264EncoderDestruct(&enc);
        return 2;
    }
    Sink sink;
    sink.enc = &enc;
    sink.maxBytes = sliceBytes;
    sink.threads = threads;
    for (KelUint32 t = 0; t < sink.threads; ++t) KelDataBufferConstruct(&sink.perThread[t], sliceBytes, &heap);
    KelDataBuffer unit;
    KelDataBufferConstruct(&unit, 1024, &heap);
    size_t bytes = 0;
    const KelUint32 sqLayers = KelH264EncoderGetNumSQLyrs(&enc);
    for (KelUint32 i = 0; i < sqLayers; ++i)
        if (KelH264EncoderGetSeqParamSet(&enc, i, &unit) == 0) WriteBuffer(out, unit, &bytes);
    for (KelUint32 i = 0; i < sqLayers; ++i) {
        KelUint32 count = 0;
        if (KelH264EncoderGetPicParamSets(&enc, i, &unit, &count) == 0 && count) WriteBuffer(out, unit, &bytes);
    }
    for (const KelUint32 type : {24u, 5u})
        if (useMode && KelH264EncoderGetSei_(&enc, type, &unit) == 0) WriteBuffer(out, unit, &bytes);
    std::vector<FILE *> recon;
    for (KelUint32 i = 0; reconPath && i < sqLayers; ++i)
        recon.push_back(std::fopen((std::string(reconPath) + "." + std::to_string(i) + ".yuv").c_str(), "wb"));

    KelYuv420Image img;
    KelYuv420ImageConstruct(&img, w, h, &heap, &heap);
    std::vector<KelUint8> frame;  // pictures whose planes cannot take the file's rows as they are
    KelUint32 done = 0;
    int status = 0;
    double seconds = 0;
    while (done < pictures && ReadPicture(in, &img, w, h, &frame)) {
        const auto start = std::chrono::steady_clock::now();
        const KelInt32 st =
            KelH264EncoderEncodeFromYuv420Image(&enc, nullptr, &img, GetBuffer, Process, &sink, 0, nullptr, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (st != 0) {
            std::fprintf(stderr, "kel_h264_encode: picture %u failed (status %d)\n", done, st);
            status = 1;
            break;
        }
        for (KelUint32 i = 0; i < sqLayers; ++i) {
            // Each base-layer slice of a layered stream follows its own prefix.
            const bool prefix = i == 0 && sqLayers > 1 && KelH264EncoderGetPrefixNalUnit(&enc, &unit) == 0;
            for (std::vector<std::vector<KelUint8>> &slices : sink.pending[i]) {
                for (const std::vector<KelUint8> &p : slices) {
                    if (prefix) WriteBuffer(out, unit, &bytes);
                    std::fwrite(p.data(), 1, p.size(), out);
                    bytes += p.size();
                }
                slices.clear();
            }
            const KelImage *rec = KelH264EncoderGetReconstruction(&enc, i);
            if (i < recon.size() && recon[i] && rec)
                for (int c = 0; c < 3; ++c) {
                    const KelH264EncSLyrCfg &of = enc.sLyrCfg[enc.sqSLyr[i]];
                    const KelUint32 pw = c ? of.width / 2 : of.width;
                    const KelUint32 ph = c ? of.height / 2 : of.height;
                    const KelUint8 *plane = c ? rec->chroma[c - 1] : rec->luma[0];
                    const KelUint32 pitch = c ? rec->pitchC : rec->pitchY;
                    for (KelUint32 r = 0; r < ph; ++r) std::fwrite(plane + r * pitch, 1, pw, recon[i]);
                }
        }
        ++done;
    }
    std::printf("%u pictures, %zu bytes, %.1f kbit/s at 30 pictures/s, %.1f pictures/s\n", done, bytes,
                done ? bytes * 8.0 * 30 / done / 1000 : 0.0, seconds > 0 ? done / seconds : 0.0);
    for (FILE *f : recon)
        if (f) std::fclose(f);
    KelYuv420ImageDestruct(&img);
    KelDataBufferDestruct(&unit);
    for (KelUint32 t = 0; t < sink.threads; ++t) KelDataBufferDestruct(&sink.perThread[t]);
    KelH264EncoderDestruct(&enc);
    KelMallocAllocatorDestruct(&heap);
    KelH264EncoderUninitialize();
    std::fclose(in);
    std::fclose(out);
    return status;
}
