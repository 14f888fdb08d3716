// SHA-256 (FIPS 180-4), for recognising a file the door has seen before by
// its bytes alone.  Fed in pieces of any size; the digest is the same as of
// the whole.
#ifndef TOLVARN_TEXT_SHA256_H_
#define TOLVARN_TEXT_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

struct Sha256 {
  uint32_t State[8];
  uint8_t Block[64];
  std::size_t Used;  // bytes waiting in Block
  uint64_t Length;   // bytes fed so far
};

void Sha256Start(Sha256* s);
void Sha256Add(Sha256* s, const void* data, std::size_t n);
Sha256Digest Sha256Finish(Sha256* s);

// The digest of one text, and a digest as 64 lower-case hex digits.
Sha256Digest Sha256Of(std::string_view data);
std::string Sha256Hex(const Sha256Digest& digest);

#endif  // TOLVARN_TEXT_SHA256_H_
