// A damaged TOLVARN.DAT: a length that ends inside a record, links out of
// range, negative or in a circle, links into another caller's records, and
// chunk numbers above 25.  Loading ends, saving keeps every other caller's
// record as it was, and the caller's own choices survive a reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "tests/testutil.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace {

// Builds damaged files record by record, from MakeRecord or from random bytes, and drives them
// through load, save and reload. LoadSaveReload is the common path: it writes the image, loads it,
// adds one area, saves, compares the other callers' records byte for byte, and loads again. All of
// it works on the globals DoorUser and BbsUser, so SetUp must put kKey into BbsUser before the
// first load. Results are compared as sorted lists of area numbers, which show exactly which
// records of a chain were taken.
constexpr uint32_t kKey = 0x1234abcd;
constexpr uint32_t kOther = 0x0badf00d;

// The bits go into the first byte of the chunk's area field. A chunk holds 160 bytes, or 1280
// areas, so bits 0x01 selects area chunk * 1280: 1280 for chunk 1, 32000 for chunk 25.
std::string MakeRecord(uint32_t key, uint8_t chunk, int32_t next, uint8_t bits = 0) {
  std::string r(kDoorRecordSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(r.data());
  PutU32(p + kDoorUserKey, key);
  p[kDoorAreaBits] = bits;
  p[kDoorChunk] = chunk;
  PutU32(p + kDoorNext, static_cast<uint32_t>(next));
  return r;
}

uint32_t KeyOf(std::string_view r) { return GetU32(reinterpret_cast<const uint8_t*>(r.data())); }

// Covers all 32768 bits of the bitmap in rising order, so the result can be compared directly with
// a sorted list.
std::vector<uint32_t> Selected() {
  std::vector<uint32_t> got;
  for (uint32_t n = 0; n < 32768; ++n) {
    if (AreaSelected(n)) got.push_back(n);
  }
  return got;
}

class CorruptDoorUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    Config.ProgramDir = dir.path;
    Config.DataDir = Config.ProgramDir;
    std::string bytes = CallerBytes(SampleCaller{.name = "John Doe", .user_key = kKey});
    std::copy(bytes.begin(), bytes.begin() + kBbsUserSize, BbsUser.Raw.begin());
  }
  void TearDown() override { CloseDoorUser(); }
  std::string File() { return ReadHostFile(dir.path + "TOLVARN.DAT"); }

  // Loads the file, adds area 4000 (a chunk of its own), saves and reloads;
  // checks that no other caller's record changed and gives the selection.
  std::vector<uint32_t> LoadSaveReload(const std::string& file) {
    WriteHostFile(dir.path + "TOLVARN.DAT", file);
    LoadDoorUser();
    // Each file passed in must therefore hold at least one whole record with kKey.
    EXPECT_TRUE(IsKnown());
    // 4000 / 1280 is chunk 3. When the chain has no record for it, the save must append one and
    // relink the last record reached, which is where a bad link could do damage.
    SelectArea(4000);
    std::vector<uint32_t> before = Selected();
    SaveDoorUser();
    CloseDoorUser();
    std::string after = File();
    // Only whole records are compared. A fragment at the end belongs to nobody, and an append may
    // overwrite it.
    for (std::size_t at = 0; at + kDoorRecordSize <= file.size(); at += kDoorRecordSize) {
      std::string was = file.substr(at, kDoorRecordSize);
      if (KeyOf(was) != kKey) {
        EXPECT_EQ(was, after.substr(at, kDoorRecordSize)) << "record " << at / kDoorRecordSize;
      }
    }
    // When chunk 3 was already in the chain nothing is appended, and the fragment stays, so the
    // size is checked only if it changed.
    if (after.size() != file.size()) {
      EXPECT_EQ(0u, after.size() % kDoorRecordSize) << "an append lands on a record boundary";
    }
    LoadDoorUser();
    EXPECT_EQ(before, Selected()) << "the choices come back";
    CloseDoorUser();
    return before;
  }

  ScopedTempDir dir;
};

TEST_F(CorruptDoorUserTest, FileEndingInsideARecord) {
  const std::string chain = MakeRecord(kKey, 0, -1, 0x01) + MakeRecord(kOther, 0, -1, 0xff);
  // The shortest, a middling and the longest possible fragment. The record count rounds down to 2,
  // so the new record starts at byte 504, covers the fragment and ends the file at 756.
  for (std::size_t tail : {1, 100, 251}) {
    SCOPED_TRACE(tail);
    std::string file = chain + std::string(tail, '\x5a');
    EXPECT_EQ((std::vector<uint32_t>{0, 4000}), LoadSaveReload(file));
  }
  // A new caller's first record also starts on a boundary.
  WriteHostFile(dir.path + "TOLVARN.DAT", MakeRecord(kOther, 0, -1) + std::string(77, '\0'));
  LoadDoorUser();
  EXPECT_FALSE(IsKnown());
  InitNewDoorUser();
  SaveDoorUser();
  CloseDoorUser();
  // 252 + 77 bytes count as one record, so the new caller goes to record 1. No area is selected,
  // so that single record is all the save writes.
  ASSERT_EQ(2 * kDoorRecordSize, File().size());
  EXPECT_EQ(kKey, KeyOf(File().substr(kDoorRecordSize)));
}

