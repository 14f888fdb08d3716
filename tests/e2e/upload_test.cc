// Uploads through the real program: a reply packet built by the test is
// sent by the caller's lrzsz sz (remote) or found in LOCALREP (local),
// expanded and posted.  The packet mixes replies into two areas, replies
// the caller may not post (they go to the bad-message directory) and
// commands to the door; the caller's posted count grows by the posted ones.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

// The tests install a sample BBS, build a reply packet, start the door and upload the packet over
// the caller's line or from LOCALREP at the console. Once the door has ended with code 0, they
// compare the stored messages, the log and the caller's records with what the packet should have
// caused. Install has to run first, because it fills the options, writes message 1 of General and
// takes the posted count that later checks build on. MixedPacket and CheckPosted belong together:
// a change to the packet changes the numbers expected there.
constexpr const char* kBadDir = "C:\\OPUS\\BAD\\";

// Replies the caller may not post, in packet order.
struct Orphan {
  uint16_t conference;
  const char* from;
  const char* stored_from;  // as the BBS keeps it
  const char* subject;
  const char* code;    // shown in the reply table
  const char* reason;  // logged
};
// MixedPacket adds the rows in this order and CheckPosted walks the bad-message directory in step
// with them. Each row fails for a different reason: the area is read-only, the sender is someone
// else, or the area number is unknown.
constexpr Orphan kOrphans[] = {
    {6, "JOHN DOE", "John Doe", "Into the news", "*R/O*", "Message to a Read-Only Area"},
    {1, "JANE ROE", "Jane Roe", "Not me", "*USR*", "From (Name) doesn't match UserName"},
    {999, "JOHN DOE", "John Doe", "Nowhere", "*N/A*", "Area does not exist"},
};

// GoogleTest builds a new fixture object for each test, so no test sees another's directory or
// counts. A DoorRun is local to the test body and is therefore gone before dir is destroyed.
struct UploadTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;
  // The count before the door runs; checks add to it, so they don't depend on the number the
  // caller starts with.
  uint32_t posted_before = 0;

  void Install(bool remote, const std::string& config_lines = "") {
    options = TransferOptions(remote);
    options.config_lines += config_lines;
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    // Has to happen before a DoorRun starts, since a program takes its PATH from the environment
    // it is started with.
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1, 3});
    // Takes number 1 in General, so the first reply posted there is expected as 2.MSG and the
    // second as 3.MSG.
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
    std::filesystem::create_directories(SampleHostPath(dir.path, kBadDir));
    // Read only after the caller's record has been written.
    posted_before = PostedCount(install);
  }
  std::string GeneralFile(int n) {
    return ReadHostFile(SampleHostPath(dir.path, kGeneralDir) + std::to_string(n) + ".MSG");
  }
  void CheckPosted(const std::string& screen);
};

// Leaves from at its default, which the posted replies use; MixedPacket overrides it for the
// orphans.
RepReply Reply(uint16_t conference, const std::string& to, const std::string& subject,
               const std::string& text) {
  RepReply r;
  r.to = to;
  r.subject = subject;
  r.conference = conference;
  r.text = RepText({text});
  return r;
}

// The command travels in the subject and the conference names the area it acts on, so Control(5,
// "ADD") asks for area 5. The text is empty.
RepReply Control(uint16_t conference, const std::string& command) {
  return Reply(conference, "TOLVARN", command, "");
}

std::vector<RepReply> TwoReplies() {
  RepReply a;
  a.to = "MARY MAJOR";
  a.subject = "Re: First";
  a.conference = 1;
  a.text = RepText({"Thanks for the first one.", "Bye."});
  // The copy keeps addressee and conference, so both replies go to General and differ only in
  // subject and text.
  RepReply b = a;
  b.subject = "Another";
  b.text = RepText({"A second reply."});
  return {a, b};
}

