// Tests of the QWKE extension in reply packets: the kludge lines at the top
// of a reply, the long fields they give the stored message, the sender
// rule for From:, and the commands of TODOOR.EXT.
#include "rep/qwke_replies.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "core/pointers.h"
#include "qwk/long_fields.h"
#include "rep/reply_test_fixture.h"

namespace {

// Tests long header fields at two levels. The plain tests hand raw reply text to TakeReplyKludges
// and check the bytes taken and the values found. The fixture tests import whole packets and read
// back the stored messages, the area selection, the screen and the log. QwkeReplyTest turns the
// setting on, and DoorFileTest adds a command file in WORK beside a packet without replies.
// Messages stored by one test pile up in its areas, so the expected number rises from case to
// case.
const std::string kE = "\xe3";
// 36 characters, and the subject below has 72: each is one more than the stored field keeps beside
// its NUL (35 and 71), so an import has to drop exactly the last character.
const std::string kTo36 = "Bartholomew Christopherson-Smythe Jr";
const std::string kSubject72 =
    "Offline readers that show the whole subject line, all seventy-two chars!";

TEST(ReplyKludgesTest, OnlyTheLinesAtTheTop) {
  static const struct {
    // Literals are split after \xe3 where a hex digit follows, as in "Body" or "From": the escape
    // would otherwise take in the next letter. The case with a NUL gives its length, 13, or the
    // string would end at the NUL.
    std::string raw;
    // Counts line ends and the closing empty line too. The first case is 13 (To) + 10 (From) + 18
    // (Subject) + 1 (empty line) = 42. With 0 the whole text stays the reply's body.
    std::size_t taken;  // bytes
    const char *to, *from, *subject;  // nullptr: not given
    const char* why;
  } kCases[] = {
      {"To: Ann Long\xe3" "From: Bob\xe3Subject: Hi there\xe3\xe3" "Body\xe3", 42, "Ann Long", "Bob",
       "Hi there", "all three and the empty line"},
      {"Subject: Hi\rBody\xe3", 12, nullptr, nullptr, "Hi", "ended by CR, no empty line"},
      {"subject:   Hi  \xe3\xe3", 17, nullptr, nullptr, "Hi", "keyword in any case, value trimmed"},
      {"To:Ann\xe3" "Body\xe3", 7, "Ann", nullptr, nullptr, "no space after the colon"},
      {std::string("Subject: A\0B\xe3", 13), 13, nullptr, nullptr, "AB", "NUL bytes are dropped"},
      {"Body\xe3Subject: Not a kludge\xe3", 0, nullptr, nullptr, nullptr,
       "a kludge-like line after the first line stays text"},
      {"\xe3Subject: Late\xe3", 0, nullptr, nullptr, nullptr, "an empty first line is text"},
      {"Subject: One\xe3Subject: Two\xe3", 13, nullptr, nullptr, "One", "a repeated key is text"},
      {"Subject:   \xe3" "Body\xe3", 0, nullptr, nullptr, nullptr, "an empty value is no kludge"},
      {"Subjects: x\xe3", 0, nullptr, nullptr, nullptr, "another word"},
      {"Subject: never ended", 0, nullptr, nullptr, nullptr, "no line end"},
      {"Subject: " + std::string(300, 'x') + "\xe3", 0, nullptr, nullptr, nullptr,
       "longer than any text line"},
  };
  for (const auto& c : kCases) {
    ReplyKludges k;
    EXPECT_EQ(c.taken, TakeReplyKludges(c.raw, &k)) << c.why;
    // The flags are compared in every case, so a kludge found where none belongs fails too. The
    // values are compared only where one is expected, because a null pointer cannot be compared as
    // text.
    EXPECT_EQ(c.to != nullptr, k.HasTo) << c.why;
    EXPECT_EQ(c.from != nullptr, k.HasFrom) << c.why;
    EXPECT_EQ(c.subject != nullptr, k.HasSubject) << c.why;
    if (c.to) {
      EXPECT_EQ(c.to, k.To) << c.why;
    }
    if (c.from) {
      EXPECT_EQ(c.from, k.From) << c.why;
    }
    if (c.subject) {
      EXPECT_EQ(c.subject, k.Subject) << c.why;
    }
  }
}

// What the writer of MESSAGES.DAT emits for a stored header, the reader of
// replies takes back whole: every line, the value as written, and the
// empty line after them, with either line end.
TEST(ReplyKludgesTest, WhatTheWriterEmitsTheReaderTakesBack) {
  static const struct {
    std::string to, from, subject;
    const char* why;
  } kCases[] = {
      {kTo36, "Maximilian Alexander Feathers", kSubject72, "all three"},
      {std::string(26, '\x01'), std::string(30, '\x01') + "X", "Hi", "control bytes only, or nearly"},
      {"Ann", "Bob", "Pi \xe3 and a CR \r inside the subject, far too long", "both line ends inside"},
      {"Ann", "Bob", "   " + std::string(24, '\x8d') + " x  ", "soft returns and spaces around"},
      {std::string(35, 'a'), "Bob", std::string(71, '\xe3'), "a subject of line ends"},
  };
  // The writer is told which byte ends a line; the reader is not, and has to accept both.
  for (char line_end : {'\xe3', '\r'}) {
    for (const auto& c : kCases) {
      StoredMessage m;
      SetFieldText(&m.ToName, c.to);
      SetFieldText(&m.FromName, c.from);
      SetFieldText(&m.Subject, c.subject);
      // The expected values come from the emitted lines and not from the case's texts: the writer
      // has to clean out line ends and control bytes, so the two may differ. What counts is that
      // writer and reader agree.
      std::map<std::string, std::string> written_values;
      std::string raw;
      for (const std::string& line : LongFieldLines(m, line_end)) {
        raw += line;
        // The last byte is the line end itself and has to go before the search, which would
        // otherwise find it in every line.
        std::string body = line.substr(0, line.size() - 1);
        EXPECT_EQ(std::string::npos, body.find_first_of("\r\xe3\x8d\x01"))
            << c.why << ": a byte that ends or breaks a line inside \"" << body << "\"";
        std::size_t colon = body.find(": ");
        // Splits at the first ": ", so a value may hold another one. The empty closing line has no
        // colon and adds no entry.
        if (colon != std::string::npos) written_values[body.substr(0, colon)] = body.substr(colon + 2);
      }
      // Measured before the body is added: the reader has to stop exactly where the kludges end
      // and leave "Body" alone.
      const std::size_t written = raw.size();
      raw += std::string("Body") + line_end;
      ReplyKludges k;
      EXPECT_EQ(written, TakeReplyKludges(raw, &k)) << c.why << ", line end " << int(line_end);
      // "(none)" stands for a missing line on both sides, so a key that was not written matches
      // only a flag that is not set.
      auto wrote = [&](const char* key) {
        auto it = written_values.find(key);
        return it == written_values.end() ? std::string("(none)") : it->second;
      };
      EXPECT_EQ(wrote("To"), k.HasTo ? k.To : "(none)") << c.why;
      EXPECT_EQ(wrote("From"), k.HasFrom ? k.From : "(none)") << c.why;
      EXPECT_EQ(wrote("Subject"), k.HasSubject ? k.Subject : "(none)") << c.why;
    }
  }
}

// Next message number per directory, starting at 2 in empty directories.
struct Numbers {
  std::map<std::string, uint32_t> next;
  // try_emplace puts in 2 only for a directory not seen before, and the old value is returned
  // before it is raised. Three calls for one directory give 2, 3 and 4, while another directory
  // still starts at 2.
  uint32_t Take(const std::string& d) {
    auto [it, added] = next.try_emplace(d, 2);
    return it->second++;
  }
};

class QwkeReplyTest : public ReplyImportTest {
 protected:
  // The base class sets up first, so nothing it does to Config can undo the setting.
  void SetUp() override {
    ReplyImportTest::SetUp();
    Config.Qwke = true;
  }
};

// A reply as a QWKE reader writes it: the header holds the fields cut to
// 25, the text starts with the kludge lines of the packet's own format.
RepReply LongReply(const std::string& to, const std::string& subject, uint16_t conference = 1) {
  // Serves only to get the kludges from the packet writer: LongFieldLines decides from these
  // fields which lines are needed, so a short name may get none.
  StoredMessage m;
  SetFieldText(&m.ToName, to);
  SetFieldText(&m.Subject, subject);
  std::string head;
  for (const std::string& line : LongFieldLines(m, '\xe3')) head += line;
  RepReply r;
  r.conference = conference;
  r.from = "JOHN SMITH";
  r.to = to;
  r.subject = subject;
  r.text = head + RepText({"The body."});
  return r;
}

TEST_F(QwkeReplyTest, LongFieldsRoundTripThroughPacketAndReply) {
  static const struct {
    std::string to, subject;
    std::string stored_to, stored_subject;
    const char* why;
  } kCases[] = {
      {kTo36.substr(0, 35), kSubject72.substr(0, 71), kTo36.substr(0, 35),
       kSubject72.substr(0, 71), "the longest texts a field holds with its NUL"},
      {kTo36, kSubject72, kTo36.substr(0, 35), kSubject72.substr(0, 71),
       "full fields keep their terminating NUL"},
      {"Ann", kSubject72.substr(0, 40), "Ann", kSubject72.substr(0, 40), "only the subject"},
  };
  // Each case stores one message in the same area, so n goes up by one per import.
  uint32_t n = 2;
  for (const auto& c : kCases) {
    Import({LongReply(c.to, c.subject)});
    ASSERT_TRUE(Stored(kLocal, n)) << c.why;
    StoredMessage m = Header(kLocal, n);
    // The kludge carries the name in upper case and the message stores it in mixed case, hence
    // ProperName on the expected text. The subject keeps its case.
    EXPECT_EQ(ProperName(c.stored_to), FieldText(m.ToName)) << c.why;
    EXPECT_EQ(c.stored_subject, FieldText(m.Subject)) << c.why;
    // Byte 35 of ToName and byte 71 of Subject are the places of the closing NUL, which a text of
    // 36 or 72 characters would otherwise fill.
    EXPECT_EQ(0, m.ToName[35]) << c.why;
    EXPECT_EQ(0, m.Subject[71]) << c.why;
    // Compared as a whole, so a leftover kludge, a lost line end or a missing final NUL all fail.
    // The NUL is added as a counted string because a literal would end at it.
    EXPECT_EQ("The body.\r\n" + std::string("--- Opus-CBCS 1.7x via Tolvarn 1.7 \r\n\r\n") +
                  std::string(1, '\0'),
              Text(kLocal, n))
        << c.why << ": the kludges are not posted";
    ++n;
  }
}

TEST_F(QwkeReplyTest, WithoutTheSettingKludgesAreText) {
  Config.Qwke = false;
  Import({LongReply(kTo36, kSubject72)});
  StoredMessage m = Header(kLocal, 2);
  // Only the header's 25 characters are left to store once the kludge lines are not read.
  EXPECT_EQ(ProperName(kTo36.substr(0, 25)), FieldText(m.ToName));
  EXPECT_EQ(kSubject72.substr(0, 25), FieldText(m.Subject));
  EXPECT_EQ(0u, Text(kLocal, 2).find("To: " + UpperText(kTo36) + "\r\nSubject: "));
}

TEST_F(QwkeReplyTest, FromLineIsTakenOnlyForTheCaller) {
  static const struct {
    std::string header_from;
    std::string kludge_from;
    uint16_t conference;
    const char* dir;
    const char* stored_from;
    bool logged;
    const char* why;
  } kCases[] = {
      {"JOHN SMITH", "john smith", 1, kLocal, "John Smith", false, "the caller in any case"},
      {"JOHN SMITH", "Mary Major Who Writes Long Names", 1, kLocal, "John Smith", true,
       "another sender: ignored, the header's sender counts"},
      {"MARY MAJOR", "Mary Major Who Writes Long Names", 1, kBad, "Mary Major", true,
       "neither names the caller"},
      {"JACK", "Jack", 300, kSupport, "Jack", false, "the alias where aliases are allowed"},
      {"JOHN SMITH", "Jack", 1, kLocal, "John Smith", true, "the alias elsewhere"},
  };
  Numbers numbers;
  for (const auto& c : kCases) {
    RepReply r;
    r.conference = c.conference;
    r.from = c.header_from;
    // The first kE ends the From: line, the second is the empty line that closes the kludges.
    r.text = "From: " + c.kludge_from + kE + kE + RepText({"Text."});
    Import({r});
    uint32_t n = numbers.Take(c.dir);
    ASSERT_TRUE(Stored(c.dir, n)) << c.why;
    EXPECT_EQ(c.stored_from, FieldText(Header(c.dir, n).FromName)) << c.why;
    // The body has to start at "Text." in every case: a From: line that is ignored as a sender is
    // still taken out of the text.
    EXPECT_EQ(0u, Text(c.dir, n).find("Text.\r\n")) << c.why;
    bool logged = Log().find("Reply's From: line \"" + c.kludge_from +
                             "\" does not name the caller, ignored") != std::string::npos;
    EXPECT_EQ(c.logged, logged) << c.why;
  }
}

// A caller whose name does not fit the header is still the sender.
TEST_F(QwkeReplyTest, LongCallerNameFromLine) {
  // 36 characters: the caller's record holds 35 of them, the reply header 25 and the From: line
  // all, so no two of the three are equal and a plain comparison would refuse the caller.
  const std::string name = "Maximilian Alexander Featherstonehau";
  std::string raw = CallerBytes(SampleCaller{.name = name.substr(0, 35)});
  std::copy(raw.begin(), raw.begin() + kBbsUserSize, BbsUser.Raw.begin());
  RepReply r;
  r.from = UpperText(name.substr(0, 25));
  r.text = "From: " + UpperText(name) + kE + RepText({"Text."});
  Import({r});
  EXPECT_EQ(name.substr(0, 35), FieldText(Header(kLocal, 2).FromName));
}

class DoorFileTest : public QwkeReplyTest {
 protected:
  std::string ImportWith(const std::string& name, const std::string& commands) {
    WriteHostFile(dir.path + "WORK/" + name, commands);
    return Import({});
  }
  // Gives the caller's last-read number in one area, found by user key, or -1 when the file has no
  // record for the caller. A partial record at the end is not read.
  int LastRead(const char* dos_dir) {
    std::string bytes = ReadHostFile(SampleHostPath(dir.path, std::string(dos_dir) + "LREAD.DAT"));
    for (std::size_t at = 0; at + kLastReadRecordSize <= bytes.size(); at += kLastReadRecordSize) {
      LastReadRecord r;
      DecodeLastRead(reinterpret_cast<const uint8_t*>(bytes.data() + at), &r);
      if (r.UserKey == BbsUser.UserKey()) return r.LastRead;
    }
    return -1;
  }
  // The screen without its colour escapes.
  static std::string Plain(const std::string& screen) {
    // An escape runs from ESC to the first letter, which is dropped with it: ESC "[1;33mAREA"
    // leaves "AREA". An escape that never reaches a letter takes the rest of the screen with it.
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
      if (screen[i] != '\x1b') {
        out += screen[i];
        continue;
      }
      while (i < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i]))) ++i;
    }
    return out;
  }
};

