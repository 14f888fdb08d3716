// Tests of the control messages a reply packet sends to the door: adding,
// dropping and resetting areas.
#include "rep/control_messages.h"

#include <gtest/gtest.h>

#include "core/pointers.h"
#include "rep/reply_test_fixture.h"

namespace {

// Sends control replies through a whole import and checks what they leave behind: the screen line,
// the log, the caller's selected areas and the record in LREAD.DAT. Control builds such a reply,
// and the fixture's Import runs it. Both tables run row after row against the same caller, so a
// row starts from the state its predecessors left. The last test puts an ordinary reply behind a
// control message to show that the file position stays right.
RepReply Control(const char* subject, uint16_t conference, const char* to = "TOLVARN") {
  RepReply r;
  r.to = to;
  r.from = "J SMITH";  // never compared for control messages
  r.subject = subject;
  r.conference = conference;
  return r;
}

const char* kErr = " *ERR* ";
const char* kNa = " *N/A* ";

class ControlMessageTest : public ReplyImportTest {
 protected:
  // The caller's LastRead in the area's LREAD.DAT, or -1 without a record.
  int LastReadIn(const char* dos_dir) {
    std::string bytes = ReadHostFile(SampleHostPath(dir.path, std::string(dos_dir) + "LREAD.DAT"));
    // Steps through whole records only, so a partial one at the end is ignored; the first record
    // with the caller's key decides.
    for (std::size_t at = 0; at + kLastReadRecordSize <= bytes.size(); at += kLastReadRecordSize) {
      LastReadRecord r;
      DecodeLastRead(reinterpret_cast<const uint8_t*>(bytes.data() + at), &r);
      if (r.UserKey == BbsUser.UserKey()) return r.LastRead;
    }
    return -1;
  }
};

// Row order matters. The first row selects area 1, the second adds 3, the third drops 1, and the
// remaining four change nothing, so only 3 stays selected. "ADD 5" written in conference 3 must
// select 3 and leave 5 alone.
TEST_F(ControlMessageTest, AddAndDrop) {
  struct Case {
    const char* subject;
    const char* to;
    uint16_t conference;
    const char* screen_end;  // shown after the subject column
    const char* log;         // expected log text, or null for none
    bool area1, area3, area5;
  } cases[] = {
      {"add", "TOLVARN", 1, "General        ", "Area 1 ON", true, false, false},
      {"ADD 5", "qmail", 3, "FidoNews       ", "Area 3 ON", true, true, false},
      {"DROP", "Tolvarn Door", 1, "General        ", "Area 1 OFF", false, true, false},
      {"ADD", "TOLVARN", 7, kErr, nullptr, false, true, false},  // not visible
      {"ADD", "TOLVARN", 999, kNa, nullptr, false, true, false},
      {"LIST", "TOLVARN", 1, kNa, nullptr, false, true, false},
      {"RESET150", "TOLVARN", 3, kNa, nullptr, false, true, false},
  };
  for (const Case& c : cases) {
    // The log grows over the rows; its earlier length lets the checks below look only at what this
    // import added.
    std::string before = Log();
    std::string screen = Import({Control(c.subject, c.conference, c.to)});
    std::string start = "******* " + PadRight(c.to, 20, ' ') + " " + PadRight(c.subject, 25, ' ') + " ";
    // The result follows the columns; colour tags may stand between them.
    std::size_t at = screen.find(start);
    // Must stop the test here: with at equal to npos, the substr below would throw.
    ASSERT_NE(std::string::npos, at) << c.subject << "\n" << screen;
    std::size_t end = screen.find('\n', at);
    // The search is cut at the line's end, so that a result on a later line cannot satisfy it.
    EXPECT_NE(std::string::npos, screen.substr(at, end - at).find(c.screen_end))
        << c.subject << "\n" << screen;
    std::string added = Log().substr(before.size());
    if (c.log) {
      EXPECT_NE(std::string::npos, added.find(std::string(" TOLV ") + c.log + "\r\n")) << c.subject;
    } else {
      EXPECT_EQ(std::string::npos, added.find(" TOLV Area")) << c.subject;
    }
    EXPECT_EQ(c.area1, AreaSelected(1)) << c.subject;
    EXPECT_EQ(c.area3, AreaSelected(3)) << c.subject;
    EXPECT_EQ(c.area5, AreaSelected(5)) << c.subject;
    EXPECT_EQ(0u, ::Run.RepliesPosted) << c.subject;
    // A control message is carried out, not posted, so neither directory may gain a message 2.
    EXPECT_FALSE(Stored(kBad, 2)) << c.subject;
    EXPECT_FALSE(Stored(kLocal, 2)) << c.subject;
  }
}

TEST_F(ControlMessageTest, ResetSetsLastRead) {
  // With message 100 stored, the 150 expected below shows that RESET does not clamp to an existing
  // number.
  WriteSampleMessage(dir.path, kNews, 100, SampleMessage{});
  struct Case {
    const char* subject;
    int last_read;
    const char* log;
  } cases[] = {
      {"RESET 150", 150, "Area 3 RESET 150"},  // beyond the highest message
      {"RESET", 0, "Area 3 RESET "},
      {"RESET abc", 0, "Area 3 RESET abc"},
      {"RESET 65537", 1, "Area 3 RESET 65537"},  // low 16 bits
  };
  for (const Case& c : cases) {
    std::string before = Log();
    Import({Control(c.subject, 3)});
    EXPECT_EQ(c.last_read, LastReadIn(kNews)) << c.subject;
    // The closing line end pins the whole argument. A bare RESET has an empty one, which is why
    // its expected text ends in a space.
    EXPECT_NE(std::string::npos,
              Log().substr(before.size()).find(std::string(" TOLV ") + c.log + "\r\n"))
        << c.subject;
  }
}

TEST_F(ControlMessageTest, TextBlocksSkipped) {
  RepReply control = Control("LIST", 1);
  control.text = RepText({std::string(200, 'a')});  // two text blocks
  // The count includes the header: 200 letters need two 128-byte blocks, and the header makes
  // three.
  ASSERT_EQ("3", RepHeaderBlock(control).substr(116, 1));
  RepReply after;
  after.from = "JOHN SMITH";
  after.conference = 1;
  after.text = RepText({"Next reply."});
  Import({control, after});
  // The ordinary reply must be the one new message, as number 2. Had the control text not been
  // skipped, its two blocks would have been read as headers.
  EXPECT_TRUE(Stored(kLocal, 2));
  EXPECT_FALSE(Stored(kLocal, 3));
  std::string text = Text(kLocal, 2);
  EXPECT_EQ(0u, text.find("Next reply.\r\n"));
  EXPECT_EQ(1u, ::Run.RepliesPosted);
}

}  // namespace
