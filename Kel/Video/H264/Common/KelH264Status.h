// KelH264Status: the outcome of every H.264 operation that can fail (syntax
// reading and writing, the encoder, the decoder and the codec plug-ins); 0 is
// success. The numbers and texts are fixed: they appear in logs as
// "%s (Err #%d)" and travel between the codec and its plug-ins as plain
// integers. KelH264SpsStatus is the narrower code of the sequence parameter
// set reader.
#ifndef KEL_VIDEO_H264_COMMON_KELH264STATUS_H
#define KEL_VIDEO_H264_COMMON_KELH264STATUS_H

#include "Kel/Utils/KelTypes.h"

using KelH264Status = KelUint32;

enum : KelH264Status {
    KEL_H264_STATUS_Success = 0,
    KEL_H264_STATUS_InvalidValue = 1,
    KEL_H264_STATUS_GeneralError = 2,
    KEL_H264_STATUS_MemoryAllocation = 3,
    KEL_H264_STATUS_OutputBufferAllocation = 4,
    KEL_H264_STATUS_InvalidCodec = 5,
    KEL_H264_STATUS_InvalidSLyr = 6,
    KEL_H264_STATUS_InvalidQLyr = 7,
    KEL_H264_STATUS_InvalidTLyr = 8,
    KEL_H264_STATUS_InvalidSQLyr = 9,
    KEL_H264_STATUS_SpsNotAssigned = 10,
    KEL_H264_STATUS_BufferTooSmall = 11,
    KEL_H264_STATUS_PpsBufferCountTooSmall = 12,
    KEL_H264_STATUS_InvalidSize = 13,
    KEL_H264_STATUS_TModeMismatch = 14,
    KEL_H264_STATUS_MissingRefFrame = 15,
    KEL_H264_STATUS_FrameListFull = 16,
    KEL_H264_STATUS_SpsChanged = 17,
    KEL_H264_STATUS_NoInitialParam = 18,
    KEL_H264_STATUS_MissingBaseLayer = 19,
    KEL_H264_STATUS_IncompleteNalUnit = 20,
    KEL_H264_STATUS_InvalidNalByte = 21,
    KEL_H264_STATUS_UnsupportedNalType = 22,
    KEL_H264_STATUS_TooManyScEmulations = 23,
    KEL_H264_STATUS_UnsupportedSliceType = 24,
    KEL_H264_STATUS_DuplicateSlice = 25,
    KEL_H264_STATUS_InvalidSliceHeader = 26,
    KEL_H264_STATUS_InvalidSpsId = 27,
    KEL_H264_STATUS_InvalidPpsId = 28,
    KEL_H264_STATUS_UnsupportedSps = 29,
    KEL_H264_STATUS_UnsupportedPps = 30,
    KEL_H264_STATUS_UnsupportedMbMode = 31,
    KEL_H264_STATUS_UnsupportedPredType = 32,
    KEL_H264_STATUS_InvalidBitstream = 33,
    KEL_H264_STATUS_BitstreamTooLarge = 34,
    KEL_H264_STATUS_InvalidQp = 35,
    KEL_H264_STATUS_IllegalDependency = 36,
    KEL_H264_STATUS_InvalidTMode = 37,
    KEL_H264_STATUS_UnsupportedRcMethod = 38,
    KEL_H264_STATUS_InvalidMeAccuracy = 39,
    KEL_H264_STATUS_InvalidMeRange = 40,
    KEL_H264_STATUS_InvalidHMeParams = 41,
    KEL_H264_STATUS_UnsupportedSMode = 42,
    KEL_H264_STATUS_CannotConceal = 43,
    KEL_H264_STATUS_CannotConcealIdr = 44,
    KEL_H264_STATUS_NoBaseImageSingleLoop = 45,
    KEL_H264_STATUS_InvalidIntraRefreshCycle = 46,
    KEL_H264_STATUS_UnsupportedSei = 47,
    KEL_H264_STATUS_SeiNumTooLarge = 48,
    KEL_H264_STATUS_InvalidSei = 49,
    KEL_H264_STATUS_UnsupportedPrefixNalExt = 50,
    KEL_H264_STATUS_NoThreadAvailable = 51,
    KEL_H264_STATUS_UnsupportedResolution = 52,
    KEL_H264_STATUS_SpsChangeNotIdr = 53,
    KEL_H264_STATUS_McError = 54,
    KEL_H264_STATUS_DecodedImageBufferReset = 55,
    KEL_H264_STATUS_NoDecodedImage = 56,
    KEL_H264_STATUS_CannotConcealAnymore = 57,
    KEL_H264_STATUS_UnsupportedCodecVersion = 58,
    KEL_H264_STATUS_CannotConcealSimulcastEnhancement = 59,
    KEL_H264_STATUS_UnknownError = 60,
    KEL_H264_STATUS_ResolutionMismatch = 61,
};

using KelH264SpsStatus = KelUint32;

enum : KelH264SpsStatus {
    KEL_H264_SPS_STATUS_Success = 0,
    KEL_H264_SPS_STATUS_InvalidSpsId = 1,
    KEL_H264_SPS_STATUS_UnsupportedChromaFormat = 2,
    KEL_H264_SPS_STATUS_UnsupportedLumaBitDepth = 3,
    KEL_H264_SPS_STATUS_UnsupportedChromaBitDepth = 4,
    KEL_H264_SPS_STATUS_TransformBypass = 5,
    KEL_H264_SPS_STATUS_ScalingMatrix = 6,
    KEL_H264_SPS_STATUS_MaxFrameNumTooLarge = 7,
    KEL_H264_SPS_STATUS_FieldCoding = 8,
    KEL_H264_SPS_STATUS_UnsupportedProfile = 9,
    KEL_H264_SPS_STATUS_UnsupportedEss = 10,
    KEL_H264_SPS_STATUS_UnsupportedAdditionalExtension2 = 11,
    KEL_H264_SPS_STATUS_GeneralError = 12,
};

// The static text of a code; "Unknown error" for a code outside the table.
// Never fails, never allocates.
const char *KelH264StatusGetString(KelH264Status code);
const char *KelH264SpsStatusGetString(KelH264SpsStatus code);

#endif