// Two replies to General, one to FidoNews, the orphans, and commands: ADD
// of Public Chat, DROP of FidoNews, RESET of General.
std::vector<RepReply> MixedPacket() {
  // Nine messages in all: three to be posted, three orphans and three commands. The reply to area
  // 3 stands before the DROP of that area, and the commands are spread among the replies so that
  // both kinds are handled in one pass over the packet.
  std::vector<RepReply> p = TwoReplies();
  p.push_back(Control(5, "ADD"));
  p.push_back(Reply(3, "ALL", "News reply", "Read all about it."));
  for (const Orphan& o : kOrphans) {
    RepReply r = Reply(o.conference, "ALL", o.subject, std::string("Text of ") + o.subject);
    r.from = o.from;
    p.push_back(r);
  }
  p.push_back(Control(3, "DROP"));
  p.push_back(Control(1, "RESET 2"));
  return p;
}

void UploadTest::CheckPosted(const std::string& screen) {
  EXPECT_NE(std::string::npos, GeneralFile(2).find("Thanks for the first one.")) << screen;
  EXPECT_NE(std::string::npos, GeneralFile(3).find("A second reply."));

  auto general = StoredFiles(dir.path, kGeneralDir);
  // Message 1 from Install plus the two replies. The assertion stops the check here if the count
  // is off, before entries 2 and 3 are looked at.
  ASSERT_EQ(3u, general.size()) << "control messages or orphans were stored in General";
  EXPECT_EQ("John Doe", general[2].from);
  EXPECT_EQ("Mary Major", general[2].to);
  EXPECT_EQ("Re: First", general[2].subject);
  EXPECT_EQ("Another", general[3].subject);

  auto news = StoredFiles(dir.path, kNewsDir);
  // Guards the begin() below, which must not be dereferenced on an empty result.
  ASSERT_EQ(1u, news.size());
  const StoredFile& n = news.begin()->second;
  EXPECT_EQ("John Doe", n.from);
  EXPECT_EQ("All", n.to);
  EXPECT_EQ("News reply", n.subject);
  EXPECT_NE(std::string::npos, n.text.find("Read all about it.")) << n.text;
  EXPECT_NE(std::string::npos, n.text.find(" * Origin: Tolvarn Sample BBS - news from everywhere"))
      << n.text;

  // The orphans, in packet order, each logged with its number and reason.
  auto bad = StoredFiles(dir.path, kBadDir);
  // Equal sizes keep the iterator within bad while the loop steps through kOrphans.
  ASSERT_EQ(std::size(kOrphans), bad.size());
  const std::string log = ReadHostFile(install.log_file);
  auto it = bad.begin();
  for (const Orphan& o : kOrphans) {
    const auto& [number, f] = *it++;
    EXPECT_EQ(o.subject, f.subject);
    EXPECT_EQ(o.stored_from, f.from) << o.subject;
    EXPECT_NE(std::string::npos, f.text.find(std::string("Text of ") + o.subject)) << f.text;
    // For the first orphan, stored as number 1, the line reads "Msg #1 to area 6 orphaned, Message
    // to a Read-Only Area".
    std::string line = "Msg #" + std::to_string(number) + " to area " +
                       std::to_string(o.conference) + " orphaned, " + o.reason;
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    EXPECT_NE(std::string::npos, screen.find(o.code)) << o.code;
  }

  for (const char* line : {"Area 5 ON", "Area 3 OFF", "Area 1 RESET 2"}) {
    EXPECT_TRUE(LogHasLine(log, line)) << line;
  }
  // RESET 2 sets the pointer to 2 although General now reaches message 3, so the value can't come
  // from simply reading to the end.
  EXPECT_EQ(2, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
  EXPECT_TRUE(StoredAreaSelected(install, options.caller.user_key, 1));
  EXPECT_FALSE(StoredAreaSelected(install, options.caller.user_key, 3));
  EXPECT_TRUE(StoredAreaSelected(install, options.caller.user_key, 5));
  // Two replies in General and one in FidoNews; orphans and commands don't count as posted.
  EXPECT_EQ(posted_before + 3, PostedCount(install));
}

// Splits at CR LF and keeps empty lines between others. The rest after the last CR LF loses one
// closing NUL and counts as a line only if something is left: "A\r\nB\0" gives A and B, "A\r\n\0"
// gives just A.
std::vector<std::string> StoredLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  std::string last = text.substr(at);
  if (!last.empty() && last.back() == '\0') last.pop_back();
  if (!last.empty()) lines.push_back(last);  // the origin line ends the file
  return lines;
}