TEST_F(DoorFileTest, CommandsAsControlMessages) {
  // Area 1 has to be on beforehand, or the "AREA 1 D" below would show no change.
  SelectArea(1);
  std::string screen = Plain(ImportWith("todoor.ext",
                                  "AREA 1 D\r\nAREA 5 a\r\nRESET 3 150\r\n\r\nAREA 7 a\r\n"
                                  "AREA 999 a\r\nAREA 4 q\r\nLIST 1\r\nAREA x1 a\r\n"));
  EXPECT_FALSE(AreaSelected(1));
  EXPECT_TRUE(AreaSelected(5));
  EXPECT_FALSE(AreaSelected(7));
  EXPECT_FALSE(AreaSelected(4));
  EXPECT_EQ(150, LastRead(kNews));
  // The empty line in the file gets no entry here. A refused command is still listed, with *ERR*
  // or *N/A* in place of the area's name, and does not stop the ones after it.
  for (const char* line : {
           "******* TODOOR.EXT           AREA 1 D                  General        ",
           "******* TODOOR.EXT           AREA 5 a                  Public Chat    ",
           "******* TODOOR.EXT           RESET 3 150               FidoNews       ",
           "******* TODOOR.EXT           AREA 7 a                   *ERR* ",
           "******* TODOOR.EXT           AREA 999 a                 *N/A* ",
           "******* TODOOR.EXT           AREA 4 q                   *N/A* ",
           "******* TODOOR.EXT           LIST 1                     *N/A* ",
           "******* TODOOR.EXT           AREA x1 a                  *N/A* ",
       }) {
    EXPECT_NE(std::string::npos, screen.find(line)) << line << "\n" << screen;
  }
  for (const char* log : {"Area 1 OFF", "Area 5 ON", "Area 3 RESET 150"}) {
    EXPECT_NE(std::string::npos, Log().find(log)) << log;
  }
}

