// libFuzzer target for the decoder's side of the reference picture lists and
// of the base-mode inference, which run on values a stream chooses: the input
// picks the buffer's size and MaxFrameNum, then, picture after picture, the
// frame_num, whether the base representation is stored, the list
// modification and the marking commands (every field straight from the
// input). A tail of the input becomes base-layer macroblock records that the
// inference reads. Checks, for every input:
// - no list grows past its room and every entry is a picture of the pool;
// - every failure is a status, never an assertion or an out-of-range access.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void *Allocate(KelAllocator *, KelSizeT size) { return std::malloc(size); }
void Deallocate(KelAllocator *, void *block, KelSizeT) { std::free(block); }

struct Input {
    const KelUint8 *data;
    size_t size;
    size_t pos = 0;
    KelUint8 Byte() { return pos < size ? data[pos++] : 0; }
    KelUint16 Word() { return static_cast<KelUint16>(Byte() | (Byte() << 8)); }
    bool Done() const { return pos >= size; }
};

void CheckLists(const KelFrameList &fl) {
    Check(fl.numShortTerm <= kelFrameListEntries && fl.numLongTerm <= kelFrameListEntries);
    Check(fl.numRefIdx[0] >= 0 && fl.numRefIdx[0] <= 16);
    for (KelUint32 k = 0; k < fl.numShortTerm + fl.numLongTerm; ++k) {
        const KelImage *e = k < fl.numShortTerm ? fl.shortTermList[k] : fl.longTermList[k - fl.numShortTerm];
        bool inPool = false;
        for (KelUint32 j = 0; j < fl.numImages; ++j) inPool |= fl.images[j] == e;
        Check(inPool);
    }
}

void RefLists(Input &in, KelAllocator *allocator) {
    KelFrameList fl{};
    fl.tMode = 0;
    fl.maxFrameNum = 1u << (4 + in.Byte() % 13);
    if (!KelFrameListConstruct(&fl, in.Byte() % 17, 16, 16, false, allocator)) return;
    for (int n = 0; n < 64 && !in.Done(); ++n) {
        const KelUint8 flags = in.Byte();
        const KelInt32 frameNum = static_cast<KelInt32>(in.Word() % fl.maxFrameNum);
        KelImage *pic = KelFrameListGetNewImageDec(&fl, frameNum, true, flags & 1, true);
        if (!pic) {
            KelFrameListReset(&fl, nullptr);
            continue;
        }
        KelRefPicSyntax sh{};
        const size_t want = sizeof sh < in.size - in.pos ? sizeof sh : in.size - in.pos;
        std::memcpy(&sh, in.data + in.pos, want);
        in.pos += want;
        const KelH264Status st = KelFrameListBuild_(&fl, &sh, pic, static_cast<KelUint32>(frameNum), false, flags & 2,
                                                    flags & 4, false, false, flags & 8);
        CheckLists(fl);
        if (st != KEL_H264_STATUS_Success) {
            Check(st == KEL_H264_STATUS_MissingRefFrame);
            KelImageReset(pic);
            continue;
        }
        if (flags & 1) KelAddFrameToDPBDec(&fl, &sh, pic, false, flags & 16, true);
        const KelH264Status marked = KelAddFrameToDPBDec(&fl, &sh, pic, true, flags & 32, false);
        Check(marked == KEL_H264_STATUS_Success || marked == KEL_H264_STATUS_MissingRefFrame);
        CheckLists(fl);
        if (flags & 64) KelFrameListDSRBuildListForDSR(&fl);
    }
    KelFrameListDestruct(&fl);
}

// Base records straight from the input: modes, partitioning and sub types of
// any value.
void BaseMode(Input &in) {
    const KelUint32 bw = 1 + in.Byte() % 4, bh = 1 + in.Byte() % 4;
    std::vector<KelMb> bl(bw * bh), el(4 * bw * bh);
    for (KelMb &m : bl) {
        std::memset(&m, 0, sizeof m);
        const size_t want = sizeof m < in.size - in.pos ? sizeof m : in.size - in.pos;
        std::memcpy(&m, in.data + in.pos, want);
        in.pos += want;
    }
    for (KelMb &m : el) std::memset(&m, 0, sizeof m);
    const KelUint32 sMode = in.Byte() % 3;
    const KelUint32 ew = sMode == 1 ? 2 * bw : bw, eh = sMode == 1 ? 2 * bh : bh;
    const KelH264Status st = KelPredictFromBl_(sMode, el.data(), nullptr, bl.data(), nullptr, 0, ew * eh,
                                               static_cast<KelInt8>(in.Byte()), static_cast<KelInt8>(in.Byte()), ew, eh,
                                               bw, nullptr);
    Check(st == KEL_H264_STATUS_Success || st == KEL_H264_STATUS_UnsupportedMbMode ||
          st == KEL_H264_STATUS_UnsupportedSMode);
    Check(KelPredictToEl_(sMode, bl.data(), nullptr, el.data(), nullptr, bw, 0, bw * bh) ==
          (sMode > 1 ? KEL_H264_STATUS_UnsupportedSMode : KEL_H264_STATUS_Success));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static KelAllocator heap = [] {
        KelAllocator a;
        KelAllocatorConstruct(&a, Allocate, Deallocate, 0x7FFFFFFF, nullptr);
        return a;
    }();
    KelAlignedAllocator aligned;
    KelAlignedAllocatorConstruct(&aligned, 16, &heap);
    Input in{data, size};
    if (in.Byte() & 1) {
        BaseMode(in);
    } else {
        RefLists(in, KelAlignedAllocatorGetBase(&aligned));
    }
    KelAlignedAllocatorDestruct(&aligned);
    return 0;
}
