// Tests of the download: time zone and dates, transfer texts, pointer
// updates and whole local downloads with a stand-in compressor.
#include "qwk/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/download_test_helper.h"
#include "qwk/index_files.h"
#include "platform/launcher.h"
#include "ui/door_user.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneTest : public ::testing::Test {
 protected:
  // The zone found by TimeZoneHours outlives a single test, so it is forgotten here and again in
  // TearDown. had_tz_ tells an unset TZ from an empty one, and the text is copied because setenv
  // can invalidate the pointer from getenv.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    ForgetTimeZone();
  }
  // An unset TZ is removed again, not set to an empty text, so later tests meet the environment as
  // it was.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    ForgetTimeZone();
  }
  // Without the second step every zone after the first valid one would be ignored, and the tables
  // below would test a single zone.
  void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    ForgetTimeZone();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

// Covers the accepted form, both signs, the limit of 23 hours and each way a value can be refused.
// A refused value reads as 0, the same as "GMT000".
TEST_F(ZoneTest, TimeZoneHours) {
  static const struct {
    const char* tz;
    int hours;
  } kCases[] = {
      {"EST+10", 10}, {"EST-05", -5}, {"GMT000", 0}, {"XYZ-23", -23},
      {"XYZ+24", 0},   // out of range
      {"EST+105", 0},  // seven characters
      {"EST5", 0},     // short
      {"ABCDEF", 0},   // no number
  };
  for (const auto& c : kCases) {
    Zone(c.tz);
    EXPECT_EQ(c.hours, TimeZoneHours()) << c.tz;
  }
  // A valid zone is kept for the run; an invalid one is read again.
  Zone("EST+02");
  EXPECT_EQ(2, TimeZoneHours());
  // Sets TZ directly and not through Zone, which would forget the kept value and defeat the check.
  setenv("TZ", "EST+03", 1);
  EXPECT_EQ(2, TimeZoneHours());
}

// Each row sets its own zone, so the dates do not depend on the machine's. In the last row, 50,400
// seconds plus ten hours make 86,400, the first second of the second day.
TEST_F(ZoneTest, LastCallDate) {
  static const struct {
    const char* tz;
    int32_t seconds;
    bool has_date;
    CalendarDate date;
    const char* why;
  } kCases[] = {
      {"GMT000", -1, false, {}, "negative: no date"},
      {"GMT000", 0, true, {1970, 1, 1}, "start of the count"},
      {"GMT000", 86399, true, {1970, 1, 1}, "last second of the day"},
      {"GMT000", 86400 * 31, true, {1970, 2, 1}, "a month on"},
      {"GMT000", 86400 * 366, true, {1971, 1, 1}, "the first year counts 366 days (1960)"},
      {"EST+10", 36000, true, {1970, 1, 1}, "ten hours taken off"},
      {"EST+10", 35999, true, {1970, 1, 1}, "one second before"},
      {"EST-10", 86400 - 36000, true, {1970, 1, 2}, "ten hours added"},
  };
  for (const auto& c : kCases) {
    Zone(c.tz);
    // Starts at 0, 0, 0, the date the row without a date expects back.
    CalendarDate date;
    EXPECT_EQ(c.has_date, LastCallDate(c.seconds, &date)) << c.why;
    EXPECT_EQ(c.date.Year, date.Year) << c.why;
    EXPECT_EQ(c.date.Month, date.Month) << c.why;
    EXPECT_EQ(c.date.Day, date.Day) << c.why;
  }
}

