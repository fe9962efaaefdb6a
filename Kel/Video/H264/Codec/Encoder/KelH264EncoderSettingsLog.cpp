// The encoder's settings as the "KelH264EncoderSettings" log shows them:
// the encoder, then per layer its coding, rate-control and temporal-layer
// settings. The picture driver writes them after the first camera picture
// that follows a change, so a log shows what each stretch was coded with.
#include <cstdint>

#include "Kel/Os/KelLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Video/H264/Codec/Encoder/KelRC.h"

namespace {

// The result is a string literal, so it stays valid for the log call and needs no release.
const char *OnOff(bool on) { return on ? "on" : "off"; }

// Gives each integer field the type that %u expects in a variadic call, whatever its own width. A
// negative value shows as its 32-bit wrap: -1 prints as 4294967295.
unsigned U(std::int64_t v) { return static_cast<unsigned>(v); }

// A temporal-layer share of the bits (Q20) in hundredths.
int Percent(KelInt32 q20) { return static_cast<int>((static_cast<std::int64_t>(q20) * 100) >> 20); }

// Prints one row per setting with the four temporal layers as its columns. d and q appear in the
// heading alone; the values all come from the spatial layer's configuration s.
void LogTemporalLayers(const KelH264EncSLyrCfg &s, KelUint32 d, KelUint32 q) {
    // Points into s, so t is valid as long as the caller's configuration is. Entries 0 to 3 are
    // read whatever the temporal layering mode, so the array must hold four.
    const KelH264EncTLyrCfg *t = s.tLyrCfg;
    // Returns a reference, since a copy of the whole record would be made for each value printed
    // otherwise. The return type must be spelled out: a lambda's deduced one would drop the
    // reference.
    auto me = [&](int k) -> const KelBasicMeCfg & { return t[k].meCfg.basic; };
    auto hme = [&](int k) -> const KelHMeCfg & { return t[k].meCfg.hme; };
    KEL_LOG_INFO(KelLogH264EncoderSettings,
                 "*------ Temporal Layer Settings (for spatial layer %u, quality layer %u) -----* \n", d, q);
    KEL_LOG_INFO(KelLogH264EncoderSettings, "        Layer                   : 0 / 1 / 2 / 3");
    KEL_LOG_INFO(KelLogH264EncoderSettings, "intra skip mode(0~4)            : %u / %u / %u / %u", U(t[0].iSkipMode),
                 U(t[1].iSkipMode), U(t[2].iSkipMode), U(t[3].iSkipMode));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "intra coding mode               : %u / %u / %u / %u", U(t[0].iCodingMode),
                 U(t[1].iCodingMode), U(t[2].iCodingMode), U(t[3].iCodingMode));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "me method(0:full/1:dia/2:hme)   : %u / %u / %u / %u", U(me(0).method),
                 U(me(1).method), U(me(2).method), U(me(3).method));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "me accuracy(0:int/1:half/2:qrtr): %u / %u / %u / %u",
                 U(me(0).accuracyMode), U(me(1).accuracyMode), U(me(2).accuracyMode), U(me(3).accuracyMode));
    // One (x,y) pair per temporal layer. The width of 2 in %2u keeps the columns aligned for one-
    // and two-digit ranges.
    KEL_LOG_INFO(KelLogH264EncoderSettings,
                 "search range(x,y)               : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)",
                 U(me(0).searchRangeX), U(me(0).searchRangeY), U(me(1).searchRangeX), U(me(1).searchRangeY),
                 U(me(2).searchRangeX), U(me(2).searchRangeY), U(me(3).searchRangeX), U(me(3).searchRangeY));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "me early exit                   : %s / %s / %s / %s",
                 OnOff(me(0).earlyExitOn), OnOff(me(1).earlyExitOn), OnOff(me(2).earlyExitOn),
                 OnOff(me(3).earlyExitOn));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "non-sq. block mode              : %u / %u / %u / %u",
                 U(me(0).nonSqrBlkMode), U(me(1).nonSqrBlkMode), U(me(2).nonSqrBlkMode), U(me(3).nonSqrBlkMode));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "4x4 me                          : %s / %s / %s / %s",
                 OnOff(t[0].meCfg.use4x4), OnOff(t[1].meCfg.use4x4), OnOff(t[2].meCfg.use4x4),
                 OnOff(t[3].meCfg.use4x4));
    KEL_LOG_INFO(KelLogH264EncoderSettings, "hme - number of layers          : %u / %u / %u / %u", U(hme(0).hmeNumLyrs),
                 U(hme(1).hmeNumLyrs), U(hme(2).hmeNumLyrs), U(hme(3).hmeNumLyrs));
    KEL_LOG_INFO(KelLogH264EncoderSettings,
                 "hme - bottom layer search range : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)", U(hme(0).srX),
                 U(hme(0).srY), U(hme(1).srX), U(hme(1).srY), U(hme(2).srX), U(hme(2).srY), U(hme(3).srX),
                 U(hme(3).srY));
    KEL_LOG_INFO(KelLogH264EncoderSettings,
                 "hme - bottom layer sparse level : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)\n",
                 U(hme(0).sparseX), U(hme(0).sparseY), U(hme(1).sparseX), U(hme(1).sparseY), U(hme(2).sparseX),
                 U(hme(2).sparseY), U(hme(3).sparseX), U(hme(3).sparseY));
}

}  // namespace

