// The record scanner that lets received ciphertext skip OpenSSL until a
// whole record is there: where records end however the stream is cut, and
// headers no record has put it out of step for good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

namespace {

using Bytes = std::vector<KelUint8>;

// Builds a record as it looks on the wire: type, two version bytes, the body length with its high
// byte first, then filler. A body of 100 gives the length bytes 0x00 0x64, one of 300 gives 0x01
// 0x2C. The major version can be changed to make a header that must be refused.
Bytes Record(KelUint8 type, KelSizeT body, KelUint8 major = 3) {
    Bytes r = {type, major, 3, static_cast<KelUint8>(body >> 8), static_cast<KelUint8>(body & 0xFF)};
    r.resize(kelcstls::recordHeaderSize + body, 0xA5);
    return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The end is exclusive, so Slice(data, 0, 5) and Slice(data, 5, 50) join without overlap.
Bytes Slice(const Bytes &b, KelSizeT from, KelSizeT to) { return Bytes(b.begin() + from, b.begin() + to); }

// One stream cut into pieces. An entry of ended says whether at least one record ended within that
// piece, not how many did; lost is the scanner's state after the last piece.
struct Case {
    std::string name;
    std::vector<Bytes> pieces;
    std::vector<bool> ended;  // per piece
    bool lost;
};

TEST(KelCsTlsRecordScanner, FindsRecordEndsHoweverTheStreamIsCut) {
    const Bytes data = Record(23, 100);
    const Bytes alert = Record(21, 0);  // no body: it ends with its header
    const Bytes largest = Record(23, kelcstls::recordMaxBody);
    // In the rows that end lost, a good record follows the bad header and must still report false,
    // as the scanner does not get back in step. The garbage row reports true for its first piece,
    // because a whole record ended there before the bad header.
    std::vector<Case> cases = {
        {"one record in one piece", {data}, {true}, false},
        {"an empty body", {alert}, {true}, false},
        {"the largest body", {largest}, {true}, false},
        {"a body in three pieces", {Slice(data, 0, 5), Slice(data, 5, 50), Slice(data, 50, data.size())},
         {false, false, true}, false},
        {"two records and the start of a third, then its rest",
         {Cat({data, alert, Slice(data, 0, 3)}), Slice(data, 3, data.size())}, {true, true}, false},
        {"a record's last byte alone, then a whole one",
         {Slice(data, 0, data.size() - 1), Slice(data, data.size() - 1, data.size()), alert}, {false, true, true},
         false},
        {"an old-style hello", {{0x80, 0x2E, 0x01, 0x03, 0x01}, data}, {false, false}, true},
        {"a version no TLS record has", {Record(22, 10, 2), data}, {false, false}, true},
        {"an unknown type", {Record(24, 10), data}, {false, false}, true},
        {"a body longer than any record's", {Record(23, kelcstls::recordMaxBody + 1), data}, {false, false}, true},
        {"garbage after good records", {Cat({data, Bytes{0x00, 0x00, 0x00, 0x00, 0x00}}), data}, {true, false}, true},
    };
    // Cuts the header at each inner position, so the length is also put together from two pieces,
    // as when only its high byte has arrived.
    for (KelSizeT cut = 1; cut < kelcstls::recordHeaderSize; ++cut) {
        cases.push_back({"a header cut after byte " + std::to_string(cut),
                         {Slice(data, 0, cut), Slice(data, cut, data.size())},
                         {false, true},
                         false});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scanner for each case, but the same one for all its pieces, since it has to
        // remember a partial header or body between calls.
        kelcstls::RecordScanner r{};
        // Stops the test if a row is malformed, before the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(c.pieces.size(), c.ended.size());
        for (KelSizeT i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(kelcstls::RecordsEnded(&r, c.pieces[i].data(), c.pieces[i].size()), c.ended[i]) << i;
        }
        EXPECT_EQ(r.lost, c.lost);
    }
}

}  // namespace
