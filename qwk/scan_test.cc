// Tests of the area scan: index records, which messages each caller gets,
// the message limit, received marks and the pointers recorded.
#include "qwk/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/index_files.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "tests/pty_util.h"
#include "tests/testutil.h"
#include "tests/unprivileged.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace {

// Each directory text ends in a backslash because the helpers append file names to it directly, as
// in kDirA plus "2.MSG".
const char* const kDirA = "C:\\OPUS\\MSG\\A\\";
const char* const kDirB = "C:\\OPUS\\MSG\\B\\";
const char* const kDirC = "C:\\OPUS\\MSG\\C\\";

// The name matters as well as the number: the log tests search for texts such as "Area 2:".
SampleArea Area(uint16_t number, const char* dir, uint16_t attributes = 0) {
  SampleArea a;
  a.number = number;
  a.name = "Area " + std::to_string(number);
  a.dir = dir;
  a.attributes = attributes;
  return a;
}

// Expected records come from the same encoder that IndexRecordTest checks against fixed bytes, so
// the scan tests show which records are written and in what order, not how a record is laid out.
std::string IndexRecord(uint32_t block, uint16_t area) {
  uint8_t r[kIndexRecordSize];
  EncodeIndexRecord(block, area, r);
  return std::string(reinterpret_cast<char*>(r), sizeof r);
}

// Each test gets its own directory tree, reached through DOS paths on C:, while the settings, the
// caller and the current directory are process-wide. SetUp therefore assigns the values the scan
// tests rely on, and tests with several cases reset between cases what the next one would inherit.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, since the DOS paths used below lead into the temporary tree only once the drive
    // is set up. The host path ends in a slash, so "WORK/" can be appended to it as it stands.
    UseSampleDrive(root_.path);
    Config.SystemDir = "C:\\OPUS\\";
    Config.SysopName = "Sam Sysop";
    Config.WorkDir = "C:\\WORK";
    ::Run.PortNumber = 255;
    ::Run.LocalMode = true;
    // The default sample message is from John Doe, who is also the default caller. Without this
    // option the scan would leave those messages out and most counts below would be zero.
    SetOption(kOptionOwnReplies, true);
    SetCaller(SampleCaller{});
    // The pointer file is written into this subdirectory. RunScan deletes just the regular files
    // directly in WORK, so the subdirectory survives from one scan to the next.
    std::filesystem::create_directories(root_.path + "WORK/TOLVARN$.SWP");
    old_dir_ = DosCurrentDir();
  }
  void TearDown() override { (void)DosChangeDir(old_dir_); }

  // Overwrites the whole caller record, so a test that needs another privilege or name changes a
  // SampleCaller and calls this again. It must come before LastRead, which files the pointer under
  // the current caller's key.
  void SetCaller(const SampleCaller& caller) {
    std::string bytes = CallerBytes(caller);
    std::memcpy(BbsUser.Raw.data(), bytes.data(), kBbsUserSize);
  }
  // Writes SYSMSG.DAT; every area is selected by the caller.
  void Install(const std::vector<SampleArea>& areas) {
    SampleBbs bbs;
    bbs.areas = areas;
    WriteSampleBbs(root_.path, bbs);
    for (const SampleArea& a : areas) SelectArea(a.number);
  }
  // Writes the same message under every number given; gaps in the list become missing files.
  void Messages(const char* dir, std::vector<uint32_t> numbers, const SampleMessage& m = {}) {
    for (uint32_t n : numbers) WriteSampleMessage(root_.path, dir, n, m);
  }
  // Replaces LREAD.DAT with a single record for the current caller. A last_read of 2 lets an
  // ordinary scan begin at message 3.
  void LastRead(const char* dir, uint16_t last_read) {
    WriteSampleFile(root_.path, std::string(dir) + "LREAD.DAT",
                    LastReadBytes({{BbsUser.UserKey(), 0, last_read}}));
  }
  // Scans in an emptied work directory, as a download does.
  bool RunScan() {
    // An index file left from an earlier case would make WorkHas report an area that this scan did
    // not pack.
    for (const auto& e : std::filesystem::directory_iterator(root_.path + "WORK")) {
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    }
    // The scan works in the current directory, so the change has to surround the call; the old
    // directory is restored before any result is checked.
    EXPECT_DOS_OK(DosChangeDir("C:\\WORK"));
    testing::internal::CaptureStdout();
    bool result = ScanAreas();
    screen_ = testing::internal::GetCapturedStdout();
    EXPECT_DOS_OK(DosChangeDir(old_dir_));
    return result;
  }
  // Scans with a console standing in for the sysop's keyboard, on which
  // keys have been typed; the screen is what the console showed.
  bool RunScanTyping(std::string_view keys) {
    TestPty console;
    EXPECT_TRUE(ConsoleUseDeviceForTest(console.slave_path));
    // The keys are already waiting when the scan starts, which makes the point of interruption the
    // first moment the scan looks at the keyboard and not a matter of timing.
    console.Type(keys);
    for (const auto& e : std::filesystem::directory_iterator(root_.path + "WORK")) {
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    }
    EXPECT_DOS_OK(DosChangeDir("C:\\WORK"));
    bool result = ScanAreas();
    EXPECT_DOS_OK(DosChangeDir(old_dir_));
    // The byte 1 marks the end of the output: ReadUntil below returns once it arrives, so screen_
    // holds everything the scan showed before it.
    ConsoleEcho("\x01");
    ConsoleFlush();  // as before any wait for a key
    screen_ = console.ReadUntil("\x01");
    (void)ConsoleUseDeviceForTest("");
    return result;
  }
  std::string Work(const std::string& name) { return ReadHostFile(root_.path + "WORK/" + name); }
  bool WorkHas(const std::string& name) { return HostFileExists(root_.path + "WORK/" + name); }
  std::vector<AreaPointerRecord> Pointers() {
    std::string bytes = Work("TOLVARN$.SWP/TOLVARN$.PTR");
    std::vector<AreaPointerRecord> out;
    // Reads whole records; an empty text gives an empty list, which is how the tests see that no
    // pointer was recorded.
    for (std::size_t at = 0; at + kPointerRecordSize <= bytes.size(); at += kPointerRecordSize) {
      AreaPointerRecord r;
      DecodePointerRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), &r);
      out.push_back(r);
    }
    return out;
  }
  // The header blocks of MESSAGES.DAT, found by walking the Blocks fields.
  std::vector<std::string> Headers() {
    std::string file = Work("MESSAGES.DAT");
    std::vector<std::string> out;
    // The first 128 bytes are the file's opening block and hold no message. Blocks counts the
    // header block too, so a header saying "2" is followed by the next header 256 bytes on.
    // Further parts of a split message have headers of their own and are listed as well.
    for (std::size_t at = 128; at + 128 <= file.size();) {
      out.push_back(file.substr(at, 128));
      at += 128 * std::stoul(file.substr(at + kQwkBlocks, 6));
    }
    return out;
  }
  // Decodes the message file as it stands on disk, to show what the scan wrote back. The file must
  // hold at least the 190 header bytes.
  StoredMessage StoredHeader(const char* dir, uint32_t n) {
    std::string bytes = ReadHostFile(SampleHostPath(root_.path, MessageFileName(dir, n)));
    StoredMessage m;
    DecodeStoredHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &m);
    return m;
  }

  ScopedTempDir root_;
  std::string old_dir_;
  std::string screen_;
};

