// Writes the message file of a reply packet (BBSID.MSG) from plain
// descriptions of replies, the way a QWK reader builds it: a first block
// with the BBS identifier, then per reply a 128-byte header and its text in
// 128-byte blocks, lines ended by byte 227.  Used by the reply tests, the
// end-to-end tests and the import benchmark.
#ifndef TOLVARN_TOOLS_REP_WRITER_H_
#define TOLVARN_TOOLS_REP_WRITER_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RepReply {
  char status = ' ';
  std::string number;              // the 7-byte Number field; empty = spaces
  std::string date = "01-15-94";   // MM-DD-YY
  std::string time = "12:34";      // HH:MM
  std::string to = "ALL";
  std::string from = "JOHN DOE";
  std::string subject = "Hello";
  std::string reference;           // the 8-byte Reference field; empty = spaces
  uint16_t conference = 1;
  std::string text;                // raw text bytes (see RepText)
  // Written into the Blocks field instead of the true count.
  std::optional<std::string> blocks;
};

// The lines joined, each followed by byte 227.
std::string RepText(std::initializer_list<std::string_view> lines);
std::string RepText(const std::vector<std::string>& lines);

// The 128-byte header block of a reply (fields space-filled, cut to width).
std::string RepHeaderBlock(const RepReply& reply);
// Header and text blocks; the last text block is filled with spaces.
std::string RepReplyBytes(const RepReply& reply);
// The 128-byte first block: the identifier, space-filled.
std::string RepFirstBlock(std::string_view bbs_id);
// A whole message file.
std::string RepFileBytes(std::string_view bbs_id, const std::vector<RepReply>& replies);

// Writes data to a host path (directories made as needed).
void WriteRepFile(const std::string& host_path, std::string_view data);

#endif  // TOLVARN_TOOLS_REP_WRITER_H_