// Writes the stream-wide values once, then one block per SQ layer. The layer's record gives its
// dependency and quality ids, and these select the configuration to print beside the record's own
// running values.
void KelH264EncoderOutputSettings_(KelH264Encoder *enc) {
    const KelH264EncCfg &c = enc->cfg;
    KEL_LOG_INFO(KelLogH264EncoderSettings, "****** Encoder Settings ******");
    // The explicit load passes a plain integer: an atomic object can't go through the log call's
    // variable arguments. The loop below reads the count anew on each pass.
    KEL_LOG_INFO(KelLogH264EncoderSettings, "num spatial+quality layers     : %u", enc->numSQLyrs.load());
    KEL_LOG_INFO(KelLogH264EncoderSettings, "maximum number of threads      : %u", c.maxThreads);
    KEL_LOG_INFO(KelLogH264EncoderSettings, "width and height of the input  : %ux%u", c.width, c.height);
    // Fixed text: no field is consulted for it.
    KEL_LOG_INFO(KelLogH264EncoderSettings, "encoding input from the camera (NOT window sharing mode)");
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) {
        const KelH264EncSLyrData *y = KelH264EncoderGetSLyrData_(enc, i);
        // A layer without a record ends the log here. The blocks already written stay, and layers
        // with a higher index are not shown.
        if (!y) return;
        // Indexed by the spatial id, not by i. If layers 0 and 1 are the two quality layers of
        // spatial layer 0, both read sLyrCfg[0] and differ in the quality entry taken from it.
        const KelH264EncSLyrCfg &s = enc->sLyrCfg[y->dependencyId];
        const KelH264EncQLyrCfg &q = s.qLyrCfg[y->qualityId];
        // Dereferenced without a test, so the layer's rate control must be attached before the
        // settings are logged.
        const KelRC &rc = *y->rc;
        const KelUint32 d = y->dependencyId, ql = y->qualityId;
        KEL_LOG_INFO(KelLogH264EncoderSettings, "*----- Spatial Layer %u Quality Layer %u Settings -----* \n", d, ql);
        KEL_LOG_INFO(KelLogH264EncoderSettings, "resolution                             :   %ux%u", s.width, s.height);
        KEL_LOG_INFO(KelLogH264EncoderSettings, "entropy coding mode(0:cavlc/1:cabac)   :   %u", q.ecMode);
        // The mode and the multiple-reference flag come from the layer's record, while the next
        // settings come from the encoder's configuration and so repeat unchanged in each layer's
        // block.
        KEL_LOG_INFO(KelLogH264EncoderSettings, "temporal layering mode                 :   %u", y->tMode);
        KEL_LOG_INFO(KelLogH264EncoderSettings, "multiple reference frames              :   %s", OnOff(y->multiRef));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "mark all frames as reference frames    :   %s", OnOff(c.allRef));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "use 1 bit for idr_pic_id               :   %s",
                     OnOff(c.idrPicId1BitPrec));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "background refresh qp step             :   %u", U(c.bkgRefresh.qpStep));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "background refresh min. qp             :   %u\n", U(c.bkgRefresh.minQp));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "rc method(0:fixed qp/1:normal/2:hme RC):   %u", y->rcMethod);
        KEL_LOG_INFO(KelLogH264EncoderSettings, "fps                                    :   %u", y->fps);
        // Two sources on one line: the rate held in the layer's record, then the encoder's rate
        // table entry for the same ids. They differ while a new table entry has not reached the
        // record.
        KEL_LOG_INFO(KelLogH264EncoderSettings, "bitrate(kbps)(current/next frame)      :   %u/%u", y->curRate,
                     enc->sqLyrRate[d][ql]);
        KEL_LOG_INFO(KelLogH264EncoderSettings, "initial qp                             :   %u", U(y->initQp));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "min. qp                                :   %u", U(rc.qpMin));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "max. qp                                :   %u", U(rc.qpMax));
        // Any non-zero mode reads as on, including mode 3, in which KelGdCalculateNextLevel_
        // follows the buffer instead of the QP.
        KEL_LOG_INFO(KelLogH264EncoderSettings, "enhance layer rc                       :   %s", OnOff(rc.rcMode != 0));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "temporal layer 2 delta qp              :   %u", U(rc.qpOffsetTl2));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "temporal layer 3 delta qp              :   %u", U(rc.qpOffsetTl3));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "ATBA on                                :   %u", U(rc.atbaEnabled));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "temporal bit allocation ratio          :   0.%d 0.%d 0.%d",
                     Percent(rc.ratioCfg[0]), Percent(rc.ratioCfg[1]), Percent(rc.ratioCfg[2]));
        // A disabled enhancer counts as a delta of 0, and both lines below are derived from this
        // value. An enhancer that is enabled with a delta of 0 therefore shows as off, too.
        const KelInt delta = q.newBlockQualityEnhancer.enable ? q.newBlockQualityEnhancer.qpDelta : 0;
        KEL_LOG_INFO(KelLogH264EncoderSettings, "subjective improvement 1               :   %s", OnOff(delta != 0));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "subjective improvement 1 delta qp      :   %u", U(delta));
        KEL_LOG_INFO(KelLogH264EncoderSettings, "subjective improvement 2(dblk offset)  :   %s\n",
                     OnOff(y->dblkOffsetOn));
        // The table belongs to the spatial layer, so two quality layers of one spatial layer print
        // the same values under different headings.
        LogTemporalLayers(s, d, ql);
    }
}