TEST_F(DoorFileTest, OnlyARegularFileOfBoundedSizeWithTheSettingOn) {
  // Outside the work directory: a link to it must not be followed.
  WriteHostFile(dir.path + "outside.ext", "AREA 5 a\r\n");
  std::filesystem::create_symlink(dir.path + "outside.ext", dir.path + "WORK/TODOOR.EXT");
  Import({});
  EXPECT_FALSE(AreaSelected(5)) << "a symbolic link";
  std::filesystem::remove(dir.path + "WORK/TODOOR.EXT");
  // /dev/zero has no end, so following this link would show as an import that does not return;
  // that is why no check follows. The directory below is tried in the same way.
  std::filesystem::create_symlink("/dev/zero", dir.path + "WORK/TODOOR.EXT");
  Import({});
  std::filesystem::remove(dir.path + "WORK/TODOOR.EXT");

  std::filesystem::create_directory(dir.path + "WORK/TODOOR.EXT");
  Import({});
  std::filesystem::remove(dir.path + "WORK/TODOOR.EXT");

  // Lines of 10 bytes are added until the limit of 65536 is passed: 6554 lines, 65540 bytes. That
  // is still 64 in whole K, so the log names 64K both as the size and as the limit.
  std::string big;
  while (big.size() <= 64 * 1024) big += "AREA 5 a\r\n";
  ImportWith("TODOOR.EXT", big);
  EXPECT_FALSE(AreaSelected(5)) << "above the size limit";
  EXPECT_NE(std::string::npos, Log().find("TODOOR.EXT of 64K not read, the limit is 64K"));

  Config.Qwke = false;
  ImportWith("TODOOR.EXT", "AREA 5 a\r\n");
  EXPECT_FALSE(AreaSelected(5)) << "without the setting";
  Config.Qwke = true;
  // No new file is written: the one left in WORK by the import with the setting off takes effect
  // now, which also shows that its commands were valid.
  Import({});
  EXPECT_TRUE(AreaSelected(5));
}

// A reader sends the same empty message file with every change of areas:
// only the whole packet, TODOOR.EXT included, is the same packet again.
TEST_F(DoorFileTest, NewAreaChangesAreANewPacket) {
  WriteHostFile(dir.path + "WORK/TODOOR.EXT", "AREA 5 a\r\n");
  Import({});
  EXPECT_TRUE(AreaSelected(5));
  WriteHostFile(dir.path + "WORK/TODOOR.EXT", "AREA 4 a\r\n");
  ImportAgain(RepFileBytes("MYBBS", {}));
  EXPECT_TRUE(AreaSelected(4)) << "other commands";
  // Forgets the selection the import above made. Without this, area 4 would still be on and the
  // check below could not tell whether the commands ran again.
  DoorUser = DoorUserState{};
  std::string screen = ImportAgain(RepFileBytes("MYBBS", {}));
  EXPECT_FALSE(AreaSelected(4)) << "the same packet again";
  EXPECT_NE(std::string::npos, screen.find("posted already"));
}

}  // namespace
