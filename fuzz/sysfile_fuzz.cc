// SYSFILE.DAT, the BBS's file areas, read after the sample's .PRM, with a
// QWK file area to look up in it.
#include <string_view>

#include "core/opus_files.h"
#include "core/settings.h"
#include "fuzz/fuzz_util.h"

namespace {

void Read(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  fuzz::WriteFile("C:\\OPUS\\SYSFILE.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  ApplyConfigurationText(size % 2 ? "QWKAREA 12\r\n" : "QWKAREA 1\r\n");
  ReadSystemFiles();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Read, data, size);
  return 0;
}