// Checks the leap-year rule at a full century that has no leap day (1900) and one that has (2000),
// then the size and time texts shown before a download.
TEST(DownloadTextTest, CalendarSizeAndTime) {
  EXPECT_EQ(29, DaysInMonth(2, 1960));
  EXPECT_EQ(28, DaysInMonth(2, 1900));
  EXPECT_EQ(29, DaysInMonth(2, 2000));
  EXPECT_EQ(30, DaysInMonth(4, 1999));
  EXPECT_EQ(31, DaysInMonth(12, 1999));
  EXPECT_EQ(365, DaysInYear(1961));
  EXPECT_EQ(366, DaysInYear(1964));

  // Sizes are in units of 1024 bytes: 12345 / 1024 is 12.06, shown as 12.1. The times fit ten bits
  // to a byte: 12345 bytes at 2400 take 51 seconds, or 0.9 minutes, and a megabyte at 9600 takes
  // 1092 seconds, or 18.2.
  static const struct {
    int64_t bytes;
    bool local;
    uint32_t baud;
    const char* size;
    const char* time;
  } kCases[] = {
      {12345, true, 0, "12.1", "N/A "},
      {500, true, 0, " 0.5", "N/A "},
      {12345, false, 2400, "12.1", " 0.9"},
      {1024 * 1024, false, 9600, "1024.0", "18.2"},
      {500, false, 9, " 0.5", "N/A "},  // no rate below 10 bit/s
  };
  for (const auto& c : kCases) {
    ::Run.LocalMode = c.local;
    ::Run.BaudRate = c.baud;
    EXPECT_EQ(c.size, PacketSizeText(c.bytes)) << c.bytes;
    EXPECT_EQ(c.time, PacketTimeText(c.bytes)) << c.bytes << " at " << c.baud;
  }
  // Run is shared by all tests in the program, so the mode and baud rate set above must not stay
  // behind.
  ResetRunValues();
}

// Start and end are minutes since midnight, as ClockMinutes gives them. From 23:58 to 00:03 is 5
// minutes: all 5 are counted as used, while the 3 that were left drop to 1, not to -2.
TEST(DownloadTextTest, TransferTimeCharged) {
  static const struct {
    int t0, t1;
    int16_t left_before, left_after;
    uint8_t used_after;
  } kCases[] = {
      {23 * 60 + 58, 3, 3, 1, 5},    // past midnight; never below 1 minute
      {600, 612, 60, 48, 12},
      {600, 600, 60, 60, 0},         // the same minute costs nothing
  };
  for (const auto& c : kCases) {
    // Clears MinutesUsed as well, which would otherwise add up from row to row.
    ResetRunValues();
    ::Run.MinutesLeft = c.left_before;
    ChargeTransferTime(c.t0, c.t1);
    EXPECT_EQ(c.left_after, ::Run.MinutesLeft) << c.t0 << "-" << c.t1;
    EXPECT_EQ(c.used_after, ::Run.MinutesUsed) << c.t0 << "-" << c.t1;
  }
  ResetRunValues();
}

// The redirection needs both the setting and a remote run, and its COM number is one above the
// port: port 1 gives COM2.
TEST(DownloadTextTest, CompressCommand) {
  static const struct {
    bool redirect, local;
    uint16_t port;
    const char* command;
  } kCases[] = {
      {true, false, 0, "PKZIP -a MYBBS.QWK *.* > COM1"},
      {true, true, 255, "PKZIP -a MYBBS.QWK *.*"},  // nothing appended in local mode
      {false, false, 1, "PKZIP -a MYBBS.QWK *.*"},
      {true, false, 1, "PKZIP -a MYBBS.QWK *.* > COM2"},
  };
  Compressor zip;
  zip.CompressCommand = "PKZIP -a";
  for (const auto& c : kCases) {
    // Settings and run values start afresh for each row, so no row can pass on what an earlier one
    // left.
    Config = Settings{};
    Config.BbsId = "MYBBS";
    Config.Redirect = c.redirect;
    ResetRunValues();
    ::Run.LocalMode = c.local;
    ::Run.PortNumber = c.port;
    EXPECT_EQ(c.command, CompressCommandText(zip));
  }
  ResetRunValues();
}

TEST(DownloadTextTest, QwkAreaDirectorySet) {
  static const struct {
    const char* dir;
    bool set;
  } kCases[] = {
      {"C:\\OPUS\\QWK", true},
      {"TOLVARN$.LOC", false},  // the stand-in for no area
      {"tolvarn$.loc", false},
      {"", false},  // would copy into the root directory
  };
  // The menus and NoProtocol offer a copy into the area only where this is true, so a wrong true
  // would send packets to a directory that is no file area.
  for (const auto& c : kCases) EXPECT_EQ(c.set, QwkAreaDirectorySet(c.dir)) << c.dir;
}

