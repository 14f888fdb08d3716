// Tests of reply threads: which Reference gives a ReplyTo, and the answered
// message's NextReply written in place, nothing else of it touched.
#include "rep/reply_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/dos_files.h"
#include "rep/reply_test_fixture.h"
#include "tests/unprivileged.h"

namespace {

// The messages the replies may answer.  Area 1 (local): 1, 5, 6 (a header
// not yet whole: someone is writing it), 7 (NextReply set by the BBS), 8
// (named in lower case); its next number is 9.  Area 3 (echomail): 1 (the
// tosser's) and 12; its next number is 13.
class ReplyLinkTest : public ReplyImportTest {
 protected:
  void WriteAnswerable() {
    for (const char* d : {kLocal, kNews, kBad}) {
      std::filesystem::remove_all(SampleHostPath(dir.path, d));
      std::filesystem::create_directories(SampleHostPath(dir.path, d));
    }
    files.clear();
    Put(kLocal, "1.MSG", Message(1, 0));
    Put(kLocal, "5.MSG", Message(5, 0));
    Put(kLocal, "6.MSG", std::string(100, 'x'));
    Put(kLocal, "7.MSG", Message(7, 99));
    Put(kLocal, "8.msg", Message(8, 0));
    Put(kNews, "1.MSG", Message(1, 0));
    Put(kNews, "12.MSG", Message(12, 0));
  }
  static std::string Message(int n, uint16_t next_reply) {
    SampleMessage m;
    m.subject = "Message " + std::to_string(n);
    m.reply_to = 3;
    std::string bytes = MessageBytes(m);
    bytes[188] = static_cast<char>(next_reply & 0xff);
    bytes[189] = static_cast<char>(next_reply >> 8);
    return bytes;
  }
  void Put(const char* d, const std::string& name, const std::string& bytes) {
    std::string path = SampleHostPath(dir.path, d) + name;
    WriteHostFile(path, bytes);
    files[path] = bytes;
  }
  // Every answerable message as written, but for one NextReply (path
  // empty: none) set to next.
  void ExpectUntouchedBut(const std::string& linked, uint16_t next, const std::string& why) {
    for (const auto& [path, bytes] : files) {
      std::string want = bytes;
      if (path == linked) {
        want[188] = static_cast<char>(next & 0xff);
        want[189] = static_cast<char>(next >> 8);
      }
      EXPECT_EQ(want, ReadHostFile(path)) << why << ": " << path;
    }
  }
  std::map<std::string, std::string> files;
};

RepReply Answer(uint16_t conference, std::string reference) {
  RepReply r;
  r.conference = conference;
  r.from = "JOHN SMITH";
  r.to = "JOHN DOE";
  r.reference = std::move(reference);
  r.text = RepText({"I agree."});
  return r;
}

TEST_F(ReplyLinkTest, ReferenceCases) {
  struct Case {
    uint16_t conference;
    std::string reference;  // the 8 bytes as the reader wrote them
    const char* from;
    const char* to;
    uint16_t reply_to;      // the stored reply's ReplyTo
    const char* linked;     // the message whose NextReply is the reply; "" none
    const char* why;
  } cases[] = {
      {1, "5", "JOHN SMITH", "JOHN DOE", 5, "5.MSG", "a message of the area"},
      {1, "5       ", "JOHN SMITH", "JOHN DOE", 5, "5.MSG", "space-filled field"},
      {1, "   5", "JOHN SMITH", "JOHN DOE", 5, "5.MSG", "leading spaces"},
      {1, " 5      ", "JOHN SMITH", "JOHN DOE", 5, "5.MSG", "as MultiMail writes it"},
      {1, std::string("5\0\0\0\0\0\0\0", 8), "JOHN SMITH", "JOHN DOE", 5, "5.MSG",
       "NUL-filled field"},
      {1, std::string("5\0junk", 6), "JOHN SMITH", "JOHN DOE", 5, "5.MSG",
       "a NUL ends the field"},
      {1, "00000005", "JOHN SMITH", "JOHN DOE", 5, "5.MSG", "leading zeros"},
      {1, "8", "JOHN SMITH", "JOHN DOE", 8, "8.msg", "a file named in lower case"},
      {1, "1", "JOHN SMITH", "JOHN DOE", 1, "1.MSG", "message 1 of a local area is mail"},
      {1, "7", "JOHN SMITH", "JOHN DOE", 7, "", "NextReply set already: left alone"},
      {1, "6", "JOHN SMITH", "JOHN DOE", 0, "", "a message another writer has not finished"},
      {1, "", "JOHN SMITH", "JOHN DOE", 0, "", "no Reference"},
      {1, "0", "JOHN SMITH", "JOHN DOE", 0, "", "Reference 0"},
      {1, "12", "JOHN SMITH", "JOHN DOE", 0, "", "a message of another area only"},
      {1, "13", "JOHN SMITH", "JOHN DOE", 0, "", "deleted or never written"},
      {1, "65535", "JOHN SMITH", "JOHN DOE", 0, "", "highest ReplyTo, no such message"},
      {1, "65541", "JOHN SMITH", "JOHN DOE", 0, "", "out of range: 65541 mod 65536 is 5"},
      {1, "99999999", "JOHN SMITH", "JOHN DOE", 0, "", "huge"},
      {1, "-5", "JOHN SMITH", "JOHN DOE", 0, "", "negative"},
      {1, "+5", "JOHN SMITH", "JOHN DOE", 0, "", "a sign"},
      {1, "5x", "JOHN SMITH", "JOHN DOE", 0, "", "not a number"},
      {1, "5 5", "JOHN SMITH", "JOHN DOE", 0, "", "two numbers"},
      {1, "..\\5", "JOHN SMITH", "JOHN DOE", 0, "", "a path"},
      {1, "\xff\xfe", "JOHN SMITH", "JOHN DOE", 0, "", "8-bit bytes"},
      {3, "12", "JOHN SMITH", "JOHN DOE", 12, "12.MSG", "an echomail message"},
      {3, "1", "JOHN SMITH", "JOHN DOE", 0, "", "an echomail area's 1 is the tosser's"},
      {3, "5", "JOHN SMITH", "JOHN DOE", 0, "", "area 1's message, reply in area 3"},
      {1, "5", "J SMITH", "JOHN DOE", 0, "", "refused: another sender, to BAD"},
      {6, "5", "JOHN SMITH", "JOHN DOE", 0, "", "refused: read-only area"},
      {99, "5", "JOHN SMITH", "JOHN DOE", 0, "", "refused: no such area"},
      {1, "5", "JOHN SMITH", "TOLVARN", 0, "", "a control message is not stored"},
      {1, "5", "JOHN SMITH", "QMAIL", 0, "", "a control message is not stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteAnswerable();
    RepReply r = Answer(c.conference, c.reference);
    r.from = c.from;
    r.to = c.to;
    if (std::string_view(c.to) != "JOHN DOE") r.subject = "ADD";
    ::Run.RepliesPosted = 0;
    Import({r});
    const bool control = std::string_view(c.to) != "JOHN DOE";
    const bool posted = ::Run.RepliesPosted == 1;
    const char* d = !posted ? kBad : c.conference == 1 ? kLocal : kNews;
    const uint32_t number = d == kLocal ? 9 : d == kNews ? 13 : 2;
    if (control) {
      EXPECT_FALSE(Stored(kLocal, 9));
      EXPECT_FALSE(Stored(kBad, 2));
    } else {
      ASSERT_TRUE(Stored(d, number)) << d;
      EXPECT_EQ(c.reply_to, Header(d, number).ReplyTo);
      EXPECT_EQ(0, Header(d, number).NextReply);
    }
    std::string linked = *c.linked ? SampleHostPath(dir.path, c.conference == 1 ? kLocal : kNews) +
                                         c.linked
                                   : std::string();
    ExpectUntouchedBut(linked, static_cast<uint16_t>(number), c.why);
  }
}

// Replies in one packet: the first reply to a message is its NextReply,
// the later ones still answer it; a reply to a reply of the same packet
// links to that one.
TEST_F(ReplyLinkTest, ThreadWithinOnePacket) {
  WriteAnswerable();
  Import({Answer(1, "5"), Answer(1, "5"), Answer(1, "10"), Answer(3, "12")});
  EXPECT_EQ(5, Header(kLocal, 9).ReplyTo);
  EXPECT_EQ(5, Header(kLocal, 10).ReplyTo);
  EXPECT_EQ(10, Header(kLocal, 11).ReplyTo);
  EXPECT_EQ(11, Header(kLocal, 10).NextReply);
  EXPECT_EQ(0, Header(kLocal, 9).NextReply);
  EXPECT_EQ(12, Header(kNews, 13).ReplyTo);
  files.erase(SampleHostPath(dir.path, kNews) + "12.MSG");
  ExpectUntouchedBut(SampleHostPath(dir.path, kLocal) + "5.MSG", 9, "first reply");
  EXPECT_EQ(13, Header(kNews, 12).NextReply);
}

// Another node holding the answered message's lock is linking it at that
// moment: the reply still answers it, its NextReply is that node's to set.
TEST_F(ReplyLinkTest, MessageLockedByAnotherNode) {
  WriteAnswerable();
  DosHandle other = kNoHandle;
  ASSERT_DOS_OK(DosOpen(std::string(kLocal) + "5.MSG", DosAccess::kReadWrite, &other));
  ASSERT_DOS_OK(DosLock(other));
  Import({Answer(1, "5")});
  DosClose(other);
  EXPECT_EQ(5, Header(kLocal, 9).ReplyTo);
  ExpectUntouchedBut("", 0, "locked");
}

// A read-only answered message is answered all the same and left as it
// is; a reply whose area cannot be written goes to BAD and answers
// nothing.  Root ignores modes, so this runs as a user bound by them.
TEST_F(ReplyLinkTest, ReadOnlyMessageAndUnwritableArea) {
  WriteAnswerable();
  namespace fs = std::filesystem;
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read |
                              fs::perms::others_read;
  fs::permissions(SampleHostPath(dir.path, kLocal) + "5.MSG", read_only);
  const std::string news = SampleHostPath(dir.path, kNews);
  int status = RunUnprivileged(dir.path, [&] {
    fs::permissions(news, read_only | fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_exec);
    Import({Answer(1, "5"), Answer(3, "12")});
  });
  ASSERT_EQ(0, status);
  EXPECT_EQ(5, Header(kLocal, 9).ReplyTo);
  ASSERT_TRUE(Stored(kBad, 2));
  EXPECT_EQ(0, Header(kBad, 2).ReplyTo) << "an orphan answers nothing";
  ExpectUntouchedBut("", 0, "read-only and unwritable");
}

// Numbers a ReplyTo or NextReply cannot hold are never cut to 16 bits.
TEST_F(ReplyLinkTest, ReplyNumberAboveWhatNextReplyHolds) {
  WriteAnswerable();
  LinkAnsweredMessage(kLocal, 5, 65536 + 9);
  LinkAnsweredMessage(kLocal, 5, 5);
  LinkAnsweredMessage(kLocal, 0, 9);
  ExpectUntouchedBut("", 0, "nothing linked");
  LinkAnsweredMessage(kLocal, 5, 65535);
  ExpectUntouchedBut(SampleHostPath(dir.path, kLocal) + "5.MSG", 65535, "the highest");
}

}  // namespace
