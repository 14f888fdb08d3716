// Reply threads: Reference to ReplyTo, and NextReply of the answered message.
#include "rep/reply_links.h"

#include <cstddef>

#include "platform/dos_files.h"
#include "qwk/blocks.h"
#include "qwk/stored_message.h"

namespace {
// Turns a reply's Reference field into a message number, checks that this message exists in the
// area and, once the reply has its own number, links the two. Zero means "answers nothing"
// throughout, so each result can be passed on unchecked.
constexpr std::size_t kReferenceWidth = 8;
}  // namespace

uint16_t ReplyReference(const uint8_t* header) {
  const uint8_t* field = header + kQwkReference;
  std::size_t end = 0;
  while (end < kReferenceWidth && field[end] != 0) ++end;
  std::size_t begin = 0;
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && field[end - 1] == ' ') --end;
  if (begin == end) return 0;
  uint32_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (field[i] < '0' || field[i] > '9') return 0;
    value = value * 10 + (field[i] - '0');  // eight digits stay below 2^32
  }
  // 65541 has to give 0; cut to 16 bits it would name message 5.
  return value <= 0xffff ? static_cast<uint16_t>(value) : 0;
}

uint16_t AnsweredMessage(std::string_view directory, uint16_t reference, bool echomail) {
  if (reference == 0 || (echomail && reference == 1)) return 0;
  // Read-only: a message the door may not write is still the one answered.
  DosHandle h = kNoHandle;
  if (DosOpen(MessageFileName(directory, reference), DosAccess::kRead, &h) != kDosOk) return 0;
  int64_t size = 0;
  bool whole = DosFileSize(h, &size) == kDosOk && size >= static_cast<int64_t>(kStoredHeaderSize);
  DosClose(h);
  return whole ? reference : 0;
}

void LinkAnsweredMessage(std::string_view directory, uint16_t answered, int32_t reply) {
  // A message linked to itself would make a thread without end, and a number above 65535 would be
  // cut to another message's.
  if (answered == 0 || reply <= 0 || reply > 0xffff || reply == answered) return;
  (void)SetNextReplyInPlace(MessageFileName(directory, answered), static_cast<uint16_t>(reply));
}
