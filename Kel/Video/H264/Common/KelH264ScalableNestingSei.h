// The scalable nesting SEI message (payload type 30), header only: which
// layer representations the nested messages apply to. Nested messages are
// neither written nor read.
#ifndef KEL_VIDEO_H264_COMMON_KELH264SCALABLENESTINGSEI_H
#define KEL_VIDEO_H264_COMMON_KELH264SCALABLENESTINGSEI_H

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint kelH264NestingMaxLayers = 24;

struct KelH264ScalableNestingSei {
    KelUint8 all_layer_representations_in_au_flag;
    KelUint16 num_layer_representations_minus1;  // 0..23
    KelUint8 sei_dependency_id[kelH264NestingMaxLayers];
    KelUint8 sei_quality_id[kelH264NestingMaxLayers];
    KelUint8 sei_temporal_id;
};

// With the all-layers flag clear, stores `count` (1..24) id pairs and the
// temporal id; null for a null record or a count outside that range.
KelH264ScalableNestingSei *KelH264ScalableNestingSeiConstruct(KelH264ScalableNestingSei *n, KelBool allLayers,
                                                              KelUint count, const KelUint8 *dependencyIds,
                                                              const KelUint8 *qualityIds, KelUint8 temporalId);
KelH264ScalableNestingSei *KelH264ScalableNestingSeiConstructCopy(KelH264ScalableNestingSei *n,
                                                                  const KelH264ScalableNestingSei *other);
KelH264ScalableNestingSei *KelH264ScalableNestingSeiAssign(KelH264ScalableNestingSei *n,
                                                           const KelH264ScalableNestingSei *other);
inline void KelH264ScalableNestingSeiDestruct(KelH264ScalableNestingSei *) {}

// Writes the nesting header and its alignment (no size, no nested message);
// returns the bits written (0 for a count above 23).
KelUint KelH264ScalableNestingSeiSetRbsp(const KelH264ScalableNestingSei *n, KelBitstream *bs);
// Reads the header and skips to the byte boundary; returns the bits consumed,
// or 0 for more than 24 representations or a broken code.
KelUint KelH264ScalableNestingSeiGetRbsp(KelH264ScalableNestingSei *n, KelBitstream *bs);

#endif
