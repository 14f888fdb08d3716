// TOLVARN.DAT: new callers, chunk records, overrides, broken chains and
// appends from several processes.
#include "ui/door_user.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"

namespace {

// Runs LoadDoorUser, the setters and SaveDoorUser against a TOLVARN.DAT in a temporary directory,
// then checks both the raw bytes and what a second load gives back. The caller comes from the
// global BbsUser, so SetCaller must come before a load; the loaded state is the global DoorUser,
// which each load replaces. Some tests write the file themselves with MakeRecord to get states a
// normal save would not leave. The last ones fork children that save to the same file, to exercise
// the locked append.
constexpr uint32_t kKey = 0x1234abcd;

// One 252-byte record as the door writes it.
std::string MakeRecord(uint32_t key, uint8_t chunk, int32_t next, uint8_t options = 0,
                       std::size_t bit_byte = 0, uint8_t bits = 0) {
  std::string r(kDoorRecordSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(r.data());
  PutU32(p + kDoorUserKey, key);
  p[kDoorOptions] = options;
  // bit_byte counts from the start of the chunk, so bit b selects area chunk * 1280 + bit_byte * 8
  // + b.
  p[kDoorAreaBits + bit_byte] = bits;
  p[kDoorChunk] = chunk;
  PutU32(p + kDoorNext, static_cast<uint32_t>(next));
  return r;
}

class DoorUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    Config.ProgramDir = dir.path;
    Config.DataDir = Config.ProgramDir;
    SetCaller(kKey, "John Doe");
  }
  void TearDown() override { CloseDoorUser(); }
  // Changes only BbsUser. A chain already loaded stays in DoorUser until the next Reload.
  void SetCaller(uint32_t key, const std::string& name) {
    std::string bytes = CallerBytes(SampleCaller{.name = name, .user_key = key});
    std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, BbsUser.Raw.begin());
  }
  // Loading starts from an empty DoorUserState, so whatever was not saved is gone and later checks
  // see only what the file holds.
  void Reload() {
    CloseDoorUser();
    LoadDoorUser();
  }
  std::string File() { return ReadHostFile(dir.path + "TOLVARN.DAT"); }
  // substr throws when the record starts past the end of the file, so tests assert the file size
  // first.
  std::string Record(int n) { return File().substr(n * kDoorRecordSize, kDoorRecordSize); }
  // The cast matters: where char is signed, a stored 0x80 would otherwise compare as -128.
  static uint8_t Byte(const std::string& r, std::size_t at) { return static_cast<uint8_t>(r[at]); }
  static int32_t Next(const std::string& r) {
    return static_cast<int32_t>(GetU32(reinterpret_cast<const uint8_t*>(r.data()) + kDoorNext));
  }
  ScopedTempDir dir;
};

TEST_F(DoorUserTest, NewCallerFirstSaveWritesOneRecord) {
  LoadDoorUser();
  EXPECT_FALSE(IsKnown());
  // Loading creates the file but writes no record; that waits for the first save.
  EXPECT_EQ("", File()) << "created empty";
  InitNewDoorUser();
  SaveDoorUser();
  ASSERT_EQ(kDoorRecordSize, File().size());
  std::string r = Record(0);
  EXPECT_EQ(kKey, GetU32(reinterpret_cast<const uint8_t*>(r.data())));
  // Bit 7 alone, the novice option that InitNewDoorUser sets.
  EXPECT_EQ(0x80, Byte(r, kDoorOptions));
  EXPECT_EQ(1, Byte(r, kDoorCompressor));
  EXPECT_EQ(1, Byte(r, kDoorProtocol));
  EXPECT_EQ(0, Byte(r, kDoorChunk));
  EXPECT_EQ(-1, Next(r));
  EXPECT_EQ("John Doe", r.substr(kDoorUserName, 8));
  // The name ends at 175 + 36 = 211, and the 41 bytes up to 252 stay zero.
  EXPECT_EQ(std::string(41, '\0'), r.substr(211));

  Reload();
  EXPECT_TRUE(IsKnown());
  EXPECT_TRUE(OptionSet(kOptionNovice));
  EXPECT_EQ(1, DoorProtocol());
  EXPECT_EQ(1, DoorCompressor());
}

