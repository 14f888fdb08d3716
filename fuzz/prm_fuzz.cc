// The BBS's .PRM parameter file read into the settings (with the sample's
// SYSFILE.DAT after it).
#include <string_view>

#include "core/opus_files.h"
#include "fuzz/fuzz_util.h"

namespace {

void Read(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  fuzz::WriteFile("C:\\OPUS\\FUZZ.PRM", std::string_view(reinterpret_cast<const char*>(data), size));
  Config.PrmPath = "C:\\OPUS\\FUZZ.PRM";
  ReadSystemFiles();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Read, data, size);
  return 0;
}
