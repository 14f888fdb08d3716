// Test-only seam of the packet clock that CONTROL.DAT's date line reads.
#ifndef TOLVARN_QWK_CONTROL_FILES_TEST_HELPER_H_
#define TOLVARN_QWK_CONTROL_FILES_TEST_HELPER_H_

#include "qwk/control_files.h"

// Installs a clock; nullptr restores the real one.
void SetPacketClock(PacketTime (*now)());

#endif  // TOLVARN_QWK_CONTROL_FILES_TEST_HELPER_H_