TEST_F(DoorUserTest, ChunksZeroOneAndTwentyFiveSurviveSaveAndLoad) {
  LoadDoorUser();
  InitNewDoorUser();
  // One area each in chunk 0, chunk 1 (1280 to 2559) and chunk 25 (from 32000). The chunks between
  // have no bits and get no record, so three records are expected.
  for (uint32_t n : {5u, 1300u, 32767u}) SelectArea(n);
  SelectArea(40000);  // no bit: ignored
  SaveDoorUser();
  ASSERT_EQ(3 * kDoorRecordSize, File().size());
  std::string last = Record(2);
  EXPECT_EQ(25, Byte(last, kDoorChunk));
  EXPECT_EQ(0x80, Byte(last, kDoorAreaBits + 95)) << "area 32767: byte 4095, bit 7";
  // The last chunk uses 96 of its 160 bytes; the other 64 must be written as zeros.
  EXPECT_EQ(std::string(64, '\0'), last.substr(kDoorAreaBits + 96, 64));
  // Each append first points the former last record at the new one, so the chain runs 0, 1, 2 in
  // file order.
  EXPECT_EQ(1, Next(Record(0)));
  EXPECT_EQ(2, Next(Record(1)));
  EXPECT_EQ(-1, Next(last));
  EXPECT_EQ(1, Byte(last, kDoorCompressor)) << "inherited from the record before";
  EXPECT_EQ("John Doe", last.substr(kDoorUserName, 8));

  Reload();
  for (uint32_t n : {5u, 1300u, 32767u}) EXPECT_TRUE(AreaSelected(n)) << n;
  EXPECT_FALSE(AreaSelected(6));
  EXPECT_FALSE(AreaSelected(40000));

  // 1300 was the only area in chunk 1. Its record is still marked as stored, so the save rewrites
  // it with empty bits and the link to chunk 25 survives.
  DeselectArea(1300);
  SaveDoorUser();
  EXPECT_EQ(3 * kDoorRecordSize, File().size()) << "the chunk record is rewritten, not removed";
  Reload();
  EXPECT_FALSE(AreaSelected(1300));
  EXPECT_TRUE(AreaSelected(32767));
}

// The bits add up by option: FORCE REPLIES turns 0x01 into 0x41 (bit 6), and bulletins, welcome,
// goodbye and new files give 0x02 + 0x08 + 0x10 + 0x20 = 0x3a. FORCE NOVICE changes nothing at
// load.
TEST_F(DoorUserTest, OverridesAreAppliedAtLoad) {
  struct Case {
    const char* config;
    uint8_t stored, loaded;
  } cases[] = {
      {"", 0x41, 0x41},
      {"FORCE NEWS\r\n", 0x00, 0x04},
      {"EXCLUDE ALIAS\r\n", 0xff, 0xfe},
      {"FORCE REPLIES\r\n", 0x01, 0x41},
      {"FORCE BULLETINS\r\nFORCE WELCOME\r\nFORCE GOODBYE\r\nFORCE NEWFILES\r\n", 0, 0x3a},
      {"FORCE NOVICE\r\n", 0x00, 0x00},
  };
  for (const Case& c : cases) {
    // Settings start afresh in each case, or an option forced by one would still be forced in the
    // next. The directories are cleared with them and must be set again.
    ResetSettings();
    Config.ProgramDir = dir.path;
    Config.DataDir = Config.ProgramDir;
    ApplyConfigurationText(c.config);
    WriteHostFile(dir.path + "TOLVARN.DAT", MakeRecord(kKey, 0, -1, c.stored));
    Reload();
    EXPECT_EQ(c.loaded, DoorUser.Options) << c.config;
  }
}

