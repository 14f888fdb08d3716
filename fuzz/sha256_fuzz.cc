// SHA-256 against OpenSSL's, on the portable rounds and on the processor's
// SHA extensions (where it has them), with the input fed whole and in
// pieces whose sizes the input draws.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "text/sha256.h"
#include "text/sha256_test_helper.h"

namespace {

Sha256Digest Reference(std::string_view data) {
  Sha256Digest d{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr) != 1 ||
      n != kSha256Size) {
    std::fprintf(stderr, "OpenSSL's SHA-256 failed\n");
    std::abort();
  }
  return d;
}

Sha256Digest InPieces(std::string_view data) {
  Sha256 s;
  Sha256Start(&s);
  std::size_t at = 0, k = 0;
  while (at < data.size()) {
    // 0 to 130 bytes: empty pieces, parts of a block, more than one.
    std::size_t n = static_cast<uint8_t>(data[k++ % data.size()]) % 131;
    if (n > data.size() - at) n = data.size() - at;
    Sha256Add(&s, data.data() + at, n);
    if (n == 0) Sha256Add(&s, data.data() + at, n = 1);  // an empty piece, then on
    at += n;
  }
  return Sha256Finish(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const Sha256Digest want = Reference(data);
  for (bool portable : {true, false}) {
    const bool extensions = Sha256UsePortableRounds(portable);
    if (!portable && !extensions) break;  // the processor has no other way
    if (Sha256Of(data) != want || InPieces(data) != want) {
      std::fprintf(stderr, "SHA-256 of %zu bytes differs from OpenSSL's (%s rounds)\n", size,
                   portable ? "portable" : "processor");
      std::abort();
    }
  }
  return 0;
}
