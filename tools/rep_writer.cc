// Reply-packet writer for tests and benchmarks: builds BBSID.MSG bytes
// field by field at the header's fixed offsets.
#include "tools/rep_writer.h"

#include <filesystem>
#include <fstream>

namespace {

// Builds a reply packet's message file in memory: RepFileBytes puts the first block ahead of each
// reply's header and padded text. Header count and padding both come from TextBlocks, so they
// agree unless a reply overrides its Blocks field. Only WriteRepFile touches the disk.
constexpr std::size_t kBlock = 128;
constexpr char kLineEnd = static_cast<char>(227);

// Bytes of the field beyond s keep their old value, so the callers pass a block already filled
// with spaces.
void PutField(std::string* block, std::size_t offset, std::size_t width, std::string_view s) {
  for (std::size_t i = 0; i < width && i < s.size(); ++i) (*block)[offset + i] = s[i];
}

// Rounds up: 0 bytes take 0 blocks, 128 take 1, 129 take 2.
std::size_t TextBlocks(std::size_t bytes) { return (bytes + kBlock - 1) / kBlock; }

}  // namespace

namespace {
template <typename Lines>
std::string JoinRepLines(const Lines& lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.push_back(kLineEnd);
  }
  return out;
}
}  // namespace

std::string RepText(std::initializer_list<std::string_view> lines) { return JoinRepLines(lines); }
std::string RepText(const std::vector<std::string>& lines) { return JoinRepLines(lines); }

std::string RepHeaderBlock(const RepReply& reply) {
  std::string b(kBlock, ' ');
  b[0] = reply.status;
  PutField(&b, 1, 7, reply.number);
  PutField(&b, 8, 8, reply.date);
  PutField(&b, 16, 5, reply.time);
  PutField(&b, 21, 25, reply.to);
  PutField(&b, 46, 25, reply.from);
  PutField(&b, 71, 25, reply.subject);
  PutField(&b, 108, 8, reply.reference);
  // The count includes the header itself: 200 text bytes give 1 + 2, written as "3".
  std::string count = reply.blocks ? *reply.blocks
                                   : std::to_string(1 + TextBlocks(reply.text.size()));
  PutField(&b, 116, 6, count);
  b[122] = static_cast<char>(225);
  // Low byte first: conference 258 is stored as 2, then 1.
  b[123] = static_cast<char>(reply.conference & 0xff);
  b[124] = static_cast<char>(reply.conference >> 8);
  return b;
}

std::string RepReplyBytes(const RepReply& reply) {
  std::string out = RepHeaderBlock(reply);
  std::string text = reply.text;
  // An empty text stays empty, so that reply is its header alone.
  text.resize(TextBlocks(text.size()) * kBlock, ' ');
  out += text;
  return out;
}

std::string RepFirstBlock(std::string_view bbs_id) {
  std::string b(kBlock, ' ');
  PutField(&b, 0, 8, bbs_id);
  return b;
}

std::string RepFileBytes(std::string_view bbs_id, const std::vector<RepReply>& replies) {
  std::string out = RepFirstBlock(bbs_id);
  for (const RepReply& r : replies) out += RepReplyBytes(r);
  return out;
}

void WriteRepFile(const std::string& host_path, std::string_view data) {
  std::filesystem::path p(host_path);
  // A bare file name has no parent, hence no directory to make.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
