// Tests of reply posting: numbers, sender checks, header fields, dates,
// text layout, orphaned replies and damaged packets.
#include "rep/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "rep/reply_test_fixture.h"
#include "tests/unprivileged.h"

namespace {

// Closes the text of a stored reply in the tests below. What may follow it varies, as TextLayout
// shows: an empty line end, an origin line, or only the final NUL.
const std::string kTear = "--- Opus-CBCS 1.7x via Tolvarn 1.7 \r\n";

// A reply the importer accepts as it stands, since the sender is the caller's own name. Each test
// then spoils or changes just the field it is about. The default text is stored as "Hello there."
// and a line end.
RepReply To(uint16_t conference, std::string text = RepText({"Hello there."})) {
  RepReply r;
  r.conference = conference;
  r.from = "JOHN SMITH";
  r.to = "JOHN DOE";
  r.text = std::move(text);
  return r;
}

// Next message number per directory, starting at 2 in empty directories.
struct Numbers {
  // Keeps the test's count in step with the importer's own numbering. It holds only while the
  // directory started empty and every message stored there is taken, in the order it was posted.
  std::map<std::string, uint32_t> next;
  uint32_t Take(const std::string& d) {
    // try_emplace leaves an existing entry alone, so only the first call for a directory sets 2.
    // The post-increment hands out the current number: 2, then 3, then 4.
    auto [it, added] = next.try_emplace(d, 2);
    return it->second++;
  }
};

// The second packet is refused as a whole before any of its replies is posted, so number 3 stays
// free in an area where that same reply would otherwise be accepted.
TEST_F(ReplyImportTest, BbsIdComparedWithoutCase) {
  Import({To(1)}, "mybbs");
  EXPECT_TRUE(Stored(kLocal, 2));
  std::string screen = Import({To(1)}, "OTHERBBS");
  EXPECT_NE(std::string::npos, screen.find("This packet doesn't belong here. You're are at the wrong BBS!"));
  EXPECT_FALSE(Stored(kLocal, 3));
}

// Numbering continues from the highest message present and does not fill the gap below it: with 12
// on disk, the two replies to area 1 become 13 and 14. The reply to area 5 between them does not
// disturb that count.
TEST_F(ReplyImportTest, FirstFreeNumbers) {
  WriteSampleMessage(dir.path, kLocal, 12, SampleMessage{});
  std::string screen = Import({To(1), To(5), To(1)});
  EXPECT_TRUE(Stored(kLocal, 13));
  EXPECT_TRUE(Stored(kLocal, 14));
  EXPECT_TRUE(Stored("C:\\OPUS\\MSG\\PUBLIC\\", 2)) << "an empty area starts at 2";
  EXPECT_EQ(3u, ::Run.RepliesPosted);
  // The number is right-aligned in seven columns, hence five spaces before 13. Other tests look
  // for the same seven columns.
  EXPECT_NE(std::string::npos,
            screen.find("     13 John Doe             Hello                     General        "));
}

// Each case is a packet of its own, and the directory it must land in follows from the case. Area
// 1 receives 2, 3 and 4 for the three spellings of the name, the bad-message directory 2 and 3,
// and area 300 receives 2.
TEST_F(ReplyImportTest, SenderMatchesNameOrAllowedAlias) {
  struct Case {
    const char* from;
    uint16_t conference;
    bool accepted;
    const char* why;
  } cases[] = {
      {"JOHN SMITH", 1, true, "the caller's name in capitals"},
      {"john smith", 1, true, "case does not count"},
      {"  JOHN SMITH", 1, true, "leading spaces"},
      {"J SMITH", 1, false, "another name"},
      {"JACK", 1, false, "alias where aliases are not allowed"},
      {"JACK", 300, true, "alias where aliases are allowed"},
  };
  Numbers numbers;
  for (const Case& c : cases) {
    RepReply r = To(c.conference);
    r.from = c.from;
    std::string screen = Import({r});
    std::string d = !c.accepted ? kBad : c.conference == 1 ? kLocal : kSupport;
    uint32_t n = numbers.Take(d);
    EXPECT_TRUE(Stored(d, n)) << c.why;
    // Comparing the two truth values checks both directions: a refused sender must show the code,
    // and an accepted one must not.
    EXPECT_EQ(!c.accepted, screen.find(" *USR*") != std::string::npos) << c.why;
  }
}

TEST_F(ReplyImportTest, BlankSenderNeverMatchesAMissingAlias) {
  // With the alias zeroed, the empty sender and the empty alias would normalise to the same text.
  // Area 300 allows aliases, so a plain comparison there would let a nameless reply through.
  std::fill_n(BbsUser.Raw.begin() + kUserAlias, kUserAliasWidth, 0);
  RepReply r = To(300);
  r.from = "";
  std::string screen = Import({r});
  EXPECT_TRUE(Stored(kBad, 2));
  EXPECT_NE(std::string::npos, screen.find(" *USR*"));
}

// RRR asks for a return receipt and NE: takes away the local bit. They combine in that order and
// neither stays in the stored subject. Status '*' or '+' makes a message private, but the area has
// the last word: area 4 sets the bit on a public reply and area 5 drops it from a private one.
TEST_F(ReplyImportTest, SubjectPrefixesAndPrivateBit) {
  struct Case {
    const char* subject;
    char status;
    uint16_t conference;
    const char* stored;
    uint16_t attribute;
  } cases[] = {
      {"RRRNE:Hello", ' ', 1, "Hello", kMsgReturnReceipt},
      {"Hello", ' ', 1, "Hello", kMsgLocal},
      {"NE:Hi", ' ', 1, "Hi", 0},
      {"RRRHi", ' ', 1, "Hi", kMsgReturnReceipt | kMsgLocal},
      {"Secret", '*', 1, "Secret", kMsgLocal | kMsgPrivate},
      {"Secret", '+', 1, "Secret", kMsgLocal | kMsgPrivate},
      {"Note", ' ', 4, "Note", kMsgLocal | kMsgPrivate},  // private-only area
      {"Note", '*', 5, "Note", kMsgLocal},                // public-only area
  };
  std::vector<RepReply> replies;
  for (const Case& c : cases) {
    RepReply r = To(c.conference);
    r.subject = c.subject;
    r.status = c.status;
    replies.push_back(r);
  }
  Import(replies);
  std::map<uint16_t, std::string> dirs = {
      {1, kLocal}, {4, "C:\\OPUS\\MSG\\PRIVATE\\"}, {5, "C:\\OPUS\\MSG\\PUBLIC\\"}};
  Numbers numbers;
  // The whole table went out as one packet, so it is walked again in the same order to find each
  // message: area 1 holds 2 to 7, while areas 4 and 5 hold one message each, number 2.
  for (const Case& c : cases) {
    StoredMessage m = Header(dirs[c.conference], numbers.Take(dirs[c.conference]));
    EXPECT_EQ(c.stored, FieldText(m.Subject)) << c.subject;
    EXPECT_EQ(c.attribute, m.Attribute) << c.subject << " status '" << c.status << "'";
  }
}

// A first word of "sysop", in either case, is replaced by the system operator's name. Other
// addressees are only put into proper case.
TEST_F(ReplyImportTest, Addressees) {
  struct Case {
    const char* to;
    const char* stored;
  } cases[] = {
      {"sysop", "Sam Sysop"},
      {"Sysop Team", "Sam Sysop"},  // only the first word counts
      {"JOHN DOE", "John Doe"},
      {"ALL", "All"},
  };
  std::vector<RepReply> replies;
  for (const Case& c : cases) {
    RepReply r = To(1);
    r.to = c.to;
    replies.push_back(r);
  }
  Import(replies);
  uint32_t n = 2;
  for (const Case& c : cases) EXPECT_EQ(c.stored, FieldText(Header(kLocal, n++).ToName)) << c.to;
}

// Two clocks meet in the header. DateWritten comes from the reply's own date and time, while
// DateTime and DateArrived come from the fixture's clock at posting.
TEST_F(ReplyImportTest, HeaderFields) {
  RepReply r = To(1);
  r.date = "01-15-94";
  r.time = "12:34";
  Import({r});
  StoredMessage m = Header(kLocal, 2);
  EXPECT_EQ("John Smith", FieldText(m.FromName));
  // The length 20 must be given, because the text holds a NUL and a string built without it would
  // end there. It is made up of 18 characters of date and time, the NUL and the byte 255.
  EXPECT_EQ(std::string("03 Feb 94 09:05:07\0\xff", 20),
            std::string(m.DateTime.begin(), m.DateTime.end()));
  EXPECT_EQ(PackDosDate(1994, 1, 15), m.DateWritten.Date);
  EXPECT_EQ(PackDosTime(12, 34, 0), m.DateWritten.Time);
  EXPECT_EQ(PackDosDate(1994, 2, 3), m.DateArrived.Date);
  // The arrival time is stored to the minute. The 7 seconds of the fixture's clock appear only in
  // DateTime.
  EXPECT_EQ(PackDosTime(9, 5, 0), m.DateArrived.Time);
  EXPECT_EQ(100, m.OrigNode);
  EXPECT_EQ(100, m.DestNode);
  EXPECT_EQ(250, m.OrigNet);
  EXPECT_EQ(250, m.DestNet);
  EXPECT_EQ(0, m.ReplyTo);
  EXPECT_EQ(0, m.TimesRead);
}

// Needs no fixture, as both functions depend on their argument alone. The cases sit on either side
// of the century split: 05 gives 2005 and 80 gives 1980. Text that is not a number gives year 0,
// hence 2000, with month and day 0.
TEST(ReplyDatesTest, WrittenDate) {
  struct Case {
    const char* date;
    uint16_t expected;
    const char* why;
  } cases[] = {
      {"01-15-94", PackDosDate(1994, 1, 15), "twentieth century"},
      {"12-31-05", PackDosDate(2005, 12, 31), "years below 80 are 20xx"},
      {"02-29-80", PackDosDate(1980, 2, 29), "the first DOS year"},
      {"xx-yy-zz", PackDosDate(2000, 0, 0), "malformed parts read as 0"},
      {"", PackDosDate(2000, 0, 0), "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, ReplyWrittenDate(c.date)) << c.why;
  EXPECT_EQ(PackDosTime(23, 59, 0), ReplyWrittenTime("23:59"));
}

TEST_F(ReplyImportTest, SameSecondGivesNextSecond) {
  Import({To(1), To(1)});
  // In "03 Feb 94 09:05:07" the seconds are at offsets 16 and 17, so index 17 is their last digit.
  EXPECT_EQ('7', Header(kLocal, 2).DateTime[17]);
  EXPECT_EQ('8', Header(kLocal, 3).DateTime[17]);
}

// The clock stands still while a whole packet is posted.
TEST_F(ReplyImportTest, PostingSecondsIncreaseAndStayBelow60) {
  struct Case {
    int second;
    int replies;
    std::vector<std::string> stamps;  // the seconds stored, in order
  } cases[] = {
      {30, 3, {"30", "31", "32"}},
      {58, 4, {"58", "59", "59", "59"}},
      {0, 2, {"00", "01"}},
  };
  Numbers numbers;
  for (const Case& c : cases) {
    fixture_now.Second = c.second;
    ++fixture_now.Minute;  // a new minute: the count starts again
    std::vector<RepReply> replies(c.replies, To(1));
    Import(replies);
    // Each case has as many stamps as replies. That keeps the shared numbers right from case to
    // case: the first case takes messages 2 to 4, the second 5 to 8 and the third 9 and 10.
    for (const std::string& want : c.stamps) {
      StoredMessage m = Header(kLocal, numbers.Take(kLocal));
      EXPECT_EQ(want, std::string(reinterpret_cast<const char*>(m.DateTime.data()) + 16, 2))
          << c.second;
    }
  }
}

// Only echomail gets a MSGID line and an origin line; the first case has MSGID switched on and
// still shows neither. An echomail reply that is orphaned keeps its MSGID but has an empty line
// end where the origin would be, as it never leaves through that area.
TEST_F(ReplyImportTest, TextLayout) {
  const std::string lines = "Hello there.\r\n";
  const std::string msgid = "\x01MSGID: 2:250/100.0 03001234\r\n";
  const std::string origin = " * Origin: Tolvarn Sample BBS - news from everywhere (2:250/100.0)";
  struct Case {
    uint16_t conference;
    const char* from;
    bool msgid, no_origin, alter_origin;
    // Includes the NUL that ends every stored text. It is appended as a single character, because
    // a string literal holding only a NUL would add nothing.
    std::string expected;
    const char* why;
  } cases[] = {
      {1, "JOHN SMITH", true, false, false, lines + kTear + "\r\n" + '\0', "not echomail"},
      {3, "JOHN SMITH", false, false, false, lines + kTear + origin + '\0', "echomail"},
      {3, "JOHN SMITH", true, false, false, msgid + lines + kTear + origin + '\0', "MSGID"},
      {3, "JOHN SMITH", false, false, true, lines + kTear + origin + "\r\n" + '\0', "ALTER ORIGIN"},
      {3, "JOHN SMITH", false, true, false, lines + kTear + '\0', "NO ORIGIN"},
      {3, "J SMITH", true, false, false, msgid + lines + kTear + "\r\n" + '\0', "orphaned echomail"},
  };
  Numbers numbers;
  for (const Case& c : cases) {
    // All three settings are assigned for each case, so none carries over from the case before.
    Config.MsgId = c.msgid;
    Config.NoOrigin = c.no_origin;
    Config.AlterOrigin = c.alter_origin;
    RepReply r = To(c.conference);
    r.from = c.from;
    Import({r});
    std::string d = std::string(c.from) == "J SMITH" ? kBad : c.conference == 1 ? kLocal : kNews;
    EXPECT_EQ(c.expected, Text(d, numbers.Take(d))) << c.why;
  }
}

// The block count includes the header block, so "1" means a reply without text. The second reply
// proves that the reader took nothing beyond that header and found the next one where it starts.
TEST_F(ReplyImportTest, OneBlockReplyHasNoText) {
  RepReply r = To(1, "");
  r.blocks = "1";
  Import({r, To(1)});
  EXPECT_EQ(kTear + "\r\n" + '\0', Text(kLocal, 2));
  EXPECT_EQ("Hello there.\r\n" + kTear + "\r\n" + '\0', Text(kLocal, 3)) << "next reply intact";
}

// The missing line end is supplied, so that the tear line starts on a line of its own.
TEST_F(ReplyImportTest, LastLineWithoutLineEndKept) {
  Import({To(1, RepText({"first"}) + "last line")});
  EXPECT_EQ("first\r\nlast line\r\n" + kTear + "\r\n" + '\0', Text(kLocal, 2));
}

TEST_F(ReplyImportTest, TruncatedPacketPostsWhatWasReadable) {
  RepReply whole = To(1);
  RepReply cut = To(1, RepText({"one", std::string(200, 'x'), "three"}));
  std::string bytes = RepFileBytes("MYBBS", {whole, cut});
  // With one-byte line ends the text takes 4 + 201 + 6 = 211 bytes, padded to 256 by the 128-byte
  // blocks. Cutting 50 removes the 45 bytes of padding and then "hree" with its line end, which
  // leaves the "t" expected below.
  bytes.resize(bytes.size() - 50);  // the file ends inside the word "three"
  ImportBytes(bytes);
  EXPECT_EQ("Hello there.\r\n" + kTear + "\r\n" + '\0', Text(kLocal, 2));
  EXPECT_EQ("one\r\n" + std::string(200, 'x') + "\r\nt\r\n" + kTear + "\r\n" + '\0',
            Text(kLocal, 3));

  // A header cut short is no reply.
  bytes = RepFileBytes("MYBBS", {whole}) + RepHeaderBlock(whole).substr(0, 60);
  ImportBytes(bytes);
  EXPECT_TRUE(Stored(kLocal, 4));
  EXPECT_FALSE(Stored(kLocal, 5));
}

// The count claims far more blocks than the file has. The reader stops at the end of the file,
// keeps the text it found, and makes no further reply out of the rest of the count.
TEST_F(ReplyImportTest, BlocksCountBeyondTheFile) {
  RepReply r = To(1, RepText({"only line"}));
  r.blocks = "999999";
  Import({r});
  EXPECT_EQ("only line\r\n" + kTear + "\r\n" + '\0', Text(kLocal, 2));
  EXPECT_FALSE(Stored(kLocal, 3));
  EXPECT_EQ(1u, ::Run.RepliesPosted);
}

TEST_F(ReplyImportTest, OrphanStatuses) {
  // Area 1 accepts replies in the other tests, so the exclusion alone is what orphans the reply
  // sent to it here.
  AddAreaToBitmap(Config.ExcludedAreas, 1);
  struct Case {
    uint16_t conference;
    const char* code;
    std::string reason;
  } cases[] = {
      {99, " *N/A*", "Area does not exist        "},
      {7, " *PRV*", "Not enough Privilege"},  // read privilege 176
      {8, " *PRV*", "Not enough Privilege"},  // keys
      {6, " *R/O*", "Message to a Read-Only Area"},
      {2, " *N/X*", "Matrix: Not yet supported"},
      {1, " *EXC*", "Excluded by SysOp"},
      {kAreaInBadPath, " *BAD*", std::string("Severe Error. Report to ") + kMaintainerAddress},
  };
  std::vector<RepReply> replies;
  for (const Case& c : cases) replies.push_back(To(c.conference));
  std::string screen = Import(replies);
  std::string log = Log();
  // All seven replies end up in one directory, so their numbers there run from 2 to 8 in table
  // order.
  uint32_t n = 2;
  for (const Case& c : cases) {
    EXPECT_TRUE(Stored(kBad, n)) << c.code;
    // The number is the one in the bad-message directory, while the area is the one the reply was
    // meant for. The line end follows directly, so the reason must match to its last character,
    // including the trailing spaces of the first case.
    std::string line = "Msg #" + std::to_string(n) + " to area " + std::to_string(c.conference) +
                       " orphaned, " + c.reason + "\r\n";
    EXPECT_NE(std::string::npos, log.find(line)) << line;
    EXPECT_NE(std::string::npos, screen.find(c.code)) << c.code;
    ++n;
  }
  // An orphan has no number in its area, so seven asterisks fill the number column.
  EXPECT_NE(std::string::npos, screen.find("******* John Doe"));
  EXPECT_EQ(0u, ::Run.RepliesPosted);
}

// A path that names no directory gives way to the door's own BAD directory, while a relative one
// keeps its name and is placed under C:\PROG. The case that must log nothing comes first, before
// another case can have put the searched words into the log.
TEST_F(ReplyImportTest, BadPathMends) {
  struct Case {
    const char* bad_path;
    const char* stored_in;
    const char* logged;  // "" when nothing is logged
  } cases[] = {
      {"C:\\OPUS\\BAD", kBad, ""},  // no trailing backslash
      // The forms that name no directory; each would be a place in the work
      // directory, which is emptied after the upload.
      {"", "C:\\PROG\\BAD\\", "BADPATH (none) names no directory, orphaned replies go to C:\\PROG\\BAD\\"},
      {"NUL", "C:\\PROG\\BAD\\", "BADPATH NUL names no directory, orphaned replies go to C:\\PROG\\BAD\\"},
      {"NUL\\", "C:\\PROG\\BAD\\", "BADPATH NUL\\ names no directory"},
      {"nul/", "C:\\PROG\\BAD\\", "BADPATH nul/ names no directory"},
      {"ORPHANS\\", "C:\\PROG\\ORPHANS\\",
       "BADPATH ORPHANS\\ is relative, orphaned replies go to C:\\PROG\\ORPHANS\\"},
  };
  Numbers numbers;
  for (const Case& c : cases) {
    Config.BadPath = c.bad_path;
    Import({To(99)});
    EXPECT_TRUE(Stored(c.stored_in, numbers.Take(c.stored_in))) << c.bad_path;
    if (*c.logged == '\0') {
      EXPECT_EQ(std::string::npos, Log().find("orphaned replies go to")) << c.bad_path;
    } else {
      EXPECT_NE(std::string::npos, Log().find(c.logged)) << c.bad_path << "\n" << Log();
    }
    // NUL is an ordinary file name to the host, so using it as a path would leave an entry of that
    // name in the work directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "WORK/NUL")) << c.bad_path;
  }
}

// One packet posts no more than the limits allow; what is past them stays
// unposted (the packet itself is kept by the upload) and one line says why.
TEST_F(ReplyImportTest, LimitsStopTheImport) {
  Config.MaxReplies = 10;
  Config.MaxOrphans = 2;
  RepReply stranger = To(1);
  stranger.from = "J SMITH";
  // Orphans: the third stops the import before it is stored.
  std::string screen = Import({stranger, To(1), stranger, To(1), stranger, To(1)});
  EXPECT_TRUE(LastImport.Stopped);
  EXPECT_TRUE(Stored(kBad, 2));
  EXPECT_TRUE(Stored(kBad, 3));
  EXPECT_FALSE(Stored(kBad, 4));
  EXPECT_TRUE(Stored(kLocal, 3));
  EXPECT_FALSE(Stored(kLocal, 4)) << "a reply after the stop was posted";
  EXPECT_EQ(2u, ::Run.RepliesPosted);
  EXPECT_NE(std::string::npos,
            Log().find(".REP stopped after 2 orphaned replies (MAXORPHANS), the rest not posted"));
  EXPECT_NE(std::string::npos, screen.find("the rest was not posted"));

  // Replies of every kind count against MAXREPLIES, commands too.
  Config.MaxOrphans = 0;  // no limit
  Config.MaxReplies = 3;
  RepReply command = To(1);
  command.to = "TOLVARN";
  command.subject = "ADD";
  // The command, the good reply and the orphan use up the limit of 3, so only one message, number
  // 4, is added to area 1 and the fourth reply is left out.
  screen = Import({command, To(1), stranger, To(1)});
  EXPECT_TRUE(LastImport.Stopped);
  EXPECT_TRUE(Stored(kLocal, 4));
  EXPECT_FALSE(Stored(kLocal, 5));
  EXPECT_NE(std::string::npos, Log().find(".REP stopped after 3 replies (MAXREPLIES)"));

  Config.MaxReplies = 0;
  // Four replies would have passed the earlier limit of 3, so this shows that 0 means no limit. It
  // also shows that Stopped is cleared by the next import.
  Import({To(1), To(1), To(1), To(1)});
  EXPECT_FALSE(LastImport.Stopped);
}

// An orphan must be stored somewhere that survives the upload: a configured
// directory that is missing is made, and one that cannot be made gives way
// to the program's BAD directory, with a log line.
TEST_F(ReplyImportTest, MissingBadPathIsMadeOrGivesWay) {
  Config.BadPath = "C:\\OPUS\\NEWBAD\\";
  Import({To(99)});
  EXPECT_TRUE(Stored("C:\\OPUS\\NEWBAD\\", 2));
  EXPECT_EQ(std::string::npos, Log().find("cannot be made"));

  Config.BadPath = "C:\\NOWHERE\\BAD\\";
  Import({To(99)});
  EXPECT_TRUE(Stored("C:\\PROG\\BAD\\", 2));
  EXPECT_NE(std::string::npos,
            Log().find("Bad-message directory C:\\NOWHERE\\BAD\\ cannot be made, orphaned "
                       "replies go to C:\\PROG\\BAD\\"))
      << Log();
}

// One area the door cannot write (its directory missing, or not writable
// by the door) must not cost the rest of the packet.  Root ignores modes,
// so the read-only case runs in a child that is not root.
TEST_F(ReplyImportTest, UnwritableAreaKeepsTheReplyWithTheOrphans) {
  // The two areas fail in different ways: this directory is gone, which is DOS error 3, path not
  // found. The other one below exists and can be listed, but takes no new file.
  std::filesystem::remove_all(SampleHostPath(dir.path, "C:\\OPUS\\MSG\\PUBLIC\\"));  // area 5
  const std::string local = SampleHostPath(dir.path, kLocal);                          // area 1
  std::filesystem::create_directories(local);
  std::filesystem::permissions(local, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
  int status = RunUnprivileged(dir.path, [this] {
    std::string screen = Import({To(5), To(1), To(3)});
    // The child has its own copy of memory, so its counter and screen would be lost when it ends.
    // They are handed back in a file, with the counter on the first line, which is why the first
    // character is compared with '1' at the end.
    WriteHostFile(dir.path + "SCREEN", std::to_string(::Run.RepliesPosted) + "\n" + screen);
  });
  ASSERT_EQ(0, status);
  const std::string screen = ReadHostFile(dir.path + "SCREEN");
  EXPECT_TRUE(Stored(kBad, 2));
  EXPECT_TRUE(Stored(kBad, 3));
  EXPECT_TRUE(Stored(kNews, 2)) << "the reply after them is posted";
  EXPECT_EQ(std::string::npos, Text(kBad, 2).find(" * Origin:"));
  const std::string log = Log();
  EXPECT_NE(std::string::npos,
            log.find("Msg #2 to area 5 orphaned, Area directory cannot be written (C:\\OPUS\\MSG\\PUBLIC\\, DOS error 3)"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Msg #3 to area 1 orphaned, Area directory cannot be written ("))
      << log;
  // Both orphans must show the code, so the occurrences are counted; a single find would be
  // satisfied by one of them.
  std::size_t codes = 0;
  for (std::size_t at = screen.find(" *BAD*"); at != std::string::npos;
       at = screen.find(" *BAD*", at + 1)) {
    ++codes;
  }
  EXPECT_EQ(2u, codes) << screen;
  // Orphans show asterisks in the number column, so a row with number 2 can only be the reply
  // posted in area 3.
  EXPECT_NE(std::string::npos, screen.find("      2 John Doe")) << screen;
  EXPECT_EQ('1', screen[0]) << "one reply posted";
}

// Message numbers stop at 65535: a reply that would go above is kept with
// the orphans, with its own code, and the log says the area is full.
TEST_F(ReplyImportTest, AFullAreaSendsTheReplyToBad) {
  // One number is left. The first reply takes 65535, the second has none and goes to the
  // bad-message directory as 2, and the third goes to another area as usual.
  WriteSampleMessage(dir.path, kLocal, 65534, SampleMessage{});
  const std::string screen = Import({To(1), To(1), To(3)});
  EXPECT_TRUE(Stored(kLocal, 65535));
  EXPECT_FALSE(Stored(kLocal, 65536));
  EXPECT_TRUE(Stored(kBad, 2));
  EXPECT_TRUE(Stored(kNews, 2)) << "the reply after it is posted";
  EXPECT_NE(std::string::npos, screen.find("  65535 John Doe")) << screen;
  EXPECT_NE(std::string::npos, screen.find(" *FUL*")) << screen;
  EXPECT_NE(std::string::npos,
            Log().find("Msg #2 to area 1 orphaned, Area is full (no message number left below 65536)"))
      << Log();
  EXPECT_EQ(2u, ::Run.RepliesPosted);
}

// Terminal controls in a header field would reach every screen that shows
// it as stored; the letters of code page 437 in 0x80-0x9F stay.
TEST_F(ReplyImportTest, HeaderFieldsAreStoredWithoutControlBytes) {
  RepReply r = To(1);
  r.to = "MARY\x1b]0;X\x07 MAJOR";
  r.from = "JOHN\x01 SMITH";
  // The literal is split because a hex escape takes every hex digit that follows, and \x9b2 would
  // be read as one escape. 0x9B and 0x9C are terminal controls and no letters in code page 437, so
  // they are dropped, while 0x84, 0x9F and 0x9A are kept.
  r.subject = "\x1b[2Jcl\x7f\x9b" "2J \x84\x9f\x9c\x9a";
  const std::string screen = Import({r});
  ASSERT_TRUE(Stored(kLocal, 2)) << "the caller's name with a control byte is the caller's\n"
                                 << screen << Log();
  StoredMessage m = Header(kLocal, 2);
  EXPECT_EQ("Mary]0;x Major", FieldText(m.ToName));
  EXPECT_EQ("John Smith", FieldText(m.FromName));
  EXPECT_EQ("[2Jcl2J \x84\x9f\x9a", FieldText(m.Subject));
}

// Only a reply really posted in an echomail area counts: an orphan meant for area 3 leaves neither
// a log file nor the user's flag. Later two replies to area 3 give one line, and the tags stand in
// the order of their first reply.
TEST_F(ReplyImportTest, EchoLogOncePerTag) {
  RepReply orphan = To(3);
  orphan.from = "J SMITH";
  Import({To(1), orphan});
  EXPECT_FALSE(HostFileExists(dir.path + "OPUS/ECHOTOSS.LOG")) << "no echomail posted";
  EXPECT_EQ(0, BbsUser.EchoFlags());
  Import({To(3), To(300), To(3)});
  EXPECT_EQ("FIDONEWS\r\nTOLVARN_SUPPORT\r\n", ReadHostFile(dir.path + "OPUS/ECHOTOSS.LOG"));
  EXPECT_EQ(1, BbsUser.EchoFlags());
}

TEST_F(ReplyImportTest, TraceLogLine) {
  Import({To(1)});
  EXPECT_NE(std::string::npos, Log().find(" TOLV Msg to John Doe, area 1, #2\r\n"));
  // In this mode the line for a posted reply is left out. The second reply is number 3 in its
  // area, so "#3" would turn up in the log if the line were still written.
  Config.LogMode = 2;
  Import({To(1)});
  EXPECT_EQ(std::string::npos, Log().find("#3"));
}

}  // namespace
