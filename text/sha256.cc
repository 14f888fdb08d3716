// SHA-256 compression and padding, written from FIPS 180-4.  Processors
// with the SHA extensions compress with them (a packet of several MB is
// hashed on every upload); the others use the portable rounds.
#include "text/sha256.h"

#include <cstring>

#include "text/sha256_test_helper.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define TOLVARN_SHA_EXTENSIONS 1
#endif

namespace {

// Hashes a byte stream in blocks of 64 bytes. Sha256Start sets the state, Sha256Add compresses
// whole blocks and keeps the remainder in Block, and Sha256Finish pads by calling Sha256Add again
// before it writes the state out as bytes. Blocks are compressed through one function pointer
// shared by all hashes, set at the first use or by Sha256UsePortableRounds. Both implementations
// take and leave the state in the same layout, so the choice does not affect the digest.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie in 1..31, because a shift by 32 is undefined; the callers pass constants from 2 to
// 25.
uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void CompressOne(uint32_t* state, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are big-endian whatever the host order: the bytes 61 62 63 80 become 0x61626380.
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25);
    uint32_t choose = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choose + kRound[i] + w[i];
    uint32_t s0 = Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    // The order matters: each variable takes its neighbour's value before that neighbour is
    // overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds' result is added to the state from before the block, modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void CompressPortable(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) CompressOne(state, p);
}

#ifdef TOLVARN_SHA_EXTENSIONS
// The same rounds on the SHA extensions: four words of the schedule per
// vector, two rounds per instruction.  The state is held as ABEF and CDGH,
// the order the round instruction takes.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressExtensions(uint32_t* state,
                                                                    const uint8_t* p,
                                                                    std::size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, which gives the same big-endian words as
  // CompressOne.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The vector names list lanes from high to low, so state[0], which is a, sits in the lowest lane
  // of dcba. The shuffles below regroup the two halves of the state into abef and cdgh.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i w[16];
    for (int g = 0; g < 4; ++g) {
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)),
                              byte_swap);
    }
    for (int g = 4; g < 16; ++g) {
      // Builds four schedule words at once: msg1 covers the terms 16 and 15 words back, the alignr
      // picks the words 7 back, and msg2 adds the term 2 back, including for the upper two lanes,
      // which depend on words it has just made.
      __m128i t = _mm_sha256msg1_epu32(w[g - 4], w[g - 3]);
      t = _mm_add_epi32(t, _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
      w[g] = _mm_sha256msg2_epu32(t, w[g - 1]);
    }
    for (int g = 0; g < 16; ++g) {
      __m128i k = _mm_add_epi32(w[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Two rounds turn the old abef into the new cdgh, so only the other half is computed and the
      // variables swap roles. The second call swaps them back, which leaves both names correct
      // after every four rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      // The instruction reads its two round inputs from the low lanes, so the upper pair is moved
      // down first.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Reverses the regrouping done on entry, so that state holds a to h in order again.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  // Must be read before the next query, which overwrites b.
  const bool sha = (b & (1u << 29)) != 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool sse41 = (c & (1u << 19)) != 0, ssse3 = (c & (1u << 9)) != 0;
  return sha && sse41 && ssse3;
}
#endif

using CompressFunction = void (*)(uint32_t*, const uint8_t*, std::size_t);

CompressFunction ChooseCompress() {
#ifdef TOLVARN_SHA_EXTENSIONS
  if (HasShaExtensions()) return CompressExtensions;
#endif
  return CompressPortable;
}

// Null means not chosen yet; afterwards the processor is not queried again for each call.
CompressFunction chosen_compress = nullptr;  // chosen at the first use

// Compresses whole 64-byte blocks.
void Compress(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  if (chosen_compress == nullptr) chosen_compress = ChooseCompress();
  chosen_compress(state, p, blocks);
}

}  // namespace

bool Sha256UsePortableRounds(bool portable) {
  chosen_compress = portable ? CompressPortable : ChooseCompress();
  return chosen_compress != CompressPortable;
}

void Sha256Start(Sha256* s) {
  std::memcpy(s->State, kInitial, sizeof kInitial);
  // With Used at 0 nothing in Block counts, so its bytes need no clearing.
  s->Used = 0;
  s->Length = 0;
}

void Sha256Add(Sha256* s, const void* data, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Between calls Used stays below 64 and equals Length modulo 64.
  s->Length += n;
  if (s->Used > 0) {
    // Tops up a partial block first. With 60 bytes waiting and 10 fed, 4 complete the block and 6
    // are left for the code below.
    std::size_t take = n < 64 - s->Used ? n : 64 - s->Used;
    std::memcpy(s->Block + s->Used, p, take);
    s->Used += take;
    p += take;
    n -= take;
    // The block is still not full, so the bytes wait for the next call.
    if (s->Used < 64) return;
    Compress(s->State, s->Block, 1);
    s->Used = 0;
  }
  const std::size_t blocks = n / 64;
  // Whole blocks are compressed straight from the caller's buffer without passing through Block.
  if (blocks > 0) Compress(s->State, p, blocks);
  p += blocks * 64;
  n -= blocks * 64;
  if (n > 0) std::memcpy(s->Block, p, n);
  s->Used = n;
}

Sha256Digest Sha256Finish(Sha256* s) {
  // Taken before the padding is fed, because Sha256Add counts those bytes in Length too.
  uint64_t bits = s->Length * 8;
  // The longest padding is 64 bytes, at Used 56. With 3 bytes waiting it is 53, and the 8 length
  // bytes complete one block; with 60 waiting it is also 60, which ends at 128, two blocks.
  uint8_t pad[72] = {0x80};
  // Pad to 56 bytes past a block boundary, then the length in bits.
  std::size_t pad_length = s->Used < 56 ? 56 - s->Used : 120 - s->Used;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  uint64_t fed = s->Length;
  Sha256Add(s, pad, pad_length);
  Sha256Add(s, length, 8);
  // Only the byte count is put back. State now includes the padding, so the struct needs
  // Sha256Start before it hashes anything else.
  s->Length = fed;
  Sha256Digest d;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) d[4 * i + j] = static_cast<uint8_t>(s->State[i] >> (24 - 8 * j));
  }
  return d;
}

Sha256Digest Sha256Of(std::string_view data) {
  Sha256 s;
  Sha256Start(&s);
  Sha256Add(&s, data.data(), data.size());
  return Sha256Finish(&s);
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}
