// TOLVARN.DAT: the caller's chain of records loaded, changed and saved.
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "ui/door_user.h"

namespace {

void LoadAndSave(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  fuzz::WriteFile("C:\\PROG\\TOLVARN.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  LoadDoorUser();
  if (!IsKnown()) InitNewDoorUser();
  // Areas in the first and in a later chunk of the selection.
  FlipAreaSelection(3);
  FlipAreaSelection(size % 32768);
  SetOption(kOptionNews, !OptionSet(kOptionNews));
  SaveDoorUser();
  CloseDoorUser();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(LoadAndSave, data, size);
  return 0;
}
