// Long names and subjects in MESSAGES.DAT: the kludge lines at the top of a
// message's text, the cut header fields beside them, and the split of a
// long message with the kludges counted.
#include "qwk/long_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/settings.h"
#include "qwk/blocks.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Runs sample messages with long names and subjects through ConvertMessage and compares the
// resulting MESSAGES.DAT byte by byte. The fixture moves into a temporary directory, and its
// Convert writes one message file, packs it and hands back the packet. Both tests loop over tables
// of settings, messages and expected texts. The first looks at single-part messages with Qwke on
// and off, the second at how the kludge lines use up the line limit of the first part. Config,
// BlockNumber and the list of further header blocks are shared state, so they are set up anew
// before the conversions that depend on them.
const char kNl = '\xe3';
const std::string kTo36 = "Bartholomew Christopherson-Smythe Jr";
const std::string kFrom30 = "Maximilian Alexander Feathers";
const std::string kSubject72 =
    "Offline readers that show the whole subject line, all seventy-two chars!";

// Kept outside the fixture because the callback receives nothing but the block number. It gets one
// entry for each part after the first.
std::vector<uint32_t> further_blocks;
void NoteFurther(uint32_t block) { further_blocks.push_back(block); }

class LongFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first test ends with Qwke off, so the other one relies on this when both run in one
    // process.
    Config.Qwke = true;
    further_blocks.clear();
    old_dir_ = DosCurrentDir();
    ASSERT_DOS_OK(DosChangeDir(dir_.path));
  }
  // Runs before dir_ is destroyed, so the temporary directory is no longer the current one by
  // then.
  void TearDown() override { (void)DosChangeDir(old_dir_); }

  std::string Convert(const SampleMessage& m) {
    WriteHostFile(dir_.path + "7.MSG", MessageBytes(m));
    DosHandle h = kNoHandle;
    EXPECT_DOS_OK(DosOpen("7.MSG", DosAccess::kReadWrite, &h));
    StoredMessage header;
    EXPECT_TRUE(ReadStoredHeader(h, &header));
    BeginMessagesFile();
    // PackStartedMessage takes the same step: the number must already stand on the message's
    // header block when ConvertMessage starts.
    ++BlockNumber;
    ConvertMessage(h, header, "7", 1, NoteFurther);
    EndMessagesFile();
    return ReadHostFile(dir_.path + "MESSAGES.DAT");
  }

  ScopedTempDir dir_;
  std::string old_dir_;
};

