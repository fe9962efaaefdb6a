/*
 * Maps an encoding name, clock rate and channel count to a static RTP payload type by a linear
 * search through a constant table.
 */
#include "Kel/Rtp/KelRtpPayloadType.h"

#include <strings.h>

namespace {

struct StaticPayloadType {
    KelInt payloadType;
    const char *name;
    KelUint32 clockRate;
    KelUint32 channels;
};

// RFC 3551 tables 4 and 5, ascending. Where the RFC names no channel count
// (MPA and the video rows) the row carries 1.
constexpr StaticPayloadType staticPayloadTypes[] = {
    {0, "PCMU", 8000, 1},    {3, "GSM", 8000, 1},     {4, "G723", 8000, 1},     {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},     {8, "PCMA", 8000, 1},     {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},   {11, "L16", 44100, 1},   {12, "QCELP", 8000, 1},   {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},   {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1},   {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},   {25, "CelB", 90000, 1},  {26, "JPEG", 90000, 1},   {28, "nv", 90000, 1},
    {31, "H261", 90000, 1},  {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1},   {34, "H263", 90000, 1},
};
static_assert(sizeof staticPayloadTypes / sizeof staticPayloadTypes[0] == 24);

}  // namespace

// All three values have to match, as several names occur more than once: L16 at 44100 gives 10
// with 2 channels and 11 with 1, and DVI4 is told apart by its clock rate. A channel count of 0 is
// turned into 1 before the search, so L16 at 44100 without a count gives 11.
KelInt KelRtpGetStaticPayloadType(const char *encodingName, KelUint32 clockRate, KelUint32 channels) {
    if (channels == 0) {
        channels = 1;
    }
    for (const StaticPayloadType &row : staticPayloadTypes) {
        if (row.clockRate == clockRate && row.channels == channels && strcasecmp(row.name, encodingName) == 0) {
            return row.payloadType;
        }
    }
    return -1;
}
