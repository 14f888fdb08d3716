// SYSMSG.DAT walked as every module walks it, then searched for the area
// named by the input's first two bytes, with the caller's rights on each.
#include <string_view>

#include "core/opus_files.h"
#include "fuzz/fuzz_util.h"
#include "text/text.h"

namespace {

void Walk(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  fuzz::WriteFile("C:\\OPUS\\SYSMSG.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  SysMsgWalker w;
  if (SysMsgOpen(&w) != kDosOk) return;
  int records = 0;
  while (SysMsgNext(&w)) {
    (void)AreaVisible(w.Area);
    (void)AreaReadOnly(w.Area);
    ++records;
  }
  SysMsgClose(&w);
  int32_t wanted = size >= 2 ? GetU16(data) : 1;
  MessageArea area;
  PathText directory;
  Text origin;
  (void)FindArea(wanted, &area, &directory, &origin);
  (void)records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Walk, data, size);
  return 0;
}
