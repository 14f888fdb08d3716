// Damaged stored messages in a scan: garbage headers, texts without line
// ends, one huge line, all 0x01 or 0xFF, and files of 0 or 189 bytes.  The
// scan packs or skips each one, MESSAGES.DAT stays a chain of whole blocks,
// and nothing but the received mark is written into a message file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/index_files.h"
#include "qwk/scan.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace {

const char* const kDir = "C:\\OPUS\\MSG\\A\\";
constexpr uint16_t kArea = 12;
constexpr std::size_t kAttributeAt = 186;  // the one field the scan may change

// A header of random bytes that is not private, so that the scan takes it.
std::string RandomHeader(std::mt19937* random) {
  std::string h = RandomBytes(random, kStoredHeaderSize);
  h[kAttributeAt] = static_cast<char>(h[kAttributeAt] & ~1);
  return h;
}

class CorruptMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(root_.path);
    Config.SystemDir = "C:\\OPUS\\";
    Config.SysopName = "Sam Sysop";
    Config.WorkDir = "C:\\WORK";
    ::Run.PortNumber = 255;
    ::Run.LocalMode = true;
    SetOption(kOptionOwnReplies, true);
    std::string caller = CallerBytes(SampleCaller{});
    std::memcpy(BbsUser.Raw.data(), caller.data(), kBbsUserSize);
    SampleBbs bbs;
    bbs.areas = {{.number = kArea, .name = "Damaged", .dir = kDir}};
    WriteSampleBbs(root_.path, bbs);
    SelectArea(kArea);
    std::filesystem::create_directories(root_.path + "WORK/TOLVARN$.SWP");
    old_dir_ = DosCurrentDir();
  }
  void TearDown() override { (void)DosChangeDir(old_dir_); }

  std::string MessagePath(uint32_t n) {
    return SampleHostPath(root_.path, MessageFileName(kDir, n));
  }
  // Writes the messages 1, 2, ... and scans them; checks the packet's
  // shape and gives the header blocks of MESSAGES.DAT.
  std::vector<std::string> Scan(const std::vector<std::string>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) WriteHostFile(MessagePath(i + 1), files[i]);
    EXPECT_DOS_OK(DosChangeDir("C:\\WORK"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ScanAreas());
    (void)testing::internal::GetCapturedStdout();
    EXPECT_DOS_OK(DosChangeDir(old_dir_));

    std::string dat = ReadHostFile(root_.path + "WORK/MESSAGES.DAT");
    EXPECT_EQ(0u, dat.size() % 128) << "MESSAGES.DAT of " << dat.size() << " bytes";
    std::vector<std::string> headers;
    std::size_t at = 128;
    while (at + 128 <= dat.size()) {
      std::string h = dat.substr(at, 128);
      EXPECT_EQ(225, static_cast<uint8_t>(h[kQwkActive])) << "block " << at / 128 + 1;
      std::size_t blocks = std::stoul(h.substr(kQwkBlocks, 6));
      EXPECT_GE(blocks, 1u);
      if (blocks < 1) break;
      headers.push_back(h);
      at += 128 * blocks;
    }
    EXPECT_EQ(dat.size(), at) << "the Blocks fields lead to the end of the file";
    std::string index_path = root_.path + "WORK/" + IndexFileName(kArea);
    std::string index = HostFileExists(index_path) ? ReadHostFile(index_path) : "";
    EXPECT_EQ(headers.size() * kIndexRecordSize, index.size()) << "one index record per part";

    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string now = ReadHostFile(MessagePath(i + 1));
      std::string was = files[i];
      EXPECT_EQ(was.size(), now.size()) << "message " << i + 1;
      if (was.size() >= kStoredHeaderSize && now.size() == was.size()) {
        now[kAttributeAt] = was[kAttributeAt];
        now[kAttributeAt + 1] = was[kAttributeAt + 1];
      }
      EXPECT_TRUE(was == now) << "message " << i + 1 << " changed";
    }
    return headers;
  }
  static std::string NumberOf(const std::string& header) {
    std::string n = header.substr(kQwkNumber, 7);
    return n.substr(0, n.find(' '));
  }

  ScopedTempDir root_;
  std::string old_dir_;
};

TEST_F(CorruptMessageTest, EachDamagedFileIsPackedOrSkipped) {
  std::mt19937 random(1994);
  const std::string header = MessageBytes(SampleMessage{}).substr(0, kStoredHeaderSize);
  struct Case {
    std::string bytes;
    bool packed;
    const char* why;
  } cases[] = {
      {"", false, "an empty file"},
      {std::string(189, 'x'), false, "one byte short of a header"},
      {std::string(kStoredHeaderSize, '\0'), true, "a header of NULs and no text"},
      {RandomHeader(&random), true, "a garbage header, no text"},
      {RandomHeader(&random) + RandomBytes(&random, 3000), true, "garbage throughout"},
      {header + std::string(5000, 'a'), true, "no line end at all"},
      {header + std::string(100000, 'w'), true, "one huge line without spaces"},
      {header + std::string(6000, '\x01'), true, "all 0x01"},
      {std::string(4000, '\x01'), false, "0x01 in the header too: a private message"},
      {header + std::string(3000, '\xff'), true, "all 0xFF"},
      {header + std::string(3000, '\r'), true, "only line ends"},
      {header + std::string(3000, '\0'), true, "a text of NULs"},
      {header + std::string(4096 - kStoredHeaderSize, 'q') + "\r", true,
       "a line end just past the first read"},
      {MessageBytes(SampleMessage{}), true, "a sound message after them"},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.bytes);
  std::vector<std::string> headers = Scan(files);
  // The huge line is cut into lines and parts, and none of it is lost.
  std::size_t huge_parts = 0, huge_text = 0;
  for (const std::string& h : headers) {
    if (NumberOf(h) != "7") continue;
    ++huge_parts;
    huge_text += (std::stoul(h.substr(kQwkBlocks, 6)) - 1) * 128;
  }
  EXPECT_GT(huge_parts, 1u);
  EXPECT_GE(huge_text, 100000u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    bool found = false;
    for (const std::string& h : headers) found = found || NumberOf(h) == std::to_string(i + 1);
    EXPECT_EQ(cases[i].packed, found) << cases[i].why;
  }
}

TEST_F(CorruptMessageTest, RandomMessages) {
  std::mt19937 random(6502);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::size_t size = random() % 2 == 0 ? random() % 400 : random() % 9000;
    std::string bytes = RandomBytes(&random, size);
    if (bytes.size() > kAttributeAt) {
      bytes[kAttributeAt] = static_cast<char>(bytes[kAttributeAt] & ~1);  // not private
    }
    files.push_back(bytes);
  }
  std::vector<std::string> headers = Scan(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool found = false;
    for (const std::string& h : headers) found = found || NumberOf(h) == std::to_string(i + 1);
    EXPECT_EQ(files[i].size() >= kStoredHeaderSize, found) << "message " << i + 1;
  }
}

TEST_F(CorruptMessageTest, StrayFileNumberedBeyondSixteenBits) {
  // Pointers and reply links hold 16 bits: no message of the BBS is numbered
  // above 65535.  A stray file so numbered must not make the scan try every
  // number up to it.
  WriteHostFile(MessagePath(2147483647), MessageBytes(SampleMessage{}));
  std::vector<std::string> headers = Scan({MessageBytes(SampleMessage{})});
  ASSERT_EQ(1u, headers.size());
  EXPECT_EQ("1", NumberOf(headers[0]));
}

}  // namespace