// Three records cover the three outcomes: a stored pointer replaced, an area that cannot be
// written, and a new LREAD.DAT. The failing one stands in the middle, so area B shows that the
// loop goes on after an error.
TEST(UpdatePointersTest, StoresEveryRecordInItsArea) {
  ScopedTempDir root;
  UseSampleDrive(root.path);
  Config = Settings{};
  Config.WorkDir = "C:\\WORK";
  std::string caller = CallerBytes(SampleCaller{});
  std::memcpy(BbsUser.Raw.data(), caller.data(), kBbsUserSize);
  // Taken from the caller record copied in just above; the records built below must carry this key
  // to match what the door looks for.
  const uint32_t key = BbsUser.UserKey();
  // Area A already holds a record of another caller and one of this caller.
  WriteSampleFile(root.path, "C:\\OPUS\\A\\LREAD.DAT", LastReadBytes({{7, 1, 1}, {key, 3, 2}}));
  // Only the directory is made, so UpdatePointers has to create the LREAD.DAT itself.
  std::filesystem::create_directories(root.path + "OPUS/B");
  std::string records;
  // The area between them has gone since the scan: logged, passed over.
  for (const AreaPointerRecord& r : {AreaPointerRecord{"C:\\OPUS\\A\\", {key, 20, 20}},
                                     AreaPointerRecord{"C:\\OPUS\\GONE\\", {key, 4, 4}},
                                     AreaPointerRecord{"C:\\OPUS\\B\\", {key, 9, 5}}}) {
    uint8_t bytes[kPointerRecordSize];
    EncodePointerRecord(r, bytes);
    records.append(reinterpret_cast<char*>(bytes), sizeof bytes);
  }
  WriteSampleFile(root.path, "C:\\WORK\\TOLVARN$.SWP\\TOLVARN$.PTR", records);
  std::string old_dir = DosCurrentDir();
  // UpdatePointers opens its file relative to the current directory and would not find it from
  // elsewhere.
  ASSERT_DOS_OK(DosChangeDir("C:\\WORK"));
  OpenLog("C:\\TOLVARN.LOG");
  UpdatePointers();
  // Closed before the log is read back at the end of the test.
  CloseLog();
  ASSERT_DOS_OK(DosChangeDir(old_dir));
  // The other caller's record {7, 1, 1} must survive untouched beside the replaced one.
  EXPECT_EQ(LastReadBytes({{7, 1, 1}, {key, 20, 20}}), ReadHostFile(root.path + "OPUS/A/LREAD.DAT"));
  EXPECT_EQ(LastReadBytes({{key, 9, 5}}), ReadHostFile(root.path + "OPUS/B/LREAD.DAT"));
  EXPECT_NE(std::string::npos, ReadHostFile(root.path + "TOLVARN.LOG")
                                   .find("Pointer not stored, C:\\OPUS\\GONE\\LREAD.DAT Error #3"));
}

