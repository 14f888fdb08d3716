// Reading the message file of a reply packet (BBSID.MSG): 128-byte blocks
// through a read buffer, the fields of a reply header, and the reply's text
// turned from 227-ended lines into stored-message lines.  Everything in the
// file is untrusted: counts larger than the file, blocks cut short, NUL and
// 8-bit bytes anywhere are read without a fault.
#ifndef TOLVARN_REP_REPLY_READER_H_
#define TOLVARN_REP_REPLY_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"
#include "qwk/blocks.h"

// Reply headers have the layout of the packet's message headers
// (QwkHeaderOffset).
constexpr std::size_t kReplyBlockSize = kQwkBlockSize;
constexpr std::size_t kReplyNameWidth = 25;  // To, From, Subject

// The open reply file with its read buffer.
struct ReplyFile {
  DosHandle Handle = kNoHandle;
  std::vector<uint8_t> Buffer;
  std::size_t Position = 0;  // next unread byte in Buffer
  std::size_t End = 0;       // bytes held in Buffer
  bool AtEnd = false;        // the file gave no more bytes
};

// Opens path for reading without following a symbolic link.
[[nodiscard]] uint16_t OpenReplyFile(std::string_view path, ReplyFile* file);
void CloseReplyFile(ReplyFile* file);
// Reads up to 128 bytes into block; the count (below 128 only at the end of
// the file).  A read error ends the run through the run-time error path.
std::size_t ReadReplyBlock(ReplyFile* file, uint8_t* block);

// A text field: the bytes before its first NUL, at most width of them.
std::string ReplyField(const uint8_t* header, std::size_t offset, std::size_t width);
// Blocks: the text before its first space as a number (0 when malformed).
int ReplyBlockCount(const uint8_t* header);

// Collects reply text bytes and gives stored-message lines (CR LF ended).
// Byte 227 ends a line, and so do CR, LF and CR LF: every reader and tosser
// starts a new line there, so the rules below must see those lines too.
// NULs are dropped from lines.  Only the door may write the lines that mail
// software reads: a tear line "---" or "--- ..." is written as "-*-", an
// origin line ("* Origin:" in one of the first three columns) with "+" for
// the "*", and every ^A (which starts a control line) as the two characters
// "^A".  The tear and origin rules also apply after a soft return (141),
// which stays.  A line longer than 255 characters is split, never cut.
struct ReplyTextBuilder {
  std::string Line;       // the line being collected, raw
  std::string HeldBlank;  // whole 255-byte blank pieces before Line
  std::string* Out = nullptr;
  bool AfterCr = false;  // the last byte ended a line with CR
};
void AddReplyText(ReplyTextBuilder* builder, const uint8_t* bytes, std::size_t n);
// Ends the text: a remainder after the last 227 that is more than trailing
// spaces and NULs (a reader that did not end its last line) becomes a line.
void FinishReplyText(ReplyTextBuilder* builder);

// Reads the blocks - 1 text blocks of a reply (fewer at the end of the
// file) and appends its lines to out.
void ReadReplyText(ReplyFile* file, int blocks, std::string* out);
// Reads the blocks - 1 text blocks of a reply (fewer at the end of the
// file) as they are, for a caller that looks at the text before its lines.
void ReadReplyBytes(ReplyFile* file, int blocks, std::string* raw);
// Reads past the blocks - 1 text blocks of a reply.
void SkipReplyText(ReplyFile* file, int blocks);

#endif  // TOLVARN_REP_REPLY_READER_H_
