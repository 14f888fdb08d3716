// Damaged reply files: cuts at every block edge, flipped bytes, absurd
// Blocks counts and floods of NUL or 0xFF.  The import must end, post what
// it can read, write only new messages into area directories or the
// bad-message directory, and leave every stored file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rep/reply_reader.h"
#include "rep/reply_test_fixture.h"

namespace {

// Letters only: a text block read as a header has no number in its Blocks
// field and so spans one block.
std::string Letters(std::size_t n, char first) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (first - 'a' + i) % 26));
  return s;
}

RepReply Reply(uint16_t conference, std::size_t text_bytes, char first) {
  RepReply r;
  r.conference = conference;
  r.from = "JOHN SMITH";
  r.to = "JOHN DOE";
  std::vector<std::string> lines;
  for (std::size_t done = 0; done < text_bytes; done += 61) lines.push_back(Letters(60, first));
  r.text = RepText(lines);
  return r;
}

// Three replies of 3, 1 and 2 text blocks: 10 blocks with the first one.
std::vector<RepReply> BaseReplies() {
  return {Reply(1, 300, 'a'), Reply(3, 60, 'k'), Reply(300, 200, 'p')};
}

using Tree = std::map<std::string, std::string>;  // relative host path -> bytes

class CorruptReplyTest : public ReplyImportTest {
 protected:
  void SetUp() override {
    ReplyImportTest::SetUp();
    for (const SampleArea& a : SampleAreasOfEveryKind()) {
      allowed_.insert(Relative(SampleHostPath(dir.path, a.dir)));
    }
    allowed_.insert(Relative(SampleHostPath(dir.path, kBad)));
    // A stored message already in place must survive every import.
    WriteSampleMessage(dir.path, kLocal, 5, SampleMessage{});
  }

  // "A/B/" for the host path of a file or directory under the root.
  std::string Relative(std::string host) {
    while (!host.empty() && host.back() == '/') host.pop_back();
    return std::filesystem::path(host).lexically_relative(dir.path).generic_string() + "/";
  }
  Tree Snapshot() {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      if (e.is_regular_file()) t[Relative(e.path().string())] = ReadHostFile(e.path().string());
    }
    return t;
  }

  // Imports bytes and checks what every import must keep; gives the number
  // of messages it stored.
  int ImportChecked(const std::string& bytes) {
    WriteRepFile(dir.path + "WORK/MYBBS.MSG", bytes);
    std::filesystem::remove(dir.path + "PROG/TOLVARN.RPH");  // every import a first one
    Tree before = Snapshot();
    ::testing::internal::CaptureStdout();
    ImportReplies();
    (void)::testing::internal::GetCapturedStdout();
    Tree after = Snapshot();
    int stored = 0;
    auto is_log = [](const std::string& path) {
      return path == "TOLVARN.LOG/" || path == "OPUS/ECHOTOSS.LOG/" || path == "PROG/TOLVARN.RPH/";
    };
    for (const auto& [path, data] : before) {
      if (is_log(path)) continue;
      auto it = after.find(path);
      EXPECT_TRUE(it != after.end() && it->second == data) << path << " changed or went";
    }
    for (const auto& [path, data] : after) {
      if (before.count(path) || is_log(path)) continue;
      std::filesystem::path p(path.substr(0, path.size() - 1));
      std::string where = p.parent_path().generic_string() + "/";
      std::string name = p.filename().string();
      EXPECT_TRUE(allowed_.count(where)) << "written outside the areas: " << path;
      if (name == "LREAD.DAT") continue;
      int32_t number = 0;
      EXPECT_TRUE(MessageNumberOfName(name, &number)) << path;
      ++stored;
      // A header, then text lines without NULs, ended by one NUL.
      EXPECT_GT(data.size(), kStoredHeaderSize) << path;
      if (data.size() <= kStoredHeaderSize) continue;
      std::string text = data.substr(kStoredHeaderSize);
      EXPECT_EQ(text.size() - 1, text.find('\0')) << path;
    }
    return stored;
  }

  std::set<std::string> allowed_;
};

// Header offsets of the base file, for the cuts.
std::vector<std::size_t> HeaderOffsets(const std::vector<RepReply>& replies) {
  std::vector<std::size_t> at;
  std::size_t pos = kReplyBlockSize;
  for (const RepReply& r : replies) {
    at.push_back(pos);
    pos += RepReplyBytes(r).size();
  }
  return at;
}

