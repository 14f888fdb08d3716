// A stored message (n.MSG) turned into QWK blocks of MESSAGES.DAT, with
// the line-end byte, MAXLINES, kludge display and QWKE taken from the
// input's last byte.  MESSAGES.DAT must always be whole 128-byte blocks.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/opus_files.h"
#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "qwk/blocks.h"
#include "qwk/stored_message.h"

namespace {

void Convert(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  uint8_t knobs = size > 0 ? data[size - 1] : 0;
  static const uint8_t kMaxLines[] = {60, 1, 5, 255};
  Config.MaxLines = kMaxLines[knobs & 3];
  Config.ShowKludges = (knobs & 4) != 0;
  Config.LineEndByte = (knobs & 8) ? 13 : 227;
  BbsUser.Raw[kUserPrivilege] = (knobs & 16) ? 208 : 80;
  // The long-field kludge lines of QWKE at the top of the text.
  Config.Qwke = (knobs & 32) != 0;
  fuzz::WriteFile("C:\\WORK\\IN.MSG", std::string_view(reinterpret_cast<const char*>(data), size));
  BeginMessagesFile();
  DosHandle h = kNoHandle;
  if (OpenStoredMessage("C:\\WORK\\IN.MSG", &h) != kDosOk) std::abort();
  StoredMessage message;
  if (ReadStoredHeader(h, &message)) {
    BlockNumber += 1;
    ConvertMessage(h, message, "17", 1, nullptr);
  } else {
    DosClose(h);
  }
  EndMessagesFile();
  auto bytes = std::filesystem::file_size(fuzz::HostPath("C:\\WORK\\MESSAGES.DAT"));
  if (bytes % kQwkBlockSize != 0 || bytes / kQwkBlockSize < BlockNumber) {
    std::fprintf(stderr, "MESSAGES.DAT of %zu bytes, block number %u\n",
                 static_cast<std::size_t>(bytes), BlockNumber);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Convert, data, size);
  return 0;
}
