// QWKE kludge lines for fields longer than the QWK header's.
#include "qwk/long_fields.h"

#include "text/text.h"

namespace {

constexpr uint8_t kSoftReturn = 141;
constexpr uint8_t kQwkLineEnd = 227;

// The field's text made safe to stand on one line, then without the spaces
// around it that a reader drops: what a reader takes back is what was
// written.  Bytes become spaces first, so a field of control bytes gives no
// line rather than one of spaces.  Both line ends go, whichever the packet
// uses: readers end a line at either.
std::string KludgeValue(std::string text, char line_end) {
  for (char& c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 32 || b == kSoftReturn || b == kQwkLineEnd || c == line_end) c = ' ';
  }
  return TrimSpaces(text);
}

void AddLine(std::vector<std::string>* lines, const char* key, const std::string& value,
             char line_end) {
  if (value.size() > kQwkFieldWidth) lines->push_back(key + value + line_end);
}

}  // namespace

std::vector<std::string> LongFieldLines(const StoredMessage& m, char line_end) {
  std::vector<std::string> lines;
  AddLine(&lines, "To: ", KludgeValue(UpperText(FieldText(m.ToName)), line_end), line_end);
  AddLine(&lines, "From: ", KludgeValue(UpperText(FieldText(m.FromName)), line_end), line_end);
  AddLine(&lines, "Subject: ", KludgeValue(FieldText(m.Subject), line_end), line_end);
  if (!lines.empty()) lines.push_back(std::string(1, line_end));
  return lines;
}