TEST_F(CorruptReplyTest, CutAtEveryBlockEdgePostsEveryWholeHeader) {
  const std::string good = RepFileBytes("MYBBS", BaseReplies());
  const std::vector<std::size_t> headers = HeaderOffsets(BaseReplies());
  std::set<std::size_t> cuts;
  for (std::size_t edge = 0; edge <= good.size(); edge += kReplyBlockSize) {
    for (std::size_t c : {edge - 1, edge, edge + 1}) {
      if (c <= good.size()) cuts.insert(c);  // edge - 1 wraps at 0
    }
  }
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    int readable = 0;
    for (std::size_t h : headers) readable += h + kReplyBlockSize <= cut ? 1 : 0;
    EXPECT_EQ(readable, ImportChecked(good.substr(0, cut)));
  }
}

TEST_F(CorruptReplyTest, FlippedBytes) {
  const std::string good = RepFileBytes("MYBBS", BaseReplies());
  const std::vector<std::size_t> headers = HeaderOffsets(BaseReplies());
  std::mt19937 random(20240613);
  for (int round = 0; round < 60; ++round) {
    // Even rounds flip bytes anywhere; odd ones only in text blocks, which
    // must not change how many replies are found.
    bool text_only = round % 2 == 1;
    std::string bad = good;
    int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      std::size_t at = random() % bad.size();
      bool in_header = at < kReplyBlockSize;
      for (std::size_t h : headers) in_header = in_header || (at >= h && at < h + kReplyBlockSize);
      if (text_only && in_header) continue;
      bad[at] = static_cast<char>(bad[at] ^ (1 + random() % 255));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    int stored = ImportChecked(bad);
    if (text_only) {
      EXPECT_EQ(3, stored);
    } else {
      EXPECT_LE(stored, static_cast<int>(bad.size() / kReplyBlockSize) - 1);
    }
  }
}

TEST_F(CorruptReplyTest, AbsurdBlockCounts) {
  // The first reply's count; its three text blocks are read as headers of
  // one block each when the count does not take them.
  struct Case {
    const char* blocks;
    int stored;
  } cases[] = {
      {"0", 6},      {"1", 6},       {"-5", 6},     {"abc", 6},   {"", 6},
      {"32768", 6},  {"-32768", 6},  {"65537", 6},  {"2", 5},     {"$FFFF", 6},
      {"999999", 1}, {"32767", 1},   {"5", 3},      {"4 junk", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Blocks \"") + c.blocks + "\"");
    std::vector<RepReply> replies = BaseReplies();
    replies[0].blocks = c.blocks;
    EXPECT_EQ(c.stored, ImportChecked(RepFileBytes("MYBBS", replies)));
  }
  // A count past the end on the last reply keeps its text.
  std::vector<RepReply> replies = BaseReplies();
  replies[2].blocks = "999999";
  EXPECT_EQ(3, ImportChecked(RepFileBytes("MYBBS", replies)));
}

TEST_F(CorruptReplyTest, FloodsOfNulAndFf) {
  const std::string first = RepFirstBlock("MYBBS");
  const std::string nul(8 * kReplyBlockSize, '\0');
  const std::string ff(8 * kReplyBlockSize, '\xff');
  RepReply nul_text = Reply(1, 0, 'a');
  nul_text.text = std::string(3 * kReplyBlockSize, '\0');
  RepReply ff_text = Reply(1, 0, 'a');
  ff_text.text = std::string(3 * kReplyBlockSize, '\xff');
  struct Case {
    std::string bytes;
    int stored;
    const char* why;
  } cases[] = {
      {first + nul, 8, "NUL blocks: each an orphan of one block"},
      {first + ff, 8, "0xFF blocks: each an orphan of one block"},
      {first + nul.substr(0, 300), 2, "NULs ending inside a block"},
      {nul, 0, "no identifier"},
      {ff, 0, "0xFF identifier"},
      {RepFileBytes("MYBBS", {nul_text}), 1, "a text of NULs"},
      {RepFileBytes("MYBBS", {ff_text}), 1, "a text of 0xFF without line ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.stored, ImportChecked(c.bytes));
  }
}

}  // namespace