// A whole download in local mode: the compressor is a batch file that
// concatenates the work files into the packet.
class LocalDownloadTest : public ::testing::Test {
 protected:
  // Builds a whole small BBS: one area with three messages, a caller, an output directory and a
  // compressor. The tests then run the real download from the scan to the delivery and only supply
  // the key presses.
  void SetUp() override {
    UseSampleDrive(root_.path);
    Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
    Config.SystemDir = "C:\\OPUS\\";
    Config.WorkDir = "C:\\WORK";
    Config.LocalQwkDir = "C:\\OUT";
    Config.ProgramDir = root_.path + "prog/";
    Config.DataDir = Config.ProgramDir;
    // The command PACK is found as PACK.BAT in the program directory and gets the packet name and
    // "*.*" as its arguments.
    Config.Compressors[0] = {"Joiner", "PACK", ""};
    Config.CompressorCount = 1;
    ::Run.LocalMode = true;
    ::Run.PortNumber = 255;
    ::Run.StartDirectory = DosCurrentDir();
    old_dir_ = DosCurrentDir();
    std::string caller = CallerBytes(SampleCaller{});
    std::memcpy(BbsUser.Raw.data(), caller.data(), kBbsUserSize);
    // Compressors are chosen counting from 1, so this picks Compressors[0]. Without a choice
    // BuildAndSendPacket would stop before the scan.
    SetDoorCompressor(1);
    SelectArea(1);
    LaunchClearEnvironment();
    // The environment for started programs has just been emptied, and the batch file needs cat.
    LaunchSetEnv("PATH", "/usr/bin:/bin");
    // The first argument is the packet and the rest are the files to join. Nothing is really
    // compressed, so the tests can search the packet for plain text from its files.
    WriteHostFile(root_.path + "prog/PACK.BAT", "out=$1; shift; cat \"$@\" > \"$out\"\n");
    SampleBbs bbs;
    bbs.areas = {SampleArea{.number = 1, .name = "General", .dir = "C:\\OPUS\\MSG\\A\\"}};
    WriteSampleBbs(root_.path, bbs);
    SampleMessage m;
    m.from = "Somebody";
    for (uint32_t n = 1; n <= 3; ++n) WriteSampleMessage(root_.path, "C:\\OPUS\\MSG\\A\\", n, m);
    std::filesystem::create_directories(root_.path + "OUT");
  }
  // Leaves the work directory while it still exists; root_ is destroyed only after this.
  void TearDown() override {
    (void)DosChangeDir(old_dir_);
    LaunchClearEnvironment();
  }
  std::string LastReads() { return ReadHostFile(root_.path + "OPUS/MSG/A/LREAD.DAT"); }

  ScopedTempDir root_;
  std::string old_dir_;
};

// "D" answers the delivery menu. All three messages are packed, so both pointer values become 3,
// and the work files are gone because KeepTemp is off.
TEST_F(LocalDownloadTest, DeliveredPacketMovesThePointers) {
  ::Run.PendingInput = "D";
  testing::internal::CaptureStdout();
  BuildAndSendPacket();
  std::string screen = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, screen.find("Local Mode. Copying file BBSID.QWK to C:\\OUT"));
  std::string packet = ReadHostFile(root_.path + "OUT/BBSID.QWK");
  EXPECT_NE(std::string::npos, packet.find("Produced By Tolvarn"));
  EXPECT_NE(std::string::npos, packet.find("DOOR = Tolvarn"));
  EXPECT_EQ(LastReadBytes({{BbsUser.UserKey(), 3, 3}}), LastReads());
  EXPECT_FALSE(HostFileExists(root_.path + "WORK/MESSAGES.DAT"));
  EXPECT_FALSE(HostFileExists(root_.path + "WORK/TOLVARN$.SWP/TOLVARN$.PTR"));
}

// "A" comes when the packet is already compressed, so this shows that a finished packet alone does
// not move the pointers and that it is cleaned away too.
TEST_F(LocalDownloadTest, AbortedDeliveryKeepsThePointers) {
  ::Run.PendingInput = "A";
  testing::internal::CaptureStdout();
  BuildAndSendPacket();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(HostFileExists(root_.path + "OUT/BBSID.QWK"));
  EXPECT_EQ("", LastReads());  // created empty by the scan, never written
  EXPECT_FALSE(HostFileExists(root_.path + "WORK/BBSID.QWK"));
}

// Places one bulletin on the day of the last call, one a day after and one a day before; only the
// later one may be copied.
TEST_F(LocalDownloadTest, BulletinsNewerThanTheLastCallDate) {
  const int32_t last_call = 762868800;  // seconds of the caller's record
  PutU32(BbsUser.Raw.data() + kUserLastCall, static_cast<uint32_t>(last_call));
  CalendarDate last;
  // The expected days are worked out from the door's own result, so the test holds in whatever
  // zone it runs.
  ASSERT_TRUE(LastCallDate(last_call, &last));
  Config.BulletinDir = "C:\\OPUS\\BLT\\";
  // Keeps the work directory after the run; otherwise the copied bulletins would be deleted before
  // they can be checked.
  Config.KeepTemp = true;
  SetOption(kOptionBulletins, true);
  static const struct {
    const char* name;
    int days_after;
    bool copied;
  } kCases[] = {{"BLT-1.TXT", 0, false}, {"BLT-2.TXT", 1, true}, {"BLT-3.TXT", -1, false}};
  for (const auto& c : kCases) {
    std::string host = root_.path + "OPUS/BLT/" + c.name;
    WriteSampleFile(root_.path, std::string("C:\\OPUS\\BLT\\") + c.name, "news");
    std::tm noon{};
    noon.tm_year = last.Year - 1900;
    noon.tm_mon = last.Month - 1;
    // Can be 0 or one past the end of the month; mktime turns that into the right day of the
    // neighbouring month.
    noon.tm_mday = last.Day + c.days_after;
    // Noon keeps the file's date on the intended day even if a clock change moves it by an hour.
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    auto stamp = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    std::filesystem::last_write_time(host, std::chrono::file_clock::from_sys(stamp));
  }
  ::Run.PendingInput = "A";
  testing::internal::CaptureStdout();
  BuildAndSendPacket();
  testing::internal::GetCapturedStdout();
  for (const auto& c : kCases) {
    EXPECT_EQ(c.copied, HostFileExists(root_.path + "WORK/" + c.name)) << c.name;
  }
}

}  // namespace