// Loading stops after the file's last record, whatever that record links to. In the last case the
// chain goes from record 0 to record 2 and ends there, so area 1280 in record 1 stays unselected
// although record 2 points to it.
TEST_F(DoorUserTest, BrokenChainsEndQuietly) {
  struct Case {
    std::vector<std::string> records;
    std::vector<uint32_t> selected;
    const char* why;
  } cases[] = {
      {{MakeRecord(kKey, 0, 1, 0, 0, 0x01), MakeRecord(kKey, 1, 0, 0, 0, 0x01)},
       {0, 1280},
       "a link back to the first record"},
      {{MakeRecord(kKey, 0, 0, 0, 0, 0x02)}, {1}, "a record linked to itself"},
      {{MakeRecord(kKey, 0, 7, 0, 0, 0x01)}, {0}, "a link past the end"},
      {{MakeRecord(kKey, 0, 1), MakeRecord(kKey, 30, 2), MakeRecord(kKey, 2, -1, 0, 0, 0x01)},
       {2560},
       "a chunk above 25 is passed over but followed"},
      {{MakeRecord(kKey, 0, 2), MakeRecord(kKey, 1, -1, 0, 0, 0x01),
        MakeRecord(kKey, 2, 1, 0, 0, 0x01)},
       {2560},
       "a link read from the file's last record is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string file;
    for (const std::string& r : c.records) file += r;
    WriteHostFile(dir.path + "TOLVARN.DAT", file);
    Reload();
    EXPECT_TRUE(IsKnown());
    std::vector<uint32_t> got;
    for (uint32_t n = 0; n < 32768; ++n) {
      if (AreaSelected(n)) got.push_back(n);
    }
    EXPECT_EQ(c.selected, got);
  }
}

// Two records carry the caller's key and neither links to the other. The scan stops at the first
// match, record 1, so the options are 0x01 and not 0x02.
TEST_F(DoorUserTest, FirstRecordInFileOrderIsTheCallers) {
  WriteHostFile(dir.path + "TOLVARN.DAT", MakeRecord(7, 0, -1, 0x10) +
                                              MakeRecord(kKey, 0, -1, 0x01) +
                                              MakeRecord(kKey, 0, -1, 0x02));
  LoadDoorUser();
  EXPECT_EQ(1, DoorUser.FirstRecord);
  EXPECT_EQ(0x01, DoorUser.Options);
}

TEST_F(DoorUserTest, ChoicesAndToggleCount) {
  ApplyConfigurationText("PROTOCOL TEXT A\r\nPROTOCOL TEXT B\r\nPACKER TEXT ZIP\r\n");
  LoadDoorUser();
  InitNewDoorUser();
  // The number is stored as given; the range is checked only when ChosenProtocol reads it, so 3
  // counts as no choice while two protocols are configured.
  SetDoorProtocol(3);
  EXPECT_EQ(0, ChosenProtocol()) << "only two protocols";
  SetDoorProtocol(2);
  EXPECT_EQ(2, ChosenProtocol());
  SetDoorCompressor(0);
  EXPECT_EQ(0, ChosenCompressor());
  SetOption(kOptionNews, true);
  SetOption(kOptionNovice, false);
  // The count lives in the in-memory first record, not in a field of its own, and reaches the file
  // with that record.
  CountToggle();
  CountToggle();
  SaveDoorUser();
  Reload();
  EXPECT_EQ(2, DoorProtocol());
  EXPECT_EQ(2, ToggleCount());
  EXPECT_TRUE(OptionSet(kOptionNews));
  EXPECT_FALSE(OptionSet(kOptionNovice));
  // The count is 16 bits wide: 65535 + 1 wraps to 0.
  PutU16(DoorUser.Record.data() + kDoorToggleCount, 0xffff);
  CountToggle();
  EXPECT_EQ(0, ToggleCount());
}

TEST_F(DoorUserTest, UnopenableFileEndsTheRun) {
  Config.ProgramDir = dir.path + "missing/";
  Config.DataDir = Config.ProgramDir;
  // The directory does not exist, so creating the file fails as well as opening it. EXPECT_EXIT
  // runs the load in a process of its own, so the exit does not end the test program. The pattern
  // accepts 2 or 3 as the error number.
  EXPECT_EXIT(LoadDoorUser(), ::testing::ExitedWithCode(1), "Error USE #2/[23]  File: .*TOLVARN\\.DAT");
}

// Loads, selects and saves a new caller in a child process; the exit code
// tells whether it got that far.
pid_t SaveInChild(uint32_t key, uint32_t area, bool loaded_before_fork) {
  // The parent returns at once with the child's id. From here on the child works on its own copies
  // of BbsUser and DoorUser, so the parent's caller and selection are untouched.
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (loaded_before_fork) CloseDoorUser();
  std::string bytes = CallerBytes(SampleCaller{.user_key = key});
  std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, BbsUser.Raw.begin());
  LoadDoorUser();
  InitNewDoorUser();
  SelectArea(area);
  // Area 1300 lies in chunk 1, so each child writes two records: its first and an appended chunk.
  SelectArea(1300);
  SaveDoorUser();
  CloseDoorUser();
  // _exit skips destructors and exit handlers, so the child neither removes the temporary
  // directory nor reports test results for the parent.
  _exit(0);
}

