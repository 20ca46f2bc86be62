/*
 * Computes a SHA-256 digest in one pass over memory. sha256_hex makes a padded copy of the whole
 * input and hands its 64-byte blocks, in order, to compress, which folds each one into the eight
 * state words. Those words are then printed as hexadecimal digits. No state outlives a call, but a
 * call needs about as much extra memory as its input.
 */
#include "recompiler/sha256.hpp"

#include <cstring>
#include <vector>

namespace velko3::recomp {
namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kLengthFieldSize = 8;

constexpr u32 kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr u32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1..31: with 0 or 32 one of the two shifts would be by the full width of the
// word, which C++ leaves undefined.
u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

u32 read_be32(const u8* p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]}; }

void compress(u32 (&state)[8], const u8* block) {
    u32 w[64];
    for (int t = 0; t < 16; ++t) w[t] = read_be32(block + 4 * t);
    // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule has to be
    // filled in rising order.
    for (int t = 16; t < 64; ++t) {
        const u32 s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const u32 s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[t] + w[t];
        const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The old state is added to the result, so each block's outcome depends on all the blocks
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

// The buffer size leaves room for the 0x80 byte and the 8 length bytes: 55 input bytes give 127 /
// 64 = 1 block, 56 give 128 / 64 = 2, and empty input still gives one.
std::string sha256_hex(const u8* data, std::size_t size) {
    // The padded message: input, 0x80, zeros, then the bit length in the last 8 bytes.
    std::vector<u8> message((size + kBlockSize + kLengthFieldSize) / kBlockSize * kBlockSize, 0);
    // Empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) std::memcpy(message.data(), data, size);
    message[size] = 0x80;
    const u64 bits = static_cast<u64>(size) * 8;
    // Filled from the last byte backwards, which stores the bit count big-endian whatever the
    // host's byte order.
    for (std::size_t i = 0; i < kLengthFieldSize; ++i) {
        message[message.size() - 1 - i] = static_cast<u8>(bits >> (8 * i));
    }

    u32 state[8];
    std::memcpy(state, kInitialHash, sizeof state);
    for (std::size_t offset = 0; offset < message.size(); offset += kBlockSize) compress(state, message.data() + offset);

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const u32 word : state) {
        // Shifts run from 28 down to 0, so 0x6a09e667 prints as "6a09e667".
        for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xF]);
    }
    return hex;
}

}  // namespace velko3::recomp
