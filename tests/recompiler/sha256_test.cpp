/*
 * Checks sha256_hex against known digests of fixed messages and, when the build supplies a vector
 * file, against digests of a generated buffer and its prefixes. The fixed messages cover the ways
 * in which padding can fall at the end of a block.
 */
#include <gtest/gtest.h>

#include <string>

#include "recompiler/sha256.hpp"
#include "tests/support/random_bytes.hpp"

#ifdef VELKO3_SHA256_VECTORS
#include "sha256_vectors.inc"
#endif

using velko3::recomp::sha256_hex;

namespace {

std::string digest_of(const std::string& text) {
    return sha256_hex(reinterpret_cast<const u8*>(text.data()), text.size());
}

}  // namespace

TEST(Sha256, FipsExamples) {
    // The 56-byte message leaves no room for the padding byte and 8-byte length in its block, so a
    // second is needed. The million bytes fill exactly 15625 blocks, leaving the padding a block
    // of its own.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(digest_of(text), expected) << text.size() << " bytes";
    // A null pointer is valid with length zero. cases[0] must stay the empty message.
    EXPECT_EQ(sha256_hex(nullptr, 0), cases[0].second);
}

#ifdef VELKO3_SHA256_VECTORS
// Expected digests come from sha256sum at build time, so this also runs where sha256sum is absent.
TEST(Sha256, MatchesSha256sumForEveryShortLengthAndMegabytes) {
    const std::vector<u8> input = velko3::test::random_bytes(kVectorSize, kVectorSeed);
    // n is both index and prefix length, so entry 0 belongs to the empty prefix.
    for (std::size_t n = 0; n < std::size(kPrefixDigests); ++n) {
        EXPECT_EQ(sha256_hex(input.data(), n), kPrefixDigests[n]) << n << " bytes";
    }
    EXPECT_EQ(sha256_hex(input.data(), input.size()), kWholeDigest);
}
#endif
