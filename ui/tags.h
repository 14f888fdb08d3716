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
// nothing, anything that is not a tag is copied.  A colour name that is
// not in the mode's table gives no code: its text never goes into the
// escape sequence, where its letters would be commands of their own.  Any other mode drops
// every tag.  The result is cut at 255 characters.
std::string TranslateTags(std::string_view text, uint8_t mode);

// A text from outside the door (a name, a subject from a reply packet) made
// fit to pass through TranslateTags as it stands: every "[" doubled, so it
// can start no tag, and control bytes (0-31, 127) shown as spaces, so that
// nothing in it can move the cursor or clear a screen.
std::string LiteralText(std::string_view text);

#endif  // TOLVARN_UI_TAGS_H_
