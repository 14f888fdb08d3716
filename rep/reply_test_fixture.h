// A sample BBS for the reply tests: the areas of every kind, a caller, a
// work directory holding the reply file, the log, and hand-set clocks.
#ifndef TOLVARN_REP_REPLY_TEST_FIXTURE_H_
#define TOLVARN_REP_REPLY_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/stored_message.h"
#include "rep/import.h"
#include "rep/reply_clock_test_helper.h"
#include "tests/test_clock.h"
#include "tests/testutil.h"
#include "tools/rep_writer.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

// Builds a sample BBS on a temporary drive, feeds reply bytes to the importer and reads back what
// it stored and logged. SetUp points the global settings, caller record, clock, ticks and current
// directory at the sample, and TearDown puts the directory, clock and ticks back. The import
// helpers write the reply file into the work directory and run ImportReplies, after which a test
// looks up messages by DOS directory and number. The time here is shared and mutable, so a test
// can move the clock between imports.
inline ReplyTime fixture_now{1994, 2, 3, 9, 5, 7};
inline ReplyTime FixtureNow() { return fixture_now; }
inline const ReplyClock kFixtureClock = {FixtureNow};

// Area 9's directory is the bad-message directory itself.
constexpr uint16_t kAreaInBadPath = 9;

class ReplyImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(dir.path);
    SampleBbs bbs;
    bbs.areas = SampleAreasOfEveryKind();
    bbs.areas.push_back({.number = kAreaInBadPath, .name = "Lost", .dir = "C:\\OPUS\\BAD\\"});
    WriteSampleBbs(dir.path, bbs);
    std::filesystem::create_directories(dir.path + "WORK");
    std::filesystem::create_directories(dir.path + "PROG");
    // Config is global and TearDown leaves it alone, so the reset comes before the assignments
    // below and not after them.
    ResetSettings();
    Config.SystemDir = "C:\\OPUS\\";
    Config.BbsId = "MYBBS";
    Config.BadPath = "C:\\OPUS\\BAD\\";
    Config.ProgramDir = "C:\\PROG\\";
    Config.DataDir = "C:\\PROG\\";
    Config.SysopName = "Sam Sysop";
    Config.SystemName = "Sample BBS";
    Config.SystemAddress = {2, 250, 100, 0};
    Config.EchoLogFile = "C:\\OPUS\\ECHOTOSS.LOG";
    Config.LogMode = 3;
    SampleCaller caller;
    caller.name = "John Smith";
    caller.alias = "Jack";
    std::string raw = CallerBytes(caller);
    std::copy(raw.begin(), raw.begin() + kBbsUserSize, BbsUser.Raw.begin());
    ::Run.PortNumber = 255;
    ::Run.LocalMode = true;
    // Taken before the change to the work directory, since TearDown returns to it.
    saved_cwd = DosCurrentDir();
    ASSERT_DOS_OK(DosChangeDir("C:\\WORK"));
    OpenLog("C:\\TOLVARN.LOG");
    // A test may have moved the time, so it is set again for each one.
    fixture_now = ReplyTime{1994, 2, 3, 9, 5, 7};
    SetReplyClock(&kFixtureClock);
    UseTestTicks({.Now = 0x1234, .SinceMidnight = 0x1234});
  }
  void TearDown() override {
    CloseLog();
    (void)DosChangeDir(saved_cwd);
    SetReplyClock(nullptr);
    UseHostTicks();
  }

  // Imports a reply file of these bytes; gives what the screen showed.
  // Each import is a first upload: the record of posted packets is
  // forgotten (tests of sending twice use ImportAgain).
  std::string ImportBytes(std::string_view bytes) {
    // Removing a file that isn't there is no error, so the first import of a test passes here too.
    std::filesystem::remove(dir.path + "PROG/TOLVARN.RPH");
    return ImportAgain(bytes);
  }
  std::string ImportAgain(std::string_view bytes) {
    // The name is fixed to match Config.BbsId; the id given to Import changes only the bytes
    // inside.
    WriteRepFile(dir.path + "WORK/MYBBS.MSG", bytes);
    ::testing::internal::CaptureStdout();
    ImportReplies();
    return ::testing::internal::GetCapturedStdout();
  }
  std::string Import(const std::vector<RepReply>& replies, std::string_view id = "MYBBS") {
    return ImportBytes(RepFileBytes(id, replies));
  }

  std::string MessagePath(std::string_view dos_dir, uint32_t n) {
    // Adds no separator, so dos_dir must end in a backslash: kLocal and 12 give
    // C:\OPUS\MSG\LOCAL\12.MSG.
    return SampleHostPath(dir.path, std::string(dos_dir) + std::to_string(n) + ".MSG");
  }
  bool Stored(std::string_view dos_dir, uint32_t n) { return HostFileExists(MessagePath(dos_dir, n)); }
  StoredMessage Header(std::string_view dos_dir, uint32_t n) {
    std::string bytes = ReadHostFile(MessagePath(dos_dir, n));
    // Cuts off the text, or fills a short file with zeros, so a truncated message shows as zero
    // bytes and not as a failure; Stored tells whether the file exists.
    bytes.resize(kStoredHeaderSize);
    StoredMessage m;
    DecodeStoredHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &m);
    return m;
  }
  std::string Text(std::string_view dos_dir, uint32_t n) {
    std::string bytes = ReadHostFile(MessagePath(dos_dir, n));
    // The size check keeps substr from throwing on a file shorter than the header.
    return bytes.size() > kStoredHeaderSize ? bytes.substr(kStoredHeaderSize) : std::string();
  }
  std::string Log() { return ReadHostFile(dir.path + "TOLVARN.LOG"); }

  ScopedTempDir dir;
  std::string saved_cwd;
};

constexpr const char* kLocal = "C:\\OPUS\\MSG\\LOCAL\\";      // area 1
constexpr const char* kNews = "C:\\OPUS\\MSG\\FIDONEWS\\";    // area 3, echomail
constexpr const char* kSupport = "C:\\OPUS\\MSG\\SUPPORT\\";  // area 300, echo, aliases
constexpr const char* kBad = "C:\\OPUS\\BAD\\";

#endif  // TOLVARN_REP_REPLY_TEST_FIXTURE_H_
