// The layers-not-present SEI message (payload type 28): the layer ids of the
// scalability information that the stream does not currently carry.
#ifndef KEL_VIDEO_H264_COMMON_KELH264SVCSCALABILITYINFOLYRSNOTPRESENTSEI_H
#define KEL_VIDEO_H264_COMMON_KELH264SVCSCALABILITYINFOLYRSNOTPRESENTSEI_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelH264LnpMaxLayers = 24;
// The reader accepts at most this many ids.
inline constexpr KelUint kelH264LnpMaxLayersRead = 23;

struct KelH264SvcScalabilityInfoLyrsNotPresentSei {
    KelUint16 num_layers;
    KelUint16 layer_id[kelH264LnpMaxLayers];
};

// Null for a null record or a count above 24.
KelH264SvcScalabilityInfoLyrsNotPresentSei *KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(
    KelH264SvcScalabilityInfoLyrsNotPresentSei *l, KelUint count, const KelUint16 *ids);
KelH264SvcScalabilityInfoLyrsNotPresentSei *KelH264SvcScalabilityInfoLyrsNotPresentSeiConstructCopy(
    KelH264SvcScalabilityInfoLyrsNotPresentSei *l, const KelH264SvcScalabilityInfoLyrsNotPresentSei *other);
KelH264SvcScalabilityInfoLyrsNotPresentSei *KelH264SvcScalabilityInfoLyrsNotPresentSeiAssign(
    KelH264SvcScalabilityInfoLyrsNotPresentSei *l, const KelH264SvcScalabilityInfoLyrsNotPresentSei *other);
inline void KelH264SvcScalabilityInfoLyrsNotPresentSeiDestruct(KelH264SvcScalabilityInfoLyrsNotPresentSei *) {}

// A count above 24 is not stored.
void KelH264SvcScalabilityInfoLyrsNotPresentSeiSetNumLyrs(KelH264SvcScalabilityInfoLyrsNotPresentSei *l, KelUint count);
// Sets an id only for an index below num_layers.
void KelH264SvcScalabilityInfoLyrsNotPresentSeiSetLyrId(KelH264SvcScalabilityInfoLyrsNotPresentSei *l, KelUint index,
                                                         KelUint16 id);
// 0xFFFF for a null record.
KelUint16 KelH264SvcScalabilityInfoLyrsNotPresentSeiGetNumLyrs(const KelH264SvcScalabilityInfoLyrsNotPresentSei *l);
// 255 for a null record or an index of 24 or more.
KelUint16 KelH264SvcScalabilityInfoLyrsNotPresentSeiGetLyrId(const KelH264SvcScalabilityInfoLyrsNotPresentSei *l,
                                                             KelUint index);

// Writes payloadSize (0xFF-extended), num_layers and the ids, and the payload
// alignment; returns the bits written, size bytes included (0 for more than 24 ids).
KelUint KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(KelBitstream *bs,
                                                          const KelH264SvcScalabilityInfoLyrsNotPresentSei *l);
// Reads a payload; returns the bits consumed, or 0 for more than 23 ids or a broken code.
KelUint KelH264SvcScalabilityInfoLyrsNotPresentSeiGetRbsp(KelH264SvcScalabilityInfoLyrsNotPresentSei *l, KelBitstream *bs);

#endif
