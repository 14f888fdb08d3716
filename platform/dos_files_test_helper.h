// Test-only seam of the DOS file layer: replaces the host write call so a
// test can simulate a full disk (short writes) or an I/O error.
#ifndef TOLVARN_PLATFORM_DOS_FILES_TEST_HELPER_H_
#define TOLVARN_PLATFORM_DOS_FILES_TEST_HELPER_H_

#include <cstddef>
#include <cstdint>

struct DosWriteSeam {
  // Returns the DOS code; *written is what was "written".  Null = real write.
  uint16_t (*write)(int handle, const void* buf, std::size_t n, std::size_t* written);
};
// Installs a seam; pass nullptr to restore the real write.
void DosSetWriteSeam(const DosWriteSeam* seam);

#endif  // TOLVARN_PLATFORM_DOS_FILES_TEST_HELPER_H_
