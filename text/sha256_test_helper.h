// Test-only seam of SHA-256: the portable rounds on a processor that has the
// SHA extensions, so that both ways are checked against the same vectors.
#ifndef TOLVARN_TEXT_SHA256_TEST_HELPER_H_
#define TOLVARN_TEXT_SHA256_TEST_HELPER_H_

// True selects the portable rounds; false the best the processor has.
// Returns true when that is not the portable way.
bool Sha256UsePortableRounds(bool portable);

#endif  // TOLVARN_TEXT_SHA256_TEST_HELPER_H_
