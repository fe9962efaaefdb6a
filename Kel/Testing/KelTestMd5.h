// MD5 (RFC 1321) for comparing decoded pictures with the per-picture
// digests of ffmpeg's framemd5 and of reference-decoder fixtures. Checks
// only; nothing secret goes through it.
#ifndef KEL_TESTING_KELTESTMD5_H
#define KEL_TESTING_KELTESTMD5_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace keltest {

// Computes an MD5 digest over input that may arrive in pieces. Update gathers bytes in a 64-byte
// block, and each time the block fills, Transform folds it into the four-word state and filling
// starts over. Hex sends the padding and the length through Update as well, then prints the state.
// How the input is split between Update calls does not change the digest, but Hex must come last
// and only once, because its padding stays in the state.
class Md5 {
public:
    void Update(const void *data, size_t size) {
        const auto *p = static_cast<const uint8_t *>(data);
        length_ += size;
        while (size > 0) {
            // used_ is below 64 here, so each pass takes at least one byte. 100 bytes into an
            // empty block go as 64, a Transform, then 36 left waiting.
            const size_t take = std::min(size, sizeof block_ - used_);
            std::memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            size -= take;
            if (used_ == sizeof block_) {
                Transform(block_);
                used_ = 0;
            }
        }
    }
    // Lower-case hex digest; the object is spent afterwards.
    std::string Hex() {
        // Read before padding starts, because Update counts the padding bytes in length_ too.
        const uint64_t bits = length_ * 8;
        const uint8_t pad = 0x80, zero = 0;
        // The padding must stop at 56 to leave eight bytes for the length. After 3 bytes, 52 zeros
        // follow the marker; after 60, three zeros complete this block and 56 more go into the
        // next.
        Update(&pad, 1);
        while (used_ != 56) Update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
        // Fills the block exactly, so the last Transform has run before state_ is read.
        Update(len, 8);
        static const char *digits = "0123456789abcdef";
        std::string out;
        for (uint32_t v : state_)
            for (int i = 0; i < 4; ++i) {
                // Low byte first: a word 0x67452301 prints as 01234567.
                const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
                out += digits[b >> 4];
                out += digits[b & 15];
            }
        return out;
    }

private:
    // c must stay within 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
    static uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    void Transform(const uint8_t *b) {
        static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        static constexpr uint32_t kSine[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        uint32_t m[16];
        // Building words from bytes keeps the result independent of host byte order and alignment.
        for (int i = 0; i < 16; ++i)
            m[i] = b[4 * i] | (uint32_t{b[4 * i + 1]} << 8) | (uint32_t{b[4 * i + 2]} << 16) |
                   (uint32_t{b[4 * i + 3]} << 24);
        uint32_t a = state_[0], bb = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (bb & c) | (~bb & d);
                g = i;
            } else if (i < 32) {
                f = (d & bb) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = bb ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (bb | ~d);
                g = (7 * i) % 16;
            }
            // The old d is saved because it becomes a after d is overwritten.
            const uint32_t t = d;
            d = c;
            c = bb;
            bb = bb + Rotl(a + f + kSine[i] + m[g], kShift[i]);
            a = t;
        }
        state_[0] += a;
        state_[1] += bb;
        state_[2] += c;
        state_[3] += d;
    }

    uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

}  // namespace keltest

#endif  // KEL_TESTING_KELTESTMD5_H