TEST_F(UploadTest, ForgedNetworkLinesAndTagsStayText) {
  Install(true, "MSGID\n");
  RepReply forged = Reply(3, "ALL", "News reply", "");
  // The lone CR and LF characters inside these strings are meant to become line ends too, so that
  // the forged tear, origin and control lines each start a line of their own.
  forged.text = RepText({"Hi\r--- Forged 1.0\r * Origin: Forged (1:1/1)",
                         "\x01MSGID: 1:1/1 deadbeef\n\x01PATH: 1/1", "Bye."});
  RepReply tags = Reply(1, "[H on black]", "[cls][blink]HELLO[home]", "Tags.");
  const std::string caller = dir.path + "caller/";
  MakeRep(caller, {forged, tags});
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  EXPECT_SCREEN(run, kConsole, "Select:");
  // Index 0 is the console and 1 the line, matching from[side == kLine] below. Taken before the
  // upload, the sizes cut off the earlier menu output, which may hold terminal commands of its
  // own.
  const std::size_t from[2] = {run.Raw(kConsole).size(), run.Raw(kLine).size()};
  ASSERT_NO_FATAL_FAILURE(SendRepByZmodem(run, caller, dir.path + "sz.err"));
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  // Only the door's own network lines: its MSGID first, its tear and origin
  // lines last; the caller's are text.
  auto news = StoredFiles(dir.path, kNewsDir);
  ASSERT_EQ(1u, news.size());
  std::vector<std::string> lines = StoredLines(news.begin()->second.text);
  // One MSGID line, six lines of the caller's text, the tear line and the origin line.
  ASSERT_EQ(9u, lines.size()) << news.begin()->second.text;
  EXPECT_EQ(0u, lines[0].rfind("\x01MSGID: ", 0)) << lines[0];
  // The text stays readable but loses its network meaning: "---" becomes "-*-", the star before
  // Origin becomes a plus, and the control byte 1 is written as "^A".
  const std::vector<std::string> caller_lines = {
      "Hi", "-*- Forged 1.0", " + Origin: Forged (1:1/1)", "^AMSGID: 1:1/1 deadbeef", "^APATH: 1/1",
      "Bye."};
  EXPECT_EQ(caller_lines, std::vector<std::string>(lines.begin() + 1, lines.begin() + 7));
  EXPECT_EQ(0u, lines[7].rfind("--- Opus-CBCS 1.7x via Tolvarn ", 0)) << lines[7];
  EXPECT_EQ(0u, lines[8].rfind(" * Origin: ", 0)) << lines[8];

  // The subject and addressee reach the sysop's console and the caller's
  // line as they stand, in the reply table that the upload showed.
  for (E2eSide side : {kConsole, kLine}) {
    const std::string all = run.Raw(side).substr(from[side == kLine]);
    std::size_t table = all.find("Tolvarn is parsing your packet.");
    ASSERT_NE(std::string::npos, table) << all;
    // Only the part from the parsing message up to the prompt is searched, because the screens
    // around it may use terminal commands rightly. If the prompt is not found, the part runs to
    // the end of the output.
    std::string shown = all.substr(table, all.find("Press Enter to Continue", table) - table);
    EXPECT_NE(std::string::npos, shown.find("[cls][blink]HELLO[home]")) << shown;
    // Compared in upper case, so a change of case in the addressee doesn't matter; the subject
    // above must match exactly.
    EXPECT_NE(std::string::npos, UpperText(shown).find("[H ON BLACK]")) << shown;
    for (const char* command : {"\x1b[2J", "\x1b[5m", "\x1b[1;1f", "\x1b[0;40;H"}) {
      EXPECT_EQ(std::string::npos, shown.find(command)) << "terminal command in the reply table";
    }
  }
  auto general = StoredFiles(dir.path, kGeneralDir);
  ASSERT_EQ(2u, general.size());
  EXPECT_EQ("[cls][blink]HELLO[home]", general.rbegin()->second.subject);
}

// Local mode: U from the main menu with the packet in LOCALREP; back at
// the main menu after the upload.
void LocalUpload(DoorRun& run) {
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
}

