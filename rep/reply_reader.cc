// The reply file reader: buffered 128-byte blocks, header fields, and the
// conversion of reply text into stored-message lines.
#include "rep/reply_reader.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "text/text.h"

namespace {

constexpr std::size_t kReadBuffer = 32768;
constexpr char kReplyLineEnd = static_cast<char>(227);
constexpr char kKludgeByte = '\x01';
constexpr char kSoftReturn = static_cast<char>(141);
constexpr std::string_view kOriginMark = "* Origin:";
constexpr std::size_t kOriginColumns = 3;  // the mark begins in one of these

bool Refill(ReplyFile* f) {
  if (f->AtEnd) return false;
  std::size_t got = 0;
  if (DosRead(f->Handle, f->Buffer.data(), f->Buffer.size(), &got) != kDosOk) {
    RunTimeError(kFaultDiskRead);
  }
  f->Position = 0;
  f->End = got;
  if (got == 0) f->AtEnd = true;
  return got > 0;
}

// The tear and origin rules on one line (or the part of one after a soft
// return).
void DefuseNetworkLine(std::string* line) {
  if (*line == "---") {
    *line = "-*-";
  } else if (line->size() > 3 && line->compare(0, 4, "--- ") == 0) {
    ReplaceAll(line, "---", "-*-");
  } else {
    for (std::size_t at = 0; at < kOriginColumns; ++at) {
      if (at + kOriginMark.size() <= line->size() &&
          line->compare(at, kOriginMark.size(), kOriginMark) == 0) {
        (*line)[at] = '+';  // the door's own reading of an origin line
        break;
      }
    }
  }
}

void EmitLine(ReplyTextBuilder* b) {
  std::string& line = b->Line;
  if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
  }
  // A soft return stays (it is also a letter of the PC code page), but the
  // door's packets and some readers start a line there, so what follows it
  // obeys the same rules.  Most lines have none and are taken as they are.
  if (std::memchr(line.data(), kSoftReturn, line.size()) == nullptr) {
    DefuseNetworkLine(&line);
    b->Out->append(line);
  } else {
    std::size_t start = 0;
    for (;;) {
      std::size_t soft = line.find(kSoftReturn, start);
      std::string part =
          line.substr(start, soft == std::string::npos ? std::string::npos : soft - start);
      DefuseNetworkLine(&part);
      b->Out->append(part);
      if (soft == std::string::npos) break;
      b->Out->push_back(kSoftReturn);
      start = soft + 1;
    }
  }
  b->Out->append("\r\n");
  line.clear();
}

}  // namespace

uint16_t OpenReplyFile(std::string_view path, ReplyFile* file) {
  *file = ReplyFile{};
  uint16_t rc = DosOpenNoFollow(path, &file->Handle);
  if (rc != kDosOk) {
    file->Handle = kNoHandle;
    return rc;
  }
  file->Buffer.resize(kReadBuffer);
  return kDosOk;
}

void CloseReplyFile(ReplyFile* file) {
  if (file->Handle != kNoHandle) DosClose(file->Handle);
  *file = ReplyFile{};
}

std::size_t ReadReplyBlock(ReplyFile* f, uint8_t* block) {
  if (f->Handle == kNoHandle) RunTimeError(kFaultFileNotOpen);
  std::size_t have = 0;
  while (have < kReplyBlockSize) {
    if (f->Position == f->End && !Refill(f)) break;
    std::size_t n = std::min(kReplyBlockSize - have, f->End - f->Position);
    std::memcpy(block + have, f->Buffer.data() + f->Position, n);
    f->Position += n;
    have += n;
  }
  return have;
}

std::string ReplyField(const uint8_t* header, std::size_t offset, std::size_t width) {
  return AsciizToText(header + offset, width);
}

