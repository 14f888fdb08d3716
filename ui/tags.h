// The colour-tag language: every text the door shows carries bracketed tags
// such as "[yellow on black]", "[cls]" or "[NewLine]", turned into the bytes
// of the caller's terminal kind at the moment the text is sent.
#ifndef TOLVARN_UI_TAGS_H_
#define TOLVARN_UI_TAGS_H_

#include <cstdint>
#include <string>
#include <string_view>

// Output modes (Run.OutputMode).
enum OutputModeKind : uint8_t {
  kOutputPlain = 1,
  kOutputAnsi = 2,
  kOutputAvatar = 3,
};

// Translates the tags of text (at most 255 characters are read) for mode:
// "[[" gives "[", colour tags "[fg on bg]" and the keywords BLINK, HOME,
// NEWLINE, CLREOL and CLS give the mode's bytes, an unknown tag gives
// nothing, anything that is not a tag is copied.  Any other mode drops
// every tag.  The result is cut at 255 characters.
std::string TranslateTags(std::string_view text, uint8_t mode);

#endif  // TOLVARN_UI_TAGS_H_
