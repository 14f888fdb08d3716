// A reply packet's message file (BBSID.MSG) imported whole: headers, text
// blocks, control messages, echomail lines and the bad-message directory.
#include <string_view>

#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "rep/import.h"

namespace {

void Import(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  // Half the inputs also read the QWKE kludge lines at the top of replies.
  Config.Qwke = size % 2 == 1;
  fuzz::WriteFile("C:\\WORK\\MYBBS.MSG",
                  std::string_view(reinterpret_cast<const char*>(data), size));
  ImportReplies();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Import, data, size);
  fuzz::RemoveNewMessages();
  return 0;
}