namespace {

// Sets up a finished packet and an area directory and calls the copy routine directly, without
// menus, scan or compressor.
class QwkAreaCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSampleDrive(dir.path);
    std::filesystem::create_directories(dir.path + "WORK");
    std::filesystem::create_directories(dir.path + "qwkarea");  // lower case on disk
    // Comes before the fields are filled in, since it would wipe them.
    ResetSettings();
    Config.BbsId = "MYBBS";
    Config.QwkDownloadDir = "C:\\QWKAREA";
    saved_cwd = DosCurrentDir();
    // The packet is opened by its bare name, so the work directory must be current.
    ASSERT_EQ(0, DosChangeDir("C:\\WORK"));
    // At 65,536 bytes a read this takes 22 full buffers and one of 58,208, so both full and partly
    // filled buffers are copied. The fixed seed gives the same bytes on every run.
    packet = RandomBytes(&random, 1500000);  // above 1 MB, several buffers
    WriteHostFile(dir.path + "WORK/MYBBS.QWK", packet);
  }
  void TearDown() override { (void)DosChangeDir(saved_cwd); }
  // Returns every name in the area, so a leftover .$$$ file would show up in the comparison.
  std::set<std::string> AreaFiles() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path + "qwkarea")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  ScopedTempDir dir;
  std::string saved_cwd;
  std::mt19937 random{7};
  std::string packet;
};

// The packet changes between the two copies. The first copy must still hold the old bytes
// afterwards, which proves that the second went elsewhere.
TEST_F(QwkAreaCopyTest, EveryCopyHasANameOfItsOwnAndReplacesNothing) {
  // Another caller's packet under the old shared name, and one of ours.
  WriteHostFile(dir.path + "qwkarea/MYBBS.QWK", "another caller's packet");
  std::string first = CopyPacketToQwkArea();
  WriteHostFile(dir.path + "WORK/MYBBS.QWK", "the next packet");
  std::string second = CopyPacketToQwkArea();

  for (const std::string& name : {first, second}) {
    // Eight characters and ".QWK" make 12; checked with ASSERT so that the substr calls below have
    // a text long enough.
    ASSERT_EQ(12u, name.size()) << name;
    EXPECT_EQ(".QWK", name.substr(8));
    EXPECT_EQ(std::string::npos, name.substr(0, 8).find_first_not_of(
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) << name;
  }
  EXPECT_NE(first, second);
  EXPECT_EQ((std::set<std::string>{"MYBBS.QWK", first, second}), AreaFiles()) << "no part file left";
  EXPECT_EQ("another caller's packet", ReadHostFile(dir.path + "qwkarea/MYBBS.QWK"));
  EXPECT_EQ(packet, ReadHostFile(dir.path + "qwkarea/" + first));
  EXPECT_EQ("the next packet", ReadHostFile(dir.path + "qwkarea/" + second));
}

// Among 36^8 names, 2000 draws repeat one by chance about once in 1.4 million runs, so a failure
// points to the generator and not to bad luck.
TEST(QwkAreaCopyNameTest, NamesDoNotRepeat) {
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) names.insert(QwkAreaCopyName());
  EXPECT_EQ(2000u, names.size());
}

}  // namespace