int ReplyBlockCount(const uint8_t* header) {
  std::string text = ReplyField(header, kQwkBlocks, 6);
  std::size_t space = text.find(' ');
  if (space != std::string::npos) text.resize(space);
  return static_cast<int16_t>(TextToInt(text));
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\0'; }

// Bytes that end a line or are written otherwise than they are.
struct LineBytes {
  bool Of[256] = {};
  LineBytes() {
    for (char c : {kReplyLineEnd, '\r', '\n', kKludgeByte}) Of[static_cast<uint8_t>(c)] = true;
  }
};
const LineBytes kLineByte;

// The blank pieces held back go out as lines of their own before the line
// being collected: text followed them, so they were no padding.
void EmitHeld(ReplyTextBuilder* b) {
  if (b->HeldBlank.empty()) return;
  std::string line = std::move(b->Line);
  for (std::size_t at = 0; at < b->HeldBlank.size(); at += kMaxText) {
    b->Line = b->HeldBlank.substr(at, kMaxText);
    EmitLine(b);
  }
  b->HeldBlank.clear();
  b->Line = std::move(line);
}

}  // namespace

void AddReplyText(ReplyTextBuilder* b, const uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes that end no line and need no ^A are taken a run at a time, as
    // far as the line has room, unless blank pieces are held back.
    if (b->HeldBlank.empty()) {
      const std::size_t room = std::min(n - i, kMaxText - b->Line.size());
      std::size_t run = 0;
      while (run < room && !kLineByte.Of[bytes[i + run]]) ++run;
      if (run > 0) {
        b->Line.append(reinterpret_cast<const char*>(bytes + i), run);
        b->AfterCr = false;
        i += run - 1;
        continue;
      }
    }
    char c = static_cast<char>(bytes[i]);
    bool after_cr = b->AfterCr;
    b->AfterCr = c == '\r';
    if (c == '\n' && after_cr) continue;  // the LF of a CR LF pair
    if (c == kReplyLineEnd || c == '\r' || c == '\n') {
      EmitHeld(b);
      EmitLine(b);
      continue;
    }
    std::size_t width = c == kKludgeByte ? 2 : 1;
    // The line is held in a 255-character text: a longer one goes on in a
    // line of its own rather than losing its end.
    if (b->Line.size() + width > kMaxText) {
      // Padding beyond the last line end can be longer than a line; a piece
      // of nothing but blanks is held back until text shows it belongs to
      // a line.
      if (b->Line.find_first_not_of(std::string_view(" \0", 2)) == std::string::npos) {
        b->HeldBlank += b->Line;
        b->Line.clear();
      } else {
        EmitLine(b);
      }
    }
    if (!IsBlank(c)) EmitHeld(b);
    if (c == kKludgeByte) {
      b->Line += "^A";
    } else {
      b->Line.push_back(c);
    }
  }
}

void FinishReplyText(ReplyTextBuilder* b) {
  std::size_t keep = b->Line.size();
  while (keep > 0 && IsBlank(b->Line[keep - 1])) --keep;
  b->Line.resize(keep);
  if (b->Line.empty()) {
    b->HeldBlank.clear();  // the padding after the last line end
    return;
  }
  EmitHeld(b);
  EmitLine(b);
}

void ReadReplyText(ReplyFile* file, int blocks, std::string* out) {
  ReplyTextBuilder builder;
  builder.Out = out;
  uint8_t block[kReplyBlockSize];
  for (int i = 1; i < blocks; ++i) {
    std::size_t got = ReadReplyBlock(file, block);
    if (got == 0) break;  // a count beyond the end of the file
    AddReplyText(&builder, block, got);
  }
  FinishReplyText(&builder);
}

void ReadReplyBytes(ReplyFile* file, int blocks, std::string* raw) {
  uint8_t block[kReplyBlockSize];
  for (int i = 1; i < blocks; ++i) {
    std::size_t got = ReadReplyBlock(file, block);
    if (got == 0) break;
    raw->append(reinterpret_cast<const char*>(block), got);
  }
}

void SkipReplyText(ReplyFile* file, int blocks) {
  uint8_t block[kReplyBlockSize];
  for (int i = 1; i < blocks; ++i) {
    if (ReadReplyBlock(file, block) == 0) break;
  }
}