// The block number is a four-byte Microsoft binary float, with the exponent last and biased by
// 128, and the top mantissa bit implied. 3 is 0.75 times 2 to the power 2, giving exponent 0x82
// and mantissa byte 0x40. The rows around 8388608 cover the step where the number fills all 24
// mantissa bits.
TEST(IndexRecordTest, MsbinBlockAndLowByteOfTheArea) {
  static const struct {
    uint32_t block;
    uint16_t area;
    uint8_t bytes[5];
  } kCases[] = {
      {1, 1, {0x00, 0x00, 0x00, 0x81, 1}},
      {2, 5, {0x00, 0x00, 0x00, 0x82, 5}},
      {3, 42, {0x00, 0x00, 0x40, 0x82, 42}},
      {100, 300, {0x00, 0x00, 0x48, 0x87, 44}},  // 300 mod 256
      {8388607, 1, {0xfe, 0xff, 0x7f, 0x97, 1}},
      {8388608, 1, {0x00, 0x00, 0x00, 0x98, 1}},
      {16777216, 1, {0x00, 0x00, 0x00, 0x99, 1}},
  };
  for (const auto& c : kCases) {
    uint8_t r[kIndexRecordSize];
    EncodeIndexRecord(c.block, c.area, r);
    EXPECT_EQ(0, std::memcmp(c.bytes, r, sizeof r)) << c.block;
  }
}

