// Shared helpers of the H.264 payload tests: byte strings, Annex B streams
// split into NAL units and access units, and collectors for what the
// packetiser sends and the depacketiser hands over.
#ifndef KEL_VIDEO_H264_PAYLOAD_TESTS_KELH264PAYLOADTESTSUPPORT_H
#define KEL_VIDEO_H264_PAYLOAD_TESTS_KELH264PAYLOADTESTSUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestBytes.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/Payload/KelH264Packetizer.h"

namespace kelh264payloadtest {

using keltest::BufferBytes;
using keltest::Bytes;
using keltest::Hex;
using keltest::MakeBuffer;

using keltest::Seed;
using keltest::SeedText;

inline Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The NAL units of an Annex B byte stream, without start codes (trailing
// zero bytes before a start code belong to the start code).
inline std::vector<Bytes> SplitAnnexB(const Bytes &s) {
    std::vector<Bytes> nals;
    size_t i = 0;
    size_t begin = std::string::npos;
    while (i + 2 < s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = i;
                while (end > begin && s[end - 1] == 0) {
                    --end;
                }
                nals.emplace_back(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
            }
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin != std::string::npos && begin < s.size()) {
        nals.emplace_back(s.begin() + static_cast<long>(begin), s.end());
    }
    return nals;
}

inline Bytes JoinAnnexB(const std::vector<Bytes> &nals) {
    Bytes out;
    for (const Bytes &n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Access units by the first units that may open one: a delimiter, SEI,
// parameter sets, an SVC prefix, or a base slice whose first_mb_in_slice is
// 0, each after a slice of the unit at hand. Enough for streams without
// slice-level reordering, as x264, OpenH264 and JSVM write them.
inline std::vector<std::vector<Bytes>> AccessUnits(const std::vector<Bytes> &nals) {
    std::vector<std::vector<Bytes>> aus;
    bool sawSlice = false;
    for (const Bytes &n : nals) {
        const int type = n.empty() ? 0 : n[0] & 0x1F;
        const bool opener = type == 6 || type == 7 || type == 8 || type == 9 || type == 14 || type == 15 ||
                            ((type == 1 || type == 5) && n.size() > 1 && (n[1] & 0x80) != 0);
        if (aus.empty() || (opener && sawSlice)) {
            aus.emplace_back();
            sawSlice = false;
        }
        aus.back().push_back(n);
        sawSlice = sawSlice || type == 1 || type == 5 || type == 20;
    }
    return aus;
}

struct Packet {
    Bytes payload;
    bool marker = false;
};

// Collects the packetiser's output.
struct SentPackets {
    std::vector<Packet> packets;
    static KelBool Send(void *self, const KelDataBuffer *payload, KelBool marker) {
        static_cast<SentPackets *>(self)->packets.push_back({BufferBytes(*payload), marker != 0});
        return true;
    }
};

struct AccessUnit {
    std::vector<Bytes> nals;
    KelUint32 timestamp = 0;
    bool whole = false;
    bool marker = false;
};

// Collects the depacketiser's access units.
struct ReceivedUnits {
    std::vector<AccessUnit> units;
    static void Deliver(void *self, const KelVector_KelDataBuffer *nals, KelUint32 timestamp, KelBool whole,
                        KelBool marker) {
        AccessUnit au;
        for (const KelDataBuffer *n = nals->begin; n != nals->end; ++n) {
            au.nals.push_back(BufferBytes(*n));
        }
        au.timestamp = timestamp;
        au.whole = whole != 0;
        au.marker = marker != 0;
        static_cast<ReceivedUnits *>(self)->units.push_back(au);
    }
};

}  // namespace kelh264payloadtest

#endif
