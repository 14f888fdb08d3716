// The colour-tag language in every output mode.  Two properties besides
// not crashing: a text made literal comes out as it went in, and in ANSI
// mode every escape sequence a tag gives holds only numbers, so no tag can
// be any other terminal command.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/tags.h"

namespace {

void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %zu bytes\n", what, text.size());
  std::abort();
}

std::string ControlsAsSpaces(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<uint8_t>(c) < 32 || c == 127) c = ' ';
  }
  return out;
}

// Each ESC starts ESC "[" digits-and-semicolons and a final letter from the
// tag table, or is the lone ESC of the clear-screen string.
void CheckAnsi(const std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b') continue;
    if (i + 1 < out.size() && out[i + 1] == '\x1b') continue;
    if (i + 1 >= out.size()) return;  // cut at 255
    if (out[i + 1] != '[') Fail("escape without [", input);
    std::size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    if (j == out.size()) return;
    if (std::string_view("mHJKf").find(out[j]) == std::string_view::npos) {
      Fail("escape sequence with a foreign command", input);
    }
    i = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (uint8_t mode = 0; mode <= 4; ++mode) {
    std::string out = TranslateTags(text, mode);
    if (out.size() > 255) Fail("translation above 255 characters", text);
    if (mode == 2 && text.find('\x1b') == std::string_view::npos) CheckAnsi(out, text);
    // Doubled, a text of up to 127 characters stays within the 255 read.
    if (size <= 127 && TranslateTags(LiteralText(text), mode) != ControlsAsSpaces(text)) {
      Fail("literal text changed by the translation", text);
    }
  }
  return 0;
}
