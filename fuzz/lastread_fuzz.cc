// An area's LREAD.DAT (and, for the sysop, LASTREAD): the caller's pointer
// read and stored again.
#include <string_view>

#include "core/opus_files.h"
#include "core/pointers.h"
#include "fuzz/fuzz_util.h"

namespace {

constexpr const char* kArea = "C:\\OPUS\\MSG\\LOCAL\\";

void ReadAndWrite(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  // The sysop's pointer is also kept in LASTREAD.
  if (size % 2) BbsUser.Raw[kUserPrivilege] = 208;
  fuzz::WriteFile("C:\\OPUS\\MSG\\LOCAL\\LREAD.DAT",
                  std::string_view(reinterpret_cast<const char*>(data), size));
  LastReadRecord record;
  int32_t highest = 0;
  ReadAreaPointer(kArea, BbsUser, &record, &highest);
  record.LastRead = static_cast<uint16_t>(record.LastRead + 1);
  WriteAreaPointer(kArea, BbsUser, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(ReadAndWrite, data, size);
  return 0;
}
