// A receiver for codec benchmarks and fuzz targets (no GoogleTest): it
// counts delivered frames, gives times as plain arithmetic of the RTP
// timestamp, and serves registry look-ups from a codec list and a media
// list that the caller fills.
#ifndef KEL_TESTING_KELTESTCOUNTINGRECEIVER_H
#define KEL_TESTING_KELTESTCOUNTINGRECEIVER_H

#include <cstddef>

#include "Kel/Client/PlugIn/KelCodecOwner.h"
#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"

namespace keltest {

struct CountingReceiver {
    KelClientReceiverCodecHead head{&kOps};
    KelVector_KelCodecPlugInInfo *codecs = nullptr;
    KelVector_KelMedia *media = nullptr;
    const KelString *description = nullptr;
    size_t frames = 0;

    KelClientReceiver *Get() { return reinterpret_cast<KelClientReceiver *>(this); }

    static CountingReceiver *Self(KelClientReceiver *r) { return reinterpret_cast<CountingReceiver *>(r); }
    static KelBool Process(KelClientReceiver *r, KelMediaFrame *) { return ++Self(r)->frames, true; }
    static void DecodedRate(KelClientReceiver *, KelBool) {}
    static void ByteStats(KelClientReceiver *, KelUint32, KelUint32) {}
    static KelThreadPool *Pool(KelClientReceiver *) { return nullptr; }
    static void Fir(KelClientReceiver *) {}
    static KelBool Nack(KelClientReceiver *, KelUint16) { return false; }
    static KelTime Ntp(KelClientReceiver *, KelUint32 ts) { return ts; }
    static KelTime Elapsed(KelClientReceiver *, KelUint32 ts, KelUint32) { return ts; }
    static void Count(KelClientReceiver *, KelUint32) {}
    static const KelDecoderPlugIn *Find(KelClientReceiver *r, KelUint32 pt, KelMedia *out, void **userData) {
        CountingReceiver *self = Self(r);
        if (self->codecs == nullptr || self->media == nullptr) {
            return nullptr;
        }
        return KelCodecPlugInInfoVectorFindDecoder(self->codecs, self->media, pt, out, userData);
    }
    static const KelString *Description(KelClientReceiver *r) { return Self(r)->description; }
    static constexpr KelClientReceiverCodecOps kOps{Process, DecodedRate, ByteStats, Pool,  Fir,  Fir,  Nack, Nack,
                                                    Nack,    Ntp,         Elapsed,   Count, Count, Find, Description};
};

}  // namespace keltest

#endif
