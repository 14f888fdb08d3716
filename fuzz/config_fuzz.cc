// TOLVARN.CFG read from its file into the settings, with the ASSIGN lines
// applied to a path from the BBS's files.
#include <string_view>

#include "core/settings.h"
#include "fuzz/fuzz_util.h"

namespace {

void Load(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  fuzz::WriteFile("C:\\PROG\\TOLVARN.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  LoadConfiguration("C:\\PROG\\TOLVARN.CFG");
  (void)ApplyAssigns("C:\\OPUS\\MSG\\LOCAL\\");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Load, data, size);
  return 0;
}
