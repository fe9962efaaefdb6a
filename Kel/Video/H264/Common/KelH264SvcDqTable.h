// The layer tables of a scalable stream: for each temporal level, the
// ascending DQ ids (16 x dependency_id + quality_id) of the layer
// representations present at that level, built from a scalability
// information SEI and an optional layers-not-present SEI. A DQ id's index in
// its level's list is the SQ layer index the decoder addresses layers by.
#ifndef KEL_VIDEO_H264_COMMON_KELH264SVCDQTABLE_H
#define KEL_VIDEO_H264_COMMON_KELH264SVCDQTABLE_H

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"

inline constexpr KelInt kelH264MaxDqId = 127;
inline constexpr KelInt kelH264MaxTLyrs = 8;

struct KelH264TLyrDqTable {
    KelInt8 numSLyrs;  // valid entries of dqId, at least 1
    KelInt8 dqId[kelH264MaxDqId + 1];  // entry 0 is always 0, the base layer
    KelInt8 numDLyrs;
    KelInt8 numQLyrs;
};

struct KelH264SvcDqTable {
    KelInt8 numTLyrs;
    KelH264TLyrDqTable tLyr[kelH264MaxTLyrs];
};

KelH264TLyrDqTable *KelH264TLyrDqTableConstruct(KelH264TLyrDqTable *t);
KelH264TLyrDqTable *KelH264TLyrDqTableConstructCopy(KelH264TLyrDqTable *t, const KelH264TLyrDqTable *other);
KelH264TLyrDqTable *KelH264TLyrDqTableAssign(KelH264TLyrDqTable *t, const KelH264TLyrDqTable *other);
inline void KelH264TLyrDqTableDestruct(KelH264TLyrDqTable *) {}
KelInt KelH264TLyrDqTableGetNumSLyrs(const KelH264TLyrDqTable *t);
KelInt KelH264TLyrDqTableGetNumDLyrs(const KelH264TLyrDqTable *t);
KelInt KelH264TLyrDqTableGetNumQLyrs(const KelH264TLyrDqTable *t);
// The SQ layer index of a DQ id, -1 when absent.
KelInt KelH264TLyrDqTableGetSLyr(const KelH264TLyrDqTable *t, KelInt dqId);
// The DQ id at an SQ layer index, -1 out of range.
KelInt KelH264TLyrDqTableGetDQId(const KelH264TLyrDqTable *t, KelInt sqLyr);

KelH264SvcDqTable *KelH264SvcDqTableConstruct(KelH264SvcDqTable *t);
KelH264SvcDqTable *KelH264SvcDqTableConstructCopy(KelH264SvcDqTable *t, const KelH264SvcDqTable *other);
KelH264SvcDqTable *KelH264SvcDqTableAssign(KelH264SvcDqTable *t, const KelH264SvcDqTable *other);
inline void KelH264SvcDqTableDestruct(KelH264SvcDqTable *) {}
// Rebuilds the table from the SEI's layers, leaving out those the
// layers-not-present SEI (may be null) lists. Nothing for a null table or SEI.
void KelH264SvcDqTableCreate(KelH264SvcDqTable *t, const KelH264SvcScalabilityInfoSei *ssei,
                             const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp);
KelInt KelH264SvcDqTableGetNumTLyrs(const KelH264SvcDqTable *t);
KelInt KelH264SvcDqTableGetNumSLyrs(const KelH264SvcDqTable *t, KelInt tLyr);
KelInt KelH264SvcDqTableGetSQLyr(const KelH264SvcDqTable *t, KelInt tLyr, KelInt dqId);
KelInt KelH264SvcDqTableGetDQId(const KelH264SvcDqTable *t, KelInt tLyr, KelInt sqLyr);

#endif