// Area numbers are padded to three digits but not cut to three, so area 1234 keeps all four.
TEST(IndexRecordTest, FileNamesAndPointerRecords) {
  EXPECT_EQ("005.NDX", IndexFileName(5));
  EXPECT_EQ("042.NDX", IndexFileName(42));
  EXPECT_EQ("300.NDX", IndexFileName(300));
  EXPECT_EQ("1234.NDX", IndexFileName(1234));

  AreaPointerRecord r{"C:\\OPUS\\MSG\\A\\", {0x1234abcd, 20, 7}};
  uint8_t bytes[kPointerRecordSize];
  EncodePointerRecord(r, bytes);
  EXPECT_EQ(14, bytes[0]);
  EXPECT_EQ(0, std::memcmp(bytes + 1, "C:\\OPUS\\MSG\\A\\", 14));
  // The record holds a length byte, the directory text and, from byte 80, the pointer: the user
  // key with its low byte first, then HighMessage 20 and LastRead 7 as two bytes each.
  const uint8_t pointer[8] = {0xcd, 0xab, 0x34, 0x12, 20, 0, 7, 0};
  EXPECT_EQ(0, std::memcmp(bytes + 80, pointer, 8));
  AreaPointerRecord back;
  DecodePointerRecord(bytes, &back);
  EXPECT_EQ(r.Directory.str(), back.Directory.str());
  EXPECT_EQ(7, back.Pointer.LastRead);
}