// In the first four cases the second record would add area 1280 if the bad link were followed. The
// circle has another caller's record behind it because loading stops at the file's last record
// anyway; with one more record it is the check for records already seen that must end the loop.
TEST_F(CorruptDoorUserTest, BadLinksAndChunks) {
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    std::vector<std::string> records;
    std::vector<uint32_t> selected;  // before area 4000 is added
    const char* why;
  } cases[] = {
      {{MakeRecord(kKey, 0, -2, 0x01), MakeRecord(kKey, 1, -1, 0x01)}, {0}, "Next -2"},
      {{MakeRecord(kKey, 0, kMin, 0x01), MakeRecord(kKey, 1, -1, 0x01)}, {0}, "Next lowest"},
      {{MakeRecord(kKey, 0, kMax, 0x01), MakeRecord(kKey, 1, -1, 0x01)}, {0}, "Next highest"},
      {{MakeRecord(kKey, 0, 2, 0x01), MakeRecord(kKey, 1, -1, 0x01)}, {0}, "Next one past the end"},
      {{MakeRecord(kKey, 0, 1, 0x01), MakeRecord(kKey, 1, 2, 0x01), MakeRecord(kKey, 2, 1, 0x01),
        MakeRecord(kOther, 0, -1)},
       {0, 1280, 2560},
       "a circle behind the first record"},
      {{MakeRecord(kKey, 0, 1, 0x01), MakeRecord(kOther, 0, -1, 0xff), MakeRecord(kKey, 1, -1)},
       {0},
       "a link into another caller's first record"},
      {{MakeRecord(kOther, 0, 2, 0x04), MakeRecord(kKey, 0, 2, 0x01),
        MakeRecord(kOther, 3, -1, 0x08), MakeRecord(kOther, 0, -1)},
       {0},
       "a link into another caller's chain"},
      {{MakeRecord(kKey, 0, 1, 0x01), MakeRecord(kKey, 26, 2, 0x01),
        MakeRecord(kKey, 200, 3, 0x01), MakeRecord(kKey, 255, 4, 0x01),
        MakeRecord(kKey, 25, -1, 0x01), MakeRecord(kOther, 0, -1)},
       {0, 32000},
       "chunks 26, 200 and 255 add nothing; 25 is the last chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string file;
    for (const std::string& r : c.records) file += r;
    WriteHostFile(dir.path + "TOLVARN.DAT", file);
    // A plain load first, to check what the damaged file yields before area 4000 joins in.
    LoadDoorUser();
    EXPECT_EQ(c.selected, Selected());
    CloseDoorUser();
    std::vector<uint32_t> want = c.selected;
    want.push_back(4000);
    // 4000 can belong before the last entry: {0, 32000} becomes {0, 4000, 32000}.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, LoadSaveReload(file));
  }
}

TEST_F(CorruptDoorUserTest, RandomRecords) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(1707);
  for (int round = 0; round < 30; ++round) {
    int count = 1 + static_cast<int>(random() % 12);
    std::string file;
    for (int i = 0; i < count; ++i) {
      std::string r = RandomBytes(&random, kDoorRecordSize);
      uint8_t* p = reinterpret_cast<uint8_t*>(r.data());
      // Record 0 is always the caller's, so the load finds a known caller. The others are split
      // between this caller and four different keys, which makes links across callers likely.
      PutU32(p + kDoorUserKey, i == 0 || random() % 3 == 0 ? kKey : kOther + random() % 4);
      // Links mostly inside the file, so that chains form.
      int32_t next = random() % 4 == 0 ? static_cast<int32_t>(random())
                                       : static_cast<int32_t>(random() % (count + 1)) - 1;
      // The links inside the file run from -1 to count, so both the end mark and the first number
      // past the end turn up.
      PutU32(p + kDoorNext, static_cast<uint32_t>(next));
      // Half the records get a chunk from 0 to 26, where 26 is just out of range; the rest keep
      // their random byte.
      if (random() % 2 == 0) p[kDoorChunk] = static_cast<uint8_t>(random() % 27);
      file += r;
    }
    file += std::string(random() % kDoorRecordSize, '\x33');
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint32_t> selected = LoadSaveReload(file);
    EXPECT_TRUE(std::find(selected.begin(), selected.end(), 4000u) != selected.end());
  }
}

}  // namespace