// Waits for the child and tells a normal exit from death by a signal.
void ExpectChildOk(pid_t pid) {
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(DoorUserTest, SaveAfterAnotherNodeAppendedTakesTheNewLength) {
  LoadDoorUser();  // empty file: this caller would go to record 0
  // The child has finished before the parent goes on: its two records now fill places 0 and 1,
  // while the parent still holds record 0 from its load. SaveDoorUser must take the length again
  // and write to record 2.
  ExpectChildOk(SaveInChild(2, 2, true));
  InitNewDoorUser();
  SelectArea(1);
  SaveDoorUser();
  EXPECT_EQ(2, DoorUser.FirstRecord);
  EXPECT_EQ(3 * kDoorRecordSize, File().size());
  // Loading as the other caller shows that the parent's save left the child's chain whole and
  // mixed no areas into it.
  SetCaller(2, "Other");
  Reload();
  EXPECT_EQ(0, DoorUser.FirstRecord);
  EXPECT_TRUE(AreaSelected(2));
  EXPECT_TRUE(AreaSelected(1300));
  EXPECT_FALSE(AreaSelected(1));
}

TEST_F(DoorUserTest, ProcessesAppendingAtOnceGetDifferentRecords) {
  constexpr uint32_t kNodes = 4;
  std::vector<pid_t> children;
  // All children are started before any is waited for, so their loads and appends can overlap,
  // including the creation of the file.
  for (uint32_t i = 1; i <= kNodes; ++i) children.push_back(SaveInChild(100 + i, i, false));
  for (pid_t pid : children) ExpectChildOk(pid);
  EXPECT_EQ(2 * kNodes * kDoorRecordSize, File().size());
  std::set<int32_t> used;
  for (uint32_t i = 1; i <= kNodes; ++i) {
    SetCaller(100 + i, "Node");
    Reload();
    ASSERT_TRUE(IsKnown()) << i;
    EXPECT_TRUE(AreaSelected(i)) << i;
    EXPECT_TRUE(AreaSelected(1300)) << i;
    EXPECT_EQ(1u, (DoorUser.ChunksStored >> 1) & 1u) << i;
    used.insert(DoorUser.FirstRecord);
    used.insert(DoorUser.ChunkRecord[1]);
  }
  // Four callers with a first record and a chunk record each give eight numbers. A record number
  // taken twice would make the set smaller.
  EXPECT_EQ(2 * kNodes, used.size());
}

}  // namespace