// Area 1 uses three of the five messages allowed, which leaves two for area 2 and none for area 3.
// With numbers 1, 3, 5, 7 the scan stops after 3, so the pointer is 3 although the highest number
// is 7. In the third row an ordinary scan from pointer 1 would take 2 and 3; the full scan takes 1
// and 2 and records 2. In the last row it also ends at 2, but the stored 4 is kept.
TEST_F(ScanTest, MaxMessagesStopsTheScanAndRecordsTheLastMessageExamined) {
  static const struct {
    const char* why;
    std::vector<uint32_t> numbers_b;
    bool full_scan_b;
    uint16_t last_read_b;
    uint16_t high_b, pointer_b;
  } kCases[] = {
      {"numbers without gaps", {1, 2, 3, 4}, false, 0, 4, 2},
      {"gaps: the pointer is the last number examined", {1, 3, 5, 7}, false, 0, 7, 3},
      {"full scan starts at 1 whatever the pointer", {1, 2, 3, 4}, true, 1, 4, 2},
      {"full scan below the stored pointer: it never moves back", {1, 2, 3, 4}, true, 4, 4, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The rows use different message numbers, and files left from the row before would fill the
    // gaps.
    std::filesystem::remove_all(root_.path + "OPUS");
    Config.MaxMessages = 5;
    Config.FullScanAreas = AreaBitmap{};
    if (c.full_scan_b) AddAreaToBitmap(Config.FullScanAreas, 2);
    Install({Area(1, kDirA), Area(2, kDirB), Area(3, kDirC)});
    Messages(kDirA, {1, 2, 3});
    Messages(kDirB, c.numbers_b);
    Messages(kDirC, {1, 2});
    LastRead(kDirB, c.last_read_b);

    EXPECT_TRUE(RunScan());
    EXPECT_EQ(5u, Scan.Total);
    EXPECT_EQ(5u, Headers().size());
    EXPECT_EQ(3 * kIndexRecordSize, Work("001.NDX").size());
    EXPECT_EQ(2 * kIndexRecordSize, Work("002.NDX").size());
    // An area the scan did not reach has neither an index file nor a pointer record, so its
    // messages are still new next time.
    EXPECT_FALSE(WorkHas("003.NDX"));
    std::vector<AreaPointerRecord> p = Pointers();
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(kDirA, p[0].Directory.str());
    EXPECT_EQ(BbsUser.UserKey(), p[0].Pointer.UserKey);
    EXPECT_EQ(3, p[0].Pointer.HighMessage);
    EXPECT_EQ(3, p[0].Pointer.LastRead);
    EXPECT_EQ(kDirB, p[1].Directory.str());
    EXPECT_EQ(c.high_b, p[1].Pointer.HighMessage);
    EXPECT_EQ(c.pointer_b, p[1].Pointer.LastRead);
    EXPECT_NE(std::string::npos, screen_.find("Scan has stopped."));
  }
}

// Below the privilege to read others' mail, a private message is packed when its addressee equals
// the caller's name, case included, or the alias. The alias counts when the caller's option is on
// and the settings do not exclude aliases; the last row shows the setting winning over the option.
TEST_F(ScanTest, WhoGetsPrivateMail) {
  static const struct {
    const char* why;
    const char* to;
    uint8_t privilege;
    bool alias_option, exclude_alias;
    bool packed;
  } kCases[] = {
      {"to somebody else", "Someone Else", 80, false, false, false},
      {"to the caller", "John Doe", 80, false, false, true},
      {"name differs in case", "JOHN DOE", 80, false, false, false},
      {"caller may read others' mail", "Someone Else", 208, false, false, true},
      {"to the alias, alias scanned", "Jack", 80, true, false, true},
      {"to the alias, not scanned", "Jack", 80, false, false, false},
      {"to the alias, aliases excluded", "Jack", 80, true, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(root_.path + "OPUS");
    SampleCaller caller;
    caller.privilege = c.privilege;
    SetCaller(caller);
    SetOption(kOptionAlias, c.alias_option);
    Config.ExcludeAlias = c.exclude_alias;
    Install({Area(1, kDirA)});
    SampleMessage m;
    m.to = c.to;
    m.attributes = kMsgPrivate;
    Messages(kDirA, {1, 2}, m);

    EXPECT_TRUE(RunScan());
    EXPECT_EQ(c.packed ? 2u : 0u, Headers().size());
    EXPECT_EQ(c.packed, WorkHas("001.NDX"));
    // An area with no accepted message records no pointer, even though its files were examined.
    EXPECT_EQ(c.packed ? 1u : 0u, Pointers().size());
    if (!c.packed) {
      // What remains is the opening block, with no message after it.
      EXPECT_EQ(128u, Work("MESSAGES.DAT").size());
      EXPECT_FALSE(WorkHas("PERSONAL.NDX"));
      EXPECT_NE(std::string::npos, screen_.find("No messages scanned!"));
    }
  }
}

// A blank alias equals a blank addressee when the texts are compared, so the scan has to rule the
// blank out itself; otherwise private mail to nobody would go to every caller without an alias.
TEST_F(ScanTest, BlankAddresseeIsNoAlias) {
  SampleCaller caller;
  caller.alias = "";
  SetCaller(caller);
  SetOption(kOptionAlias, true);
  Install({Area(1, kDirA)});
  SampleMessage m;
  m.to = "";
  m.attributes = kMsgPrivate;
  Messages(kDirA, {1, 2}, m);
  EXPECT_TRUE(RunScan());
  EXPECT_EQ(0u, Headers().size());
}

// Root ignores file modes, so the scan runs in a child that is not root.
TEST_F(ScanTest, ReadOnlyMessagesArePackedWithoutTheReceivedMark) {
  Install({Area(1, kDirA), Area(2, kDirB)});
  SampleMessage m;
  m.to = "John Doe";  // the caller: each would be marked received
  std::vector<uint32_t> numbers;
  // A hundred read-only messages in one area, so that a log line per message would show up as a
  // repeated area name.
  for (uint32_t n = 1; n <= 100; ++n) numbers.push_back(n);
  Messages(kDirA, numbers, m);
  Messages(kDirB, {1, 2}, m);
  // The message files lose their write permission and the directories keep theirs, so the areas'
  // pointers can still be stored and both areas stay in the packet.
  for (const char* dir : {kDirA, kDirB}) {
    for (const auto& e : std::filesystem::directory_iterator(SampleHostPath(root_.path, dir))) {
      if (e.path().extension() == ".MSG") {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
      }
    }
  }
  std::string before = ReadHostFile(SampleHostPath(root_.path, MessageFileName(kDirA, 7)));
  // Above the 102 messages written, so the limit does not end the scan early.
  Config.MaxMessages = 500;
  // The parent sees nothing of the child's memory, neither Scan nor screen_. The outcome comes
  // back through the exit status and the files: 0 for a complete scan, 3 for an interrupted one.
  // _Exit keeps the child from returning into the test runner, and since it runs no clean-up the
  // log is closed before it.
  int status = RunUnprivileged(root_.path, [this] {
    OpenLog("C:\\TOLVARN.LOG");
    bool done = RunScan();
    CloseLog();
    std::_Exit(done ? 0 : 3);
  });
  ASSERT_EQ(0, status);
  EXPECT_EQ(102u, Headers().size());
  EXPECT_EQ(before, ReadHostFile(SampleHostPath(root_.path, MessageFileName(kDirA, 7))));
  EXPECT_EQ(2u, Pointers().size());
  std::string log = ReadHostFile(root_.path + "TOLVARN.LOG");
  for (const char* area : {"Area 1:", "Area 2:"}) {
    // The first search finds the area's line, the second starts just past it and must find
    // nothing.
    std::size_t at = log.find(area);
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_EQ(std::string::npos, log.find(area, at + 1)) << "once per area\n" << log;
  }
}

// An area whose pointer could not be stored is left out whole; the rest of
// the packet is built.  As for read-only messages, not as root.
TEST_F(ScanTest, AnAreaWhosePointerCannotBeWrittenIsLeftOut) {
  namespace fs = std::filesystem;
  // Read and search permission without write: messages can be opened, but no new file can be made
  // in the directory.
  const fs::perms kReadOnlyDir = fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
  const fs::perms kReadOnlyFile = fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read;
  static const struct {
    const char* why;
    bool lread_there;      // LREAD.DAT in the read-only directory
    bool lread_writable;   // ... and writable itself
    bool sysop;
    const char* file;      // named in the log
  } kCases[] = {
      {"no LREAD.DAT, and none can be made", false, false, false, "LREAD.DAT"},
      {"a read-only LREAD.DAT", true, false, false, "LREAD.DAT"},
      {"the sysop's LASTREAD cannot be made", true, true, true, "LASTREAD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Install({Area(1, kDirA), Area(2, kDirB), Area(3, kDirC)});
    SampleCaller caller;
    if (c.sysop) caller.privilege = 208;
    SetCaller(caller);
    // Addressed to the caller, so that a received mark in area 2 would show if the scan touched
    // its messages before finding that the pointer cannot be written.
    SampleMessage m;
    m.to = caller.name;  // each would be marked received
    for (const char* d : {kDirA, kDirB, kDirC}) Messages(d, {1, 2, 3}, m);
    const std::string b = SampleHostPath(root_.path, kDirB);
    // The tree is kept between the rows, so both pointer files of area 2 are removed here and made
    // again as the row asks. Removing a file that is not there is no error.
    fs::remove(b + "LREAD.DAT");
    if (c.lread_there) {
      // A pointer of 1 leaves messages 2 and 3 new, so 2.MSG, compared below, is one the scan
      // would otherwise have packed and marked.
      LastRead(kDirB, 1);
      if (!c.lread_writable) fs::permissions(b + "LREAD.DAT", kReadOnlyFile);
    }
    fs::remove(b + "LASTREAD");
    const std::string before = ReadHostFile(b + "2.MSG");
    // Comes after everything that writes into the directory, which is closed to new files from
    // here on.
    fs::permissions(b, kReadOnlyDir);
    fs::remove(root_.path + "TOLVARN.LOG");
    int status = RunUnprivileged(root_.path, [this] {
      OpenLog("C:\\TOLVARN.LOG");
      bool done = RunScan();
      CloseLog();
      // The screen text exists just in the child, so it is checked there: status 4 means that the
      // scan finished without telling the caller about the area.
      bool told = screen_.find("Area 2") != std::string::npos &&
                  screen_.find("Cannot be written, not in this packet") != std::string::npos;
      std::_Exit(done ? (told ? 0 : 4) : 3);
    });
    // Restored before the first ASSERT, which would leave the function at once and the directory
    // read-only.
    fs::permissions(b, fs::perms::all);
    ASSERT_EQ(0, status);
    EXPECT_EQ(6u, Headers().size()) << "areas 1 and 3 whole";
    std::vector<AreaPointerRecord> pointers = Pointers();
    ASSERT_EQ(2u, pointers.size());
    EXPECT_EQ(kDirA, pointers[0].Directory.str());
    EXPECT_EQ(kDirC, pointers[1].Directory.str());
    EXPECT_FALSE(WorkHas("002.NDX"));
    EXPECT_EQ(before, ReadHostFile(b + "2.MSG")) << "no received mark";
    EXPECT_TRUE(StoredHeader(kDirA, 2).Attribute & kMsgReceived);
    const std::string log = ReadHostFile(root_.path + "TOLVARN.LOG");
    // The log line names the file that could not be written, LASTREAD for the sysop in the third
    // row, and the access-denied code 5.
    EXPECT_NE(std::string::npos,
              log.find("Area 2: " + std::string(kDirB) + c.file +
                       " cannot be written (DOS error 5), left out of the packet"))
        << log;
  }
}

// A base moved to the host in lower case ("opus/msg/a/1.msg") is scanned
// through its upper-case DOS texts: every message packed, the caller's
// marked received in its own file, a directory named like a message
// passed over.
TEST_F(ScanTest, LowerCaseTreeIsScannedAndMarkedInPlace) {
  Install({Area(1, kDirA)});
  SampleMessage to_caller;
  to_caller.to = "John Doe";
  Messages(kDirA, {1, 2, 4}, SampleMessage{});
  Messages(kDirA, {5}, to_caller);
  // Takes number 3 with a directory, so the scan has to step over it and still reach 4 and 5.
  std::filesystem::create_directories(root_.path + "OPUS/MSG/A/3.MSG");
  for (uint32_t n : {1, 2, 4, 5}) {
    const std::string name = std::to_string(n);
    std::filesystem::rename(root_.path + "OPUS/MSG/A/" + name + ".MSG",
                            root_.path + "OPUS/MSG/A/" + name + ".msg");
  }
  // The inner directory is renamed before its parent, while the path through "MSG" still holds.
  std::filesystem::rename(root_.path + "OPUS/MSG/A", root_.path + "OPUS/MSG/a");
  std::filesystem::rename(root_.path + "OPUS/MSG", root_.path + "OPUS/msg");
  const std::string before = ReadHostFile(root_.path + "OPUS/msg/a/4.msg");
  Config.MaxMessages = 500;
  EXPECT_TRUE(RunScan());
  ASSERT_EQ(4u, Headers().size());
  EXPECT_EQ(before, ReadHostFile(root_.path + "OPUS/msg/a/4.msg"));
  std::string stored = ReadHostFile(root_.path + "OPUS/msg/a/5.msg");
  StoredMessage m;
  DecodeStoredHeader(reinterpret_cast<const uint8_t*>(stored.data()), &m);
  EXPECT_TRUE(m.Attribute & kMsgReceived);
  // On a host that tells case apart, a second file under the upper-case name would mean that the
  // mark went into a copy.
  EXPECT_FALSE(HostFileExists(root_.path + "OPUS/msg/a/5.MSG"));
  ASSERT_EQ(1u, Pointers().size());
  EXPECT_EQ(5, Pointers()[0].Pointer.LastRead);
}

TEST_F(ScanTest, OwnMessagesOnlyWithTheOption) {
  Install({Area(1, kDirA)});
  SampleMessage mine;  // from "John Doe", the caller
  Messages(kDirA, {1, 2}, mine);
  // The first scan accepts nothing and the scan itself does not store pointers in the message
  // base, so the second finds the same two messages still new and the option alone makes the
  // difference.
  SetOption(kOptionOwnReplies, false);
  EXPECT_TRUE(RunScan());
  EXPECT_EQ(0u, Headers().size());
  SetOption(kOptionOwnReplies, true);
  EXPECT_TRUE(RunScan());
  EXPECT_EQ(2u, Headers().size());
}

// The area attribute 0x20 makes message 1 exempt from the scan. With messages 1 to 3, both a
// caller without a pointer and a full scan get 2 and 3; a pointer of 2 leaves message 3.
TEST_F(ScanTest, EchomailAreasStartAtMessageTwo) {
  static const struct {
    const char* why;
    bool full_scan;
    uint16_t last_read;
    std::size_t found;
  } kCases[] = {
      {"no pointer yet", false, 0, 2},
      {"full scan after everything was read", true, 3, 2},
      {"ordinary pointer", false, 2, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(root_.path + "OPUS");
    Config.FullScanAreas = AreaBitmap{};
    if (c.full_scan) AddAreaToBitmap(Config.FullScanAreas, 3);
    Install({Area(3, kDirA, 0x20)});
    Messages(kDirA, {1, 2, 3});
    LastRead(kDirA, c.last_read);
    EXPECT_TRUE(RunScan());
    std::vector<std::string> headers = Headers();
    ASSERT_EQ(c.found, headers.size());
    EXPECT_EQ("3      ", headers.back().substr(kQwkNumber, 7));
    if (c.found == 2) {
      EXPECT_EQ("2      ", headers[0].substr(kQwkNumber, 7));
    }
  }
}

// Block numbers count from 1 and the opening block is number 1, so the first message is at block
// 2. The index holds the low byte of the area, 300 - 256 = 44, while the message header carries
// all of 300 in two bytes.
TEST_F(ScanTest, Area300IndexesWithConferenceByte44) {
  Install({Area(300, kDirA)});
  Messages(kDirA, {1});
  EXPECT_TRUE(RunScan());
  EXPECT_EQ(IndexRecord(2, 300), Work("300.NDX"));
  EXPECT_EQ('\x2c', Work("300.NDX")[4]);
  std::string header = Headers().at(0);
  EXPECT_EQ(300, GetU16(reinterpret_cast<const uint8_t*>(header.data()) + kQwkConference));
}

TEST_F(ScanTest, SplitMessageGetsOneIndexRecordPerPart) {
  Install({Area(1, kDirA)});
  SampleMessage m;
  m.to = "John Doe";  // the caller: every part is personal
  m.text.clear();
  // Long enough to be split into three parts, which together with the second message gives the
  // four index records expected below.
  for (int i = 1; i <= 130; ++i) m.text += "line " + std::to_string(i) + "\r";
  Messages(kDirA, {1}, m);
  SampleMessage other;
  Messages(kDirA, {2}, other);
  EXPECT_TRUE(RunScan());

  std::string file = Work("MESSAGES.DAT");
  std::string expected, personal;
  // The expected records are derived from MESSAGES.DAT itself: block 2 lies at byte (2 - 1) * 128,
  // and adding its Blocks value leads to the next header.
  uint32_t block = 2;
  for (int part = 0; part < 4; ++part) {
    expected += IndexRecord(block, 1);
    // The fourth header is the second message, which is not addressed to the caller and so has no
    // place in PERSONAL.NDX.
    if (part < 3) personal += IndexRecord(block, 1);
    block += static_cast<uint32_t>(std::stoul(file.substr((block - 1) * 128 + kQwkBlocks, 6)));
  }
  EXPECT_EQ(expected, Work("001.NDX"));
  EXPECT_EQ(personal, Work("PERSONAL.NDX"));
  // Personal counts index records, one for each of the three parts, while Total counts the split
  // message once.
  EXPECT_EQ(3u, Scan.Personal);
  EXPECT_EQ(2u, Scan.Total);
}

// The last two rows separate the file from the packet. Mail to "Sysop" shows the sysop's real name
// in the packet for either reader, but the name and the received mark go into the file when the
// sysop is the one reading. The status characters pair up: blank and '-' for public mail before
// and after receipt, '*' and '+' for private mail.
TEST_F(ScanTest, ReceivedMarkAndTheSysopAddressee) {
  static const struct {
    const char* why;
    const char* caller;
    uint8_t privilege;
    const char* to;
    uint16_t attributes;
    const char* stored_to;   // ToName in the message file afterwards
    bool stored_received;
    const char* qwk_to;
    char status;
  } kCases[] = {
      {"public mail to the caller", "John Doe", 80, "John Doe", 0, "John Doe", true,
       "JOHN DOE", '-'},
      {"private mail to the caller", "John Doe", 80, "John Doe", kMsgPrivate, "John Doe", true,
       "JOHN DOE", '+'},
      {"mail to somebody else", "John Doe", 80, "All", 0, "All", false, "ALL", ' '},
      {"Sysop mail, read by the sysop", "Sam Sysop", 208, "Sysop", kMsgPrivate, "Sam Sysop",
       true, "SAM SYSOP", '+'},
      {"Sysop mail, read by another", "John Doe", 208, "SYSOP", kMsgPrivate, "SYSOP", false,
       "SAM SYSOP", '*'},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(root_.path + "OPUS");
    SampleCaller caller;
    caller.name = c.caller;
    caller.privilege = c.privilege;
    SetCaller(caller);
    Install({Area(1, kDirA)});
    SampleMessage m;
    m.from = "Somebody";
    m.to = c.to;
    m.attributes = c.attributes;
    Messages(kDirA, {1}, m);
    // Everything from byte 190 on is message text, which marking the header must leave unchanged.
    std::string text_before =
        ReadHostFile(SampleHostPath(root_.path, MessageFileName(kDirA, 1))).substr(190);

    EXPECT_TRUE(RunScan());
    StoredMessage stored = StoredHeader(kDirA, 1);
    EXPECT_EQ(c.stored_to, FieldText(stored.ToName));
    EXPECT_EQ(c.stored_received, (stored.Attribute & kMsgReceived) != 0);
    EXPECT_EQ(text_before,
              ReadHostFile(SampleHostPath(root_.path, MessageFileName(kDirA, 1))).substr(190));
    std::string header = Headers().at(0);
    EXPECT_EQ(PadRight(c.qwk_to, 25, ' '), header.substr(kQwkTo, 25));
    EXPECT_EQ(c.status, header[kQwkStatus]);
  }
}

// The key is noticed after message 1 has been packed and marked. The area gets no pointer record,
// so message 1 is offered again in the next scan although its received mark remains.
TEST_F(ScanTest, InterruptedScanRecordsNoPointer) {
  Install({Area(1, kDirA)});
  SampleMessage m;
  m.to = "John Doe";
  Messages(kDirA, {1, 2, 3}, m);
  EXPECT_FALSE(RunScanTyping("\x03"));  // ^C typed on the local keyboard
  EXPECT_EQ(1u, Scan.Total);
  EXPECT_TRUE(Pointers().empty());
  EXPECT_NE(std::string::npos, screen_.find("^C"));
  EXPECT_TRUE(StoredHeader(kDirA, 1).Attribute & kMsgReceived);  // the mark stays
  EXPECT_FALSE(StoredHeader(kDirA, 2).Attribute & kMsgReceived);
}

// The flag is set before the scan, which has to clear it at its start and react to keys seen from
// then on.
TEST_F(ScanTest, CtrlCFromEarlierOutputDoesNotStopTheScan) {
  Install({Area(1, kDirA)});
  Messages(kDirA, {1, 2, 3});
  ::Run.AbortFlag = 1;  // the echo of an earlier screen saw the sysop's ^C
  EXPECT_TRUE(RunScan());
  EXPECT_EQ(3u, Scan.Total);
  EXPECT_EQ(1u, Pointers().size());
}

// No file exists from 1 to 59999, so the scan must look at the keyboard while passing missing
// numbers too. A check tied to packed messages would reach 60000 and count it.
TEST_F(ScanTest, CtrlCIsSeenInALongGapOfMissingNumbers) {
  Install({Area(1, kDirA)});
  Messages(kDirA, {60000});  // a stray high number, nothing below it
  EXPECT_FALSE(RunScanTyping("\x0b")) << "^K typed before the scan reaches it";
  EXPECT_EQ(0u, Scan.Total) << "the gap was walked to its end";
  EXPECT_TRUE(Pointers().empty());
}

TEST_F(ScanTest, SkipsShortAndMissingMessageFiles) {
  Install({Area(1, kDirA)});
  Messages(kDirA, {1, 4});
  WriteSampleFile(root_.path, std::string(kDirA) + "2.MSG", std::string(189, 'x'));
  // Exactly a header and nothing else, the smallest file the scan accepts; 2.MSG above is one byte
  // short of it.
  WriteSampleFile(root_.path, std::string(kDirA) + "3.MSG", MessageBytes({}).substr(0, 190));
  EXPECT_TRUE(RunScan());
  std::vector<std::string> headers = Headers();
  ASSERT_EQ(3u, headers.size());
  EXPECT_EQ("3      ", headers[1].substr(kQwkNumber, 7));
  EXPECT_EQ("2     ", headers[1].substr(kQwkBlocks, 6));  // no text at all
  // Files 1, 3 and 4 count as tried; the 189-byte file does not.
  EXPECT_EQ(3u, Scan.Tried);
}

// Forcing an area replaces the caller's selection but not the read rights: privilege and keys
// still have to suffice. All bits of the read keys are needed, so a caller with 0x01 fails an area
// asking for 0x03 and one with 0x07 passes. Exclusion beats both forcing and selection until
// privilege 176.
TEST(AreaScannedTest, Rules) {
  static const struct {
    const char* why;
    uint8_t privilege;
    uint32_t keys;
    uint8_t read_privilege;
    uint32_t read_keys;
    bool excluded, forced, selected;
    bool scanned;
  } kCases[] = {
      {"selected", 80, 0, 0, 0, false, false, true, true},
      {"not selected", 80, 0, 0, 0, false, false, false, false},
      {"forced", 80, 0, 0, 0, false, true, false, true},
      {"privilege too low", 80, 0, 100, 0, false, true, true, false},
      {"a read key missing", 80, 0x01, 0, 0x03, false, true, true, false},
      {"every read key held", 80, 0x07, 0, 0x03, false, false, true, true},
      {"excluded below 176", 175, 0, 0, 0, true, false, true, false},
      {"excluded lifted at 176", 176, 0, 0, 0, true, false, true, true},
      {"excluded and forced below 176", 175, 0, 0, 0, true, true, true, false},
  };
  for (const auto& c : kCases) {
    // Selections and area bitmaps live in these globals, and area 9 from one row would otherwise
    // still be forced or selected in the next.
    Config = Settings{};
    DoorUser = DoorUserState{};
    BbsUser = BbsUserRecord{};
    BbsUser.Raw[kUserPrivilege] = c.privilege;
    PutU32(BbsUser.Raw.data() + kUserKeys, c.keys);
    MessageArea area;
    area.AreaNumber = 9;
    area.ReadPrivilege = c.read_privilege;
    area.ReadKeys = c.read_keys;
    if (c.excluded) AddAreaToBitmap(Config.ExcludedAreas, 9);
    if (c.forced) AddAreaToBitmap(Config.ForcedAreas, 9);
    if (c.selected) SelectArea(9);
    EXPECT_EQ(c.scanned, AreaScanned(area)) << c.why;
  }
}

}  // namespace