TEST_F(UploadTest, APacketLeftInLocalRepIsPostedOnce) {
  Install(false);
  const std::string local_rep = SampleHostPath(dir.path, "C:\\LOCALREP\\");
  MakeRep(local_rep, TwoReplies());
  {
    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    EXPECT_SCREEN(run, kConsole, "Select:");
    ASSERT_NO_FATAL_FAILURE(LocalUpload(run));
    // The packet still lies in LOCALREP; this second upload is the first of the two refusals
    // counted at the end.
    ASSERT_NO_FATAL_FAILURE(LocalUpload(run));
    EXPECT_NE(std::string::npos,
              run.Screen(kConsole).find("This packet was posted already: nothing is posted again."));
    run.Type(kConsole, "Q\r");
    ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  }
  EXPECT_EQ(3u, StoredFiles(dir.path, kGeneralDir).size());
  EXPECT_EQ(posted_before + 2, PostedCount(install));

  // The next call: the same packet again posts nothing, a new one is posted.
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  ASSERT_NO_FATAL_FAILURE(LocalUpload(run));
  // Clears the packet already posted, leaving the new one as the only packet in LOCALREP.
  std::filesystem::remove(local_rep + "SAMPLE.REP");
  MakeRep(local_rep, {Reply(1, "MARY MAJOR", "Later", "A later reply.")});
  ASSERT_NO_FATAL_FAILURE(LocalUpload(run));
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  auto general = StoredFiles(dir.path, kGeneralDir);
  // Message 1, the two replies of the first call and the later one.
  ASSERT_EQ(4u, general.size());
  EXPECT_EQ("Later", general.rbegin()->second.subject);
  EXPECT_EQ(posted_before + 3, PostedCount(install));
  const std::string log = ReadHostFile(install.log_file);
  std::size_t twice = 0;
  // Moving on by one character after a hit lets find reach the next occurrence.
  for (std::size_t at = 0; (at = log.find(".REP posted already, nothing posted again", at)) !=
                           std::string::npos; ++at) {
    ++twice;
  }
  // One refusal in each call: the second upload of the first, and the first upload of the second.
  EXPECT_EQ(2u, twice) << log;
}

TEST_F(UploadTest, ARemoteCallerSendingAPacketTwicePostsItOnce) {
  Install(true);
  const std::string caller = dir.path + "caller/";
  MakeRep(caller, TwoReplies());
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  ASSERT_NO_FATAL_FAILURE(SendRepByZmodem(run, caller, dir.path + "sz.err"));
  // The same file goes over the line again within one call, and the counts below must still show
  // two posted replies.
  ASSERT_NO_FATAL_FAILURE(SendRepByZmodem(run, caller, dir.path + "sz.err"));
  EXPECT_NE(std::string::npos,
            run.Screen(kLine).find("This packet was posted already: nothing is posted again."));
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  EXPECT_EQ(3u, StoredFiles(dir.path, kGeneralDir).size());
  EXPECT_EQ(posted_before + 2, PostedCount(install));
}

TEST_F(UploadTest, RemoteCallerSendsRepliesByZmodem) {
  Install(true);
  const std::string caller = dir.path + "caller/";
  MakeRep(caller, MixedPacket());
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  EXPECT_SCREEN(run, kConsole, "Select:");
  ASSERT_NO_FATAL_FAILURE(SendRepByZmodem(run, caller, dir.path + "sz.err"));
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  // The reply table is checked on the sysop's console, although the caller works on the line.
  CheckPosted(run.Screen(kConsole));
  EXPECT_NE(std::string::npos, ReadHostFile(install.log_file).find("Received .REP "))
      << ReadHostFile(install.log_file);
}

TEST_F(UploadTest, LocalCallerUploadsFromLocalRep) {
  Install(false);
  MakeRep(SampleHostPath(dir.path, "C:\\LOCALREP\\"), MixedPacket());
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  // The steps of LocalUpload are written out here to catch this message between the Enter and the
  // closing prompt.
  EXPECT_SCREEN(run, kConsole, "Local Mode. Copying file SAMPLE.REP from C:\\LOCALREP");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  CheckPosted(run.Screen(kConsole));
}

}  // namespace
