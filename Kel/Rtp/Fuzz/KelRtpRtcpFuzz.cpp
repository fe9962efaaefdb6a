// libFuzzer target for the RTP header reader and the RTCP compound reader
// with every subpacket and feedback type. Checks, for every input:
// - the RTP reader's payload lies inside the packet;
// - a compound packet that reads is written back subpacket by subpacket, and
//   what is written reads again and settles: writing, reading and writing
//   once more gives the same bytes;
// - reading into a packet that already holds records (of any type) behaves
//   like reading into an empty one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Rtp/KelRtpHeader.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

KelAllocator *allocator;

// Every subpacket's bytes, each written on its own (a datagram needs an SR
// or an RR in front, which the fuzzer need not provide).
std::string WriteEach(const KelRtcpPacket *p) {
    std::string all;
    KelString out;
    KelStringConstructDefault(&out, allocator);
    for (const KelRtcpSubpacket *sp = p->subpackets.begin; sp != p->subpackets.end; ++sp) {
        const KelSizeT n = KelRtcpSubpacketGetNetworkPacketLength(sp);
        if (n == 0) {
            continue;
        }
        KelStringAssignCStrLen(&out, "", 0);
        if (KelRtcpSubpacketWrite(sp, &out, false)) {
            Check(out.length == n);
            all.append(KelStringGetCStr(&out), out.length);
        }
    }
    KelStringDestruct(&out);
    return all;
}

bool Parse(KelRtcpPacket *p, const std::string &bytes) {
    KelString s;
    KelStringConstructCStrLen(&s, bytes.data(), bytes.size(), allocator);
    const bool ok = KelRtcpPacketParseNetworkPacket(p, &s);
    KelStringDestruct(&s);
    return ok;
}

void FuzzRtp(const uint8_t *data, size_t size) {
    KelDataBuffer packet, payload;
    KelDataBufferConstruct(&packet, size, allocator);
    if (size > 0) {
        std::memcpy(KelDataBufferGetData(&packet), data, size);
    }
    KelDataBufferSetLength(&packet, size);
    KelDataBufferConstruct(&payload, 0, allocator);
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, allocator);
    if (KelRtpHeaderFromBuf(&h, &packet, &payload)) {
        Check(KelDataBufferGetLength(&payload) + KelRtpHeaderGetEncodedLength(&h) <= size);
        Check(KelDataBufferGetData(&payload) >= KelDataBufferGetData(&packet));
    }
    KelRtpHeaderDestruct(&h);
    KelDataBufferDestruct(&payload);
    KelDataBufferDestruct(&packet);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!KelRtpInitialize()) {
        std::abort();
    }
    allocator = KelMallocAllocatorGetDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzRtp(data, size);

    const std::string input(reinterpret_cast<const char *>(data), size);
    KelRtcpPacket fresh, reused;
    KelRtcpPacketConstructDefault(&fresh, allocator);
    KelRtcpPacketConstructDefault(&reused, allocator);
    // A packet full of records of other types first: the input then reads in place over them.
    const std::string filler = std::string("\x81\xc9\x00\x07", 4) + std::string(28, '\x01') +
                               std::string("\x8f\xce\x00\x03\0\0\0\1\0\0\0\2Tk\0\7", 16) +
                               std::string("\x84\xce\x00\x04\0\0\0\1\0\0\0\0\0\0\0\3\7\0\0\0", 20) +
                               std::string("\x81\xca\x00\x02\0\0\0\5\1\0\0\0", 12);
    Check(Parse(&reused, filler));
    const bool ok = Parse(&fresh, input);
    Check(Parse(&reused, input) == ok);
    if (ok) {
        const std::string first = WriteEach(&fresh);
        Check(first == WriteEach(&reused));
        KelRtcpPacket again;
        KelRtcpPacketConstructDefault(&again, allocator);
        if (!first.empty()) {
            Check(Parse(&again, first));
            const std::string second = WriteEach(&again);
            Check(Parse(&again, second));
            Check(WriteEach(&again) == second);
        }
        KelRtcpPacketDestruct(&again);
    }
    KelRtcpPacketDestruct(&reused);
    KelRtcpPacketDestruct(&fresh);
    return 0;
}