// Header fields are padded with spaces, which must go before a comparison or a number conversion.
std::string Trimmed(const std::string& block, std::size_t at, std::size_t n) {
  std::string s = block.substr(at, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

SampleMessage Fields(std::string to, std::string from, std::string subject) {
  SampleMessage m;
  m.to = std::move(to);
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.text = "Body.\r";
  return m;
}

TEST_F(LongFieldsTest, KludgeLinesTopTheTextOfLongFieldsOnly) {
  const std::string body = std::string("Body.") + kNl;
  static const struct {
    bool qwke;
    SampleMessage message;
    std::string text;  // the part's text
    const char* why;
  } kCases[] = {
      {true, Fields(kTo36, kFrom30, kSubject72),
       "To: " + UpperText(kTo36) + kNl + "From: " + UpperText(kFrom30) + kNl + "Subject: " +
           kSubject72 + kNl + kNl + body,
       "all three, in order"},
      {true, Fields("All", "John Doe", kSubject72), "Subject: " + kSubject72 + kNl + kNl + body,
       "only what is too long"},
      {true, Fields("All", "John Doe", "Exactly twenty-five chars"), body, "25 fits"},
      {true, Fields("All", "John Doe", "Twenty-five and spaces   " + std::string(20, ' ')), body,
       "trailing spaces are no text"},
      {true, Fields("All", "John Doe", "A subject that ends\r\xe3\x8d\x01 the line early, no"),
       std::string("Subject: A subject that ends     the line early, no") + kNl + kNl + body,
       "bytes that would break the line"},
      {true, Fields(std::string(26, '\x01'), "John Doe", "Exactly twenty-five chars"), body,
       "a field of control bytes: no line of spaces"},
      {true, Fields("All", "John Doe", std::string(30, ' ') + "leading spaces go too, keep"),
       "Subject: leading spaces go too, keep" + std::string(1, kNl) + kNl + body,
       "the value as a reader takes it back"},
      {false, Fields(kTo36, kFrom30, kSubject72), body, "off: the packet as without it"},
  };
  for (const auto& c : kCases) {
    Config.Qwke = c.qwke;
    std::string file = Convert(c.message);
    // Stops the test early, since substr throws when its start lies beyond the end of the string.
    ASSERT_GE(file.size(), 256u) << c.why;
    std::string header = file.substr(128, 128);
    EXPECT_EQ(UpperText(c.message.to).substr(0, 25), Trimmed(header, kQwkTo, 25)) << c.why;
    EXPECT_EQ(UpperText(c.message.from).substr(0, 25), Trimmed(header, kQwkFrom, 25)) << c.why;
    // Each subject in the table has at least 25 characters, so no padding needs trimming. The
    // header keeps the raw bytes and leading spaces; only the kludge line is cleaned.
    EXPECT_EQ(c.message.subject.substr(0, 25), header.substr(kQwkSubject, 25)) << c.why;
    std::size_t blocks = std::stoul(Trimmed(header, kQwkBlocks, 6));
    // The count includes the header block. The first case has 41 + 36 + 82 + 1 bytes of kludges
    // and 6 of body, 166 in all: 295 / 128 + 1 gives 3 blocks.
    EXPECT_EQ((128 + 1 + c.text.size()) / 128 + 1, blocks) << c.why;
    EXPECT_EQ(c.text, file.substr(256, c.text.size())) << c.why;
    // After the text there is nothing but space padding up to the end of the file.
    EXPECT_EQ(std::string(file.size() - 256 - c.text.size(), ' '), file.substr(256 + c.text.size()))
        << c.why;
  }
}

TEST_F(LongFieldsTest, KludgesCountAsLinesAndStayInTheFirstPart) {
  const std::string cont_to = std::string(1, kNl) + ">>> Continued to next message." + kNl + kNl;
  const std::string cont_from =
      std::string(1, kNl) + ">>> Continued from previous message." + kNl + kNl;
  auto lines = [](int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) s += "line " + std::to_string(i) + kNl;
    return s;
  };
  const std::string kludges = "To: " + UpperText(kTo36) + kNl + "Subject: " + kSubject72 + kNl + kNl;
  static const struct {
    uint8_t max_lines;
    int text_lines;
    std::vector<std::string> parts;
    const char* why;
  } kCases[] = {
      // A part holds MAXLINES + 1 counted lines; three of them are kludges.
      {60, 60, {kludges + lines(1, 58) + cont_to, cont_from + lines(59, 60)}, "MAXLINES lines"},
      {60, 58, {kludges + lines(1, 58)}, "fits exactly, no empty part"},
      {1, 2, {kludges + cont_to, cont_from + lines(1, 2)}, "the block is never cut"},
  };
  // With MaxLines 1 a part holds two counted lines. The three kludge lines already exceed that,
  // yet stay together, and both text lines move to the second part.
  for (const auto& c : kCases) {
    Config.MaxLines = c.max_lines;
    further_blocks.clear();
    SampleMessage m = Fields(kTo36, "John Doe", kSubject72);
    m.text.clear();
    for (int i = 1; i <= c.text_lines; ++i) m.text += "line " + std::to_string(i) + "\r";
    std::string file = Convert(m);
    // Must stop the test on a mismatch, as the loop below indexes further_blocks by part.
    ASSERT_EQ(c.parts.size(), further_blocks.size() + 1) << c.why;
    // Block numbers count from 1 and the packet's first block comes before any message, so the
    // first header is block 2.
    uint32_t header_block = 2;
    for (std::size_t part = 0; part < c.parts.size(); ++part) {
      if (part > 0) {
        // The callback must report the same block that the sizes of the earlier parts lead to,
        // because index records are built from it.
        EXPECT_EQ(header_block, further_blocks[part - 1]) << c.why;
      }
      std::string header = file.substr((header_block - 1) * 128, 128);
      EXPECT_EQ(kSubject72.substr(0, 25), header.substr(kQwkSubject, 25)) << c.why;
      uint32_t blocks = static_cast<uint32_t>(std::stoul(Trimmed(header, kQwkBlocks, 6)));
      EXPECT_EQ((128 + 1 + c.parts[part].size()) / 128 + 1, blocks) << c.why << " part " << part;
      EXPECT_EQ(c.parts[part], file.substr(header_block * 128, c.parts[part].size()))
          << c.why << " part " << part;
      // In the first case the parts take 6 and 2 blocks, so this goes from 2 to 8 to 10, and the
      // file must end after 9 * 128 = 1152 bytes.
      header_block += blocks;
    }
    EXPECT_EQ((header_block - 1) * 128, file.size()) << c.why;
  }
}

}  // namespace
