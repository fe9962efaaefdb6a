// H.264 NAL unit framing: finding NAL units in an Annex B byte stream, the
// one-byte NAL unit header and the three-byte SVC extension of types 14 and
// 20, removing emulation-prevention bytes when reading and inserting them when
// writing, and a cheap classification (IDR, SPS, subset SPS, PPS, parameter
// set id) from a NAL unit's raw bytes.
//
// The readers take data from the network: every failure is a status, never a
// read past the buffer. Writers return the bits they wrote.
#ifndef KEL_VIDEO_H264_COMMON_KELH264NALUNIT_H
#define KEL_VIDEO_H264_COMMON_KELH264NALUNIT_H

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Common/KelH264Status.h"

// NAL unit types named by the codec.
enum : KelUint8 {
    KEL_H264_NAL_SLICE_IDR = 5,
    KEL_H264_NAL_SEI = 6,
    KEL_H264_NAL_SPS = 7,
    KEL_H264_NAL_PPS = 8,
    KEL_H264_NAL_PREFIX = 14,
    KEL_H264_NAL_SUBSET_SPS = 15,
    KEL_H264_NAL_SLICE_SCALABLE = 20,
};

// Largest NAL unit the data-buffer readers accept, in bytes.
inline constexpr KelSizeT kelH264MaxNalUnitBytes = 100000;

// The decoded SVC extension header (types 14 and 20). svc_extension_flag and
// reserved_three_2bits are not kept: skipped when read, written as constants.
struct KelNalUnitHeaderSvc {
    KelUint8 nal_ref_idc;  // from the one-byte header; filled by the caller
    KelUint8 idr_flag;
    KelUint8 priority_id;
    KelUint8 no_inter_layer_pred_flag;
    KelUint8 dependency_id;
    KelUint8 quality_id;
    KelUint8 temporal_id;
    KelUint8 use_ref_base_pic_flag;
    KelUint8 discardable_flag;
    KelUint8 output_flag;
};

KelNalUnitHeaderSvc *KelNalUnitHeaderSvcConstruct(KelNalUnitHeaderSvc *h);
KelNalUnitHeaderSvc *KelNalUnitHeaderSvcConstructCopy(KelNalUnitHeaderSvc *h, const KelNalUnitHeaderSvc *other);
KelNalUnitHeaderSvc *KelNalUnitHeaderSvcAssign(KelNalUnitHeaderSvc *h, const KelNalUnitHeaderSvc *other);
inline void KelNalUnitHeaderSvcDestruct(KelNalUnitHeaderSvc *) {}

// ---- Readers ----

// Reads the header byte at the (byte-aligned) position; with byteStream it
// first passes any zero bytes and a 00 00 01 start code. 21 for an unaligned
// position, a missing start code or a set forbidden bit; 20 when no room is
// left for a start code and a header.
KelH264Status KelGetNalUnitHeader(KelBitstream *bs, KelUint8 *nal_ref_idc, KelUint8 *nal_unit_type,
                                  KelBool byteStream);

// Copies the payload from the source's byte position into dst (reset first)
// without emulation-prevention bytes, up to the next start code or the end of
// the source, and drops trailing zero bytes; the source advances past what it
// consumed, and *moreNalUnits tells whether a start code with a NAL unit after
// it follows. dst's bytes are written from its start and its end counts them.
// 21 for 00 00 02, 20 for an empty payload, 11 when dst's buffer is too small.
KelH264Status KelStripScPreventionBytes(KelBitstream *src, KelBitstream *dst, KelBool *moreNalUnits);

// The header, then the payload when at least one byte follows it (else dst is
// reset and *moreNalUnits is false). The first failing status, else 0.
KelH264Status KelGetNalUnit(KelBitstream *src, KelBitstream *dst, KelUint8 *nal_ref_idc, KelUint8 *nal_unit_type,
                            KelBool *moreNalUnits, KelBool byteStream);

// The same on data buffers: reads from src's bit position (which advances
// past the NAL unit) up to its length, and strips the payload into dst's
// storage, which is made exclusive first; on success dst's length is the
// payload's. 34 when either length is above 100000 bytes, 20 for a NAL unit
// without payload, 11 when dst's storage cannot hold the payload, 3 when dst
// cannot be made exclusive.
KelH264Status KelGetNalUnitFromDataBuffer(KelDataBuffer *src, KelDataBuffer *dst, KelUint8 *nal_ref_idc,
                                          KelUint8 *nal_unit_type, KelBool *moreNalUnits, KelBool byteStream);

// Reads the three-byte SVC extension after the header byte; 33 when fewer than
// 3 bytes remain. nal_ref_idc is not touched.
KelH264Status KelGetNalUnitHeaderSvc(KelBitstream *bs, KelNalUnitHeaderSvc *header);

// Classifies a NAL unit from its raw bytes (the view from its start; no
// emulation-prevention removal). parameterSetId is the SPS id of types 7 and
// 15 (27 when 32 or more), the PPS id of type 8 (28 when above 255), else 0;
// isIdr also follows the idr_flag of types 14 and 20. 34 above 100000 bytes,
// 20 or 33 when the bytes end early; header failures as KelGetNalUnitHeader.
KelH264Status KelGetNalUnitInfo(const KelDataBuffer *buffer, KelBool *isIdr, KelBool *isSps, KelBool *isSubsetSps,
                                KelBool *isPps, KelUint8 *parameterSetId, KelBool byteStream);

// ---- Writers ----

// The header byte (forbidden bit 0); returns 8.
KelUint KelPutNalUnitHeader(KelBitstream *bs, KelUint8 nal_ref_idc, KelUint8 nal_unit_type);
// The three-byte SVC extension with svc_extension_flag 1 and the reserved bits
// 11; fields are written with their wire widths. Returns 24.
KelUint KelPutNalUnitHeaderSvc(KelBitstream *bs, const KelNalUnitHeaderSvc *header);
// The start code 00 00 00 01; moves the emulation-prevention position past it.
// Returns 32.
KelUint KelPutStartCode(KelBitstream *bs);

// Inserts emulation-prevention bytes, in place, into the bytes written since
// the previous call (from the bitstream's emulation-prevention position up to
// the byte being written, which moves with them); the zero-run state carries
// over between calls. 11, with nothing changed, when the buffer has no room
// for the inserted bytes; else 0. Linear in the bytes examined.
KelH264Status KelMakeRbsp(KelBitstream *bs);

// Resets the emulation-prevention state (for a bitstream reused for a new NAL unit).
void KelMakeRbspReset(KelBitstream *bs, KelSizeT position);

#endif
