// Test-only seams of the DOS file layer: a replaceable host write call, so a
// test can simulate a full disk (short writes) or an I/O error, a hook after
// every change on disk, and the host-error mapping the platform files share.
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

// Called after every call that changes what is on disk (a create, a
// write, a link, a rename, a delete, a new directory) has done so, with
// the call's name: a test can end the process after any step of a longer
// piece of work.  Null = no calls.
struct DosStepSeam {
  void (*after)(const char* call);
};
void DosSetStepSeam(const DosStepSeam* seam);

// The DOS code for a host error number; dir_op selects the column of the
// directory services (make, remove, change directory, file search).
uint16_t DosCodeFromHostError(int host_error, bool dir_op);

#endif  // TOLVARN_PLATFORM_DOS_FILES_TEST_HELPER_H_
