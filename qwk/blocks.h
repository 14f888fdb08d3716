// MESSAGES.DAT, the main file of a QWK packet: 128-byte blocks, the producer
// block first, then for every message part its QwkHeader block and its text
// blocks.  This module owns the header layout (the reply importer reads the
// same layout), the buffered packet output file, and the conversion of one
// stored message into one or more parts.
#ifndef TOLVARN_QWK_BLOCKS_H_
#define TOLVARN_QWK_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"
#include "qwk/stored_message.h"
#include "text/text.h"

constexpr std::size_t kQwkBlockSize = 128;

// QwkHeader layout: offset and width of every field.
//   0 Status 1, 1 Number 7, 8 Date 8 (MM-DD-YY), 16 Time 5 (HH:MM),
//   21 To 25, 46 From 25, 71 Subject 25, 96 Password 12, 108 Reference 8,
//   116 Blocks 6, 122 Active 1 (225), 123 Conference 2 (LE),
//   125 LogicalNumber 2, 127 NetTag 1.
enum QwkHeaderOffset : std::size_t {
  kQwkStatus = 0,
  kQwkNumber = 1,
  kQwkDate = 8,
  kQwkTime = 16,
  kQwkTo = 21,
  kQwkFrom = 46,
  kQwkSubject = 71,
  kQwkPassword = 96,
  kQwkReference = 108,
  kQwkBlocks = 116,
  kQwkActive = 122,
  kQwkConference = 123,
  kQwkLogicalNumber = 125,
  kQwkNetTag = 127,
};
constexpr uint8_t kQwkActiveMark = 225;

// A header's fields as texts.  Unwritten text fields are spaces in the block.
struct QwkHeader {
  char Status = ' ';
  BoundedText<7> Number;
  BoundedText<8> Date;
  BoundedText<5> Time;
  BoundedText<25> To;
  BoundedText<25> From;
  BoundedText<25> Subject;
  BoundedText<12> Password;
  BoundedText<8> Reference;
  BoundedText<6> Blocks;
  uint8_t Active = kQwkActiveMark;
  uint16_t Conference = 0;
};

// The 128-byte block: spaces first, then every field left-aligned.
void EncodeQwkHeader(const QwkHeader& header, uint8_t* block);
// The fields of a block as a reader takes them: each text field up to its
// first NUL, cut to its width (trailing spaces kept).
void DecodeQwkHeader(const uint8_t* block, QwkHeader* header);

// The header every part of a stored message carries (Blocks not yet set).
QwkHeader MessageQwkHeader(const StoredMessage& message, std::string_view number_text,
                           uint16_t area_number);
// Date and time of the header: from DateWritten when set, else from the
// DateTime text.  *date is MM-DD-YY, *time HH:MM.
void QwkDateTime(const StoredMessage& message, std::string* date, std::string* time);
// The producer block's 128 characters.
std::string ProducerBlockText();

// ---- Buffered packet output ---------------------------------------------

// An output file written through a fixed buffer.  A failed write ends the
// run through the run-time error path.
struct PacketWriter {
  DosHandle Handle = kNoHandle;
  std::vector<uint8_t> Buffer;
  std::size_t Used = 0;
};
// Creates path (replacing it) with a buffer of capacity bytes.  Returns the
// DOS code; the writer stays closed on failure.
[[nodiscard]] uint16_t PacketCreate(std::string_view path, std::size_t capacity,
                                    PacketWriter* w);
// Buffers n bytes (PacketWriteText: a text) for the file.  A writer that is
// not open, or a failed write of the full buffer, ends the run through the
// run-time error path.
void PacketWrite(PacketWriter* w, const void* data, std::size_t n);
void PacketWriteText(PacketWriter* w, std::string_view text);
// Writes what is buffered and closes; safe on a closed writer.  The close
// result itself is not reported.
void PacketClose(PacketWriter* w);
bool PacketIsOpen(const PacketWriter& w);

// ---- MESSAGES.DAT -------------------------------------------------------

// During a scan: the block number of the header of the part being built;
// between messages the number of the last block written.
extern uint32_t BlockNumber;

// Creates MESSAGES.DAT in the current directory ("DOW #2" on failure),
// writes the producer block and sets BlockNumber to 1.
void BeginMessagesFile();
void EndMessagesFile();

// Told the header block number of every further part of a split message,
// before that part is written.
using FurtherPartNotice = void (*)(uint32_t header_block);

// Appends the parts of one accepted message to MESSAGES.DAT.  h is the open
// message file positioned after its header, or after text_start when the
// caller has read the first text bytes already (text_whole: they are the
// whole text, the file ended there); BlockNumber holds the first part's
// header block.  Leaves BlockNumber at the last block written and
// closes h.  Reads LineEndByte, MaxLines, ShowKludges and the caller's
// privilege.
void ConvertMessage(DosHandle h, const StoredMessage& message, std::string_view number_text,
                    uint16_t area_number, FurtherPartNotice further_part,
                    std::string_view text_start = {}, bool text_whole = false);

// ---- The text reader ----------------------------------------------------

// Lines of a message text: CR or byte 141 end a line, LF and NUL are
// skipped, a line holds at most 79 characters and is wrapped after its last
// space.  A read error ends the text.
struct MessageLineReader {
  DosHandle Handle = kNoHandle;
  uint8_t Block[4096];
  const uint8_t* Data = Block;  // the bytes being read: Block or the text start
  std::size_t Length = 0;
  std::size_t Position = 0;
  bool Ended = false;
  std::string GivenBack;  // the wrapped tail that begins the next line
};
// text_start (at most 4096 bytes) is read before the file, in place (it
// must stay until the reader moves on to the file); with text_whole the
// file is not read at all.
void StartLineReader(MessageLineReader* r, DosHandle h, std::string_view text_start = {},
                     bool text_whole = false);
// False when the text has no further line.
bool NextMessageLine(MessageLineReader* r, std::string* line);

#endif  // TOLVARN_QWK_BLOCKS_H_
