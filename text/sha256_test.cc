// SHA-256 against the standard test vectors, fed whole and in pieces.
#include "text/sha256.h"

#include "text/sha256_test_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks digests against known values and checks that splitting the input does not change them.
// ExpectStandardVectors hashes with whichever rounds are selected at the time, so the first test
// switches that process-wide selection between its two runs. The second test uses the digest of a
// single call as its reference.
void ExpectStandardVectors() {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.digest, Sha256Hex(Sha256Of(c.data))) << c.data.size() << " bytes";
  }
}

// The processor's own rounds, where it has them, and the portable ones.
TEST(Sha256Test, StandardVectors) {
  const bool extensions = Sha256UsePortableRounds(false);
  ExpectStandardVectors();
  // Without the extensions the run above already used the portable rounds.
  if (!extensions) return;
  Sha256UsePortableRounds(true);
  ExpectStandardVectors();
  // The selection outlives this test, so the default is put back.
  Sha256UsePortableRounds(false);
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  // Lengths around the 55/56/64-byte padding edges, fed in uneven pieces.
  std::string data;
  // The low bytes of multiples of 7 repeat only after 256 steps, so neighbouring blocks differ.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  // 55 bytes still leave room for the 0x80 byte and the length in one block, 56 do not; 119 and
  // 120 are the same edge one block later.
  for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    std::string_view whole(data.data(), length);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 100u}) {
      Sha256 s;
      Sha256Start(&s);
      for (std::size_t at = 0; at < length; at += piece) {
        std::size_t n = length - at < piece ? length - at : piece;
        Sha256Add(&s, whole.data() + at, n);
      }
      EXPECT_EQ(Sha256Of(whole), Sha256Finish(&s)) << length << " in pieces of " << piece;
    }
  }
}

}  // namespace
