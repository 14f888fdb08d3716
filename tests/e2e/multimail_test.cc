// Long names and subjects with a real QWKE reader: Debian's MultiMail (mm),
// driven under tmux, reads a packet the door built with QWKE on, writes a
// reply with a long subject and drops an area, and saves its reply packet,
// which the door then posts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "qwk/blocks.h"
#include "tests/e2e/packet_sample.h"

namespace {

using namespace transfer_call;

// The longest subject an Opus subject field holds with its NUL, and the
// longest MultiMail shows.
constexpr const char* kSubject71 =
    "Offline readers that show the whole subject line, all seventy-one char";
constexpr const char* kReplySubject =
    "A reply subject far longer than the twenty-five of a QWK header";

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line of the test (never the door's); its output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// A tmux server of the test's own (its socket in the temporary directory)
// with one window running MultiMail.
struct Reader {
  std::string socket;
  std::string tmux() const { return "tmux -f /dev/null -S " + Quoted(socket) + " "; }
  ~Reader() { Shell(tmux() + "kill-server 2>/dev/null"); }

  bool Start(const std::string& home, const std::string& packet) {
    std::string command = "env HOME=" + Quoted(home) + " TERM=screen mm " + Quoted(packet);
    Shell(tmux() + "new-session -d -s mm -x 120 -y 40 " + Quoted(command));
    return Alive();
  }
  bool Alive() const {
    return Shell(tmux() + "has-session -t mm 2>/dev/null && echo up").find("up") !=
           std::string::npos;
  }
  std::string Pane() const { return Shell(tmux() + "capture-pane -p -t mm 2>/dev/null"); }
  void Keys(const std::string& keys) const {
    Shell(tmux() + "send-keys -t mm " + keys + " 2>/dev/null");
  }
  void Text(const std::string& text) const {
    Shell(tmux() + "send-keys -t mm -l " + Quoted(text) + " 2>/dev/null");
  }
  // Polls the screen until the pattern shows (bounded).
  bool Wait(const std::string& pattern, int timeout_ms = 10000) const {
    const std::regex re(pattern);
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      if (std::regex_search(Pane(), re)) return true;
      if (!Alive()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

#define EXPECT_PANE(reader, pattern) \
  ASSERT_TRUE((reader).Wait(pattern)) << "waiting for /" << (pattern) << "/:\n" << (reader).Pane()

// MultiMail's configuration: written by mm itself on its first start, then
// set to the test's directories, a non-interactive editor and no prompts
// beyond the ones the test answers.
void ConfigureReader(const std::string& home, const std::string& reply_dir,
                     const std::string& editor) {
  Shell("env HOME=" + Quoted(home) + " mm -v </dev/null >/dev/null 2>&1");
  std::ifstream in(home + ".mmailrc");
  ASSERT_TRUE(in) << "mm wrote no .mmailrc";
  const std::map<std::string, std::string> values = {
      {"editor", editor},      {"ReplyDir", reply_dir}, {"UseTaglines", "No"},
      {"AutoSaveReplies", "Yes"}, {"AreaMode", "Subscribed"}, {"LetterMode", "All"},
      {"ExpertMode", "No"},    {"UseLynxNav", "No"}};
  std::string text, line;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (line.empty() || line[0] == '#' || colon == std::string::npos) {
      text += line + "\n";
      continue;
    }
    auto it = values.find(line.substr(0, colon));
    text += it == values.end() ? line + "\n" : it->first + ": " + it->second + "\n";
  }
  WriteHostFile(home + ".mmailrc", text);
}

// The reader's home and its editor in the test's directory, with the reply
// directory LOCALREP, where the door takes the reply packet from.
void PrepareReader(const std::string& root, std::string* home, std::string* reply_dir) {
  *home = root + "home/";
  *reply_dir = SampleHostPath(root, "C:\\LOCALREP\\");
  std::filesystem::create_directories(*home);
  const std::string editor = root + "editor.sh";
  // MultiMail takes a file whose time did not move as not edited: the
  // editor dates it a few seconds ahead.
  WriteHostFile(editor,
                "#!/bin/sh\nprintf 'The reply body, written by the editor.\\n' > \"$1\"\n"
                "touch -d \"@$(( $(date +%s) + 5 ))\" \"$1\"\n");
  ::chmod(editor.c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(ConfigureReader(*home, *reply_dir, editor));
}

// A local call that uploads the reply packet in LOCALREP.
void UploadLocalReplies(const E2eInstall& install) {
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit(30000)) << run.Screen(kConsole);
}

TEST(MultiMailTest, LongNamesAndSubjectsBothWays) {
  if (!OnPath("mm") || !OnPath("tmux")) GTEST_SKIP() << "MultiMail (mm) or tmux is not installed";
  ScopedTempDir dir;
  E2eInstall install;
  ASSERT_NO_FATAL_FAILURE(InstallPacketSample(dir.path, "QWKE\n", &install));
  SampleMessage first = Message(kSubject71, "A message with both long fields.\r");
  first.from = kLongFrom;
  first.to = "John Doe";
  WriteSampleMessage(dir.path, kGeneralDir, 2, first);
  std::map<std::string, std::string> files;
  ASSERT_NO_FATAL_FAILURE(BuildLocalPacket(dir.path, install, &files));
  ASSERT_TRUE(files.count("TOREADER.EXT"));
  EXPECT_EQ("ALIAS Jack\r\nAREA 1 a\r\nAREA 2 R\r\nAREA 3 aE\r\nAREA 4 P\r\nAREA 5 O\r\n"
            "AREA 6 R\r\nAREA 300 aEH\r\n",
            files.at("TOREADER.EXT"));

  std::string home, reply_dir;
  ASSERT_NO_FATAL_FAILURE(PrepareReader(dir.path, &home, &reply_dir));

  Reader mm;
  mm.socket = dir.path + "tmux.sock";
  ASSERT_TRUE(mm.Start(home, SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK"));
  // The area list opens on the caller's personal mail: the long message.
  EXPECT_PANE(mm, "Letters addressed to you");
  EXPECT_PANE(mm, "Type: QWKE");
  mm.Keys("Enter");
  EXPECT_PANE(mm, "MAXIMILIAN ALEXANDER FE");
  mm.Keys("Enter");
  EXPECT_PANE(mm, "From: MAXIMILIAN ALEXANDER FEATHERSTONEHAU");
  EXPECT_PANE(mm, std::string("Subj: ") + kSubject71);
  EXPECT_PANE(mm, "A message with both long fields.");
  EXPECT_EQ(std::string::npos, mm.Pane().find("Subject:")) << "the kludge is no text in MultiMail";

  // A reply with a subject of its own, saved at once (AutoSaveReplies).
  mm.Keys("R");
  // Personal mail asks for the area; General, the message's own, is first.
  EXPECT_PANE(mm, "Reply goes to area");
  mm.Keys("Enter");
  EXPECT_PANE(mm, "To: MAXIMILIAN ALEXANDER FEATHERSTONEHAU");
  mm.Text(kReplySubject);
  EXPECT_PANE(mm, std::string("Subj: ") + kReplySubject);
  mm.Keys("Enter");
  EXPECT_PANE(mm, "Make letter private");
  mm.Keys("Enter");
  for (int waited = 0; waited < 10000 && !std::filesystem::exists(reply_dir + "sample.rep");
       waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::exists(reply_dir + "sample.rep")) << mm.Pane();

  // Back in the area list, the echo area 3 is dropped.
  mm.Keys("Escape");
  EXPECT_PANE(mm, "Unread|All|Marked");
  mm.Keys("Escape");
  EXPECT_PANE(mm, "Letters addressed to you");
  for (int i = 0; i < 4 && !std::regex_search(mm.Pane(), std::regex("Type: QWKE, Echo")); ++i) {
    mm.Keys("Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_PANE(mm, "Type: QWKE, Echo");
  mm.Keys("U");
  EXPECT_PANE(mm, "-\\s+3  FidoNews");
  // Leaving the packet saves the area change into the reply packet.
  mm.Keys("Escape");
  for (int waited = 0; waited < 10000; waited += 100) {
    if (Shell("unzip -l " + Quoted(reply_dir + "sample.rep")).find("TODOOR.EXT") !=
        std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  mm.Keys("C-x");
  for (int waited = 0; waited < 5000 && mm.Alive(); waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(std::string::npos, Shell("unzip -l " + Quoted(reply_dir + "sample.rep")).find("TODOOR.EXT"))
      << mm.Pane();

  // The door posts MultiMail's packet, found whatever the case of its name.
  const auto before = StoredFiles(dir.path, kGeneralDir);
  ASSERT_NO_FATAL_FAILURE(UploadLocalReplies(install));

  auto added = NewFiles(before, StoredFiles(dir.path, kGeneralDir));
  ASSERT_EQ(1u, added.size());
  const StoredFile& reply = added.begin()->second;
  EXPECT_EQ(kReplySubject, reply.subject);
  // The 36 characters of the name keep the field's NUL: 35 are stored.
  EXPECT_EQ(ProperName(std::string(kLongFrom).substr(0, 35)), reply.to);
  EXPECT_EQ("John Doe", reply.from);
  EXPECT_EQ(0u, reply.text.find("The reply body, written by the editor.\r\n")) << reply.text;
  EXPECT_EQ(std::string::npos, reply.text.find("Subject:")) << reply.text;
  EXPECT_FALSE(StoredAreaSelected(install, TransferOptions(false).caller.user_key, 3));
  EXPECT_TRUE(StoredAreaSelected(install, TransferOptions(false).caller.user_key, 1));
  EXPECT_TRUE(LogHasLine(ReadHostFile(install.log_file), "Area 3 OFF"));
}

// The header blocks of a QWK message file (MESSAGES.DAT or a reply
// packet's BBSID.MSG), by the text of their Number field.
std::map<std::string, std::string> HeadersByNumber(const std::string& messages) {
  std::map<std::string, std::string> headers;
  for (std::size_t at = kQwkBlockSize; at + kQwkBlockSize <= messages.size();) {
    const std::string block = messages.substr(at, kQwkBlockSize);
    headers.emplace(TrimSpaces(block.substr(kQwkNumber, 7)), block);
    const int blocks = TextToInt(TrimSpaces(block.substr(kQwkBlocks, 6)));
    if (blocks <= 0) break;
    at += static_cast<std::size_t>(blocks) * kQwkBlockSize;
  }
  return headers;
}

// A reply written in MultiMail to a message of the packet keeps its thread
// through the upload and into the next packet.
TEST(MultiMailTest, ReplyThreadSurvivesTheRoundTrip) {
  if (!OnPath("mm") || !OnPath("tmux")) GTEST_SKIP() << "MultiMail (mm) or tmux is not installed";
  ScopedTempDir dir;
  E2eInstall install;
  // The caller's own reply comes back in the next packet.
  ASSERT_NO_FATAL_FAILURE(InstallPacketSample(dir.path, "FORCE REPLIES\n", &install));
  const std::string general = SampleHostPath(dir.path, kGeneralDir);
  ASSERT_FALSE(std::filesystem::exists(general + "LREAD.DAT"));
  std::map<std::string, std::string> files;
  ASSERT_NO_FATAL_FAILURE(BuildLocalPacket(dir.path, install, &files));
  ASSERT_EQ("0       ", HeadersByNumber(files.at("MESSAGES.DAT")).at("2").substr(kQwkReference, 8));
  std::string home, reply_dir;
  ASSERT_NO_FATAL_FAILURE(PrepareReader(dir.path, &home, &reply_dir));
  const std::string packet = SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK";

  {
    Reader mm;
    mm.socket = dir.path + "tmux.sock";
    ASSERT_TRUE(mm.Start(home, packet));
    EXPECT_PANE(mm, "Letters addressed to you");
    mm.Keys("Enter");
    EXPECT_PANE(mm, "MAXIMILIAN ALEXANDER FE");
    mm.Keys("Enter");
    EXPECT_PANE(mm, "Msg#: 2 ");
    mm.Keys("R");
    EXPECT_PANE(mm, "Reply goes to area");
    mm.Keys("Enter");
    EXPECT_PANE(mm, "To: MAXIMILIAN ALEXANDER FE");
    mm.Keys("Enter");  // the subject MultiMail offers
    EXPECT_PANE(mm, "Make letter private");
    mm.Keys("Enter");
    for (int waited = 0; waited < 10000 && !std::filesystem::exists(reply_dir + "sample.rep");
         waited += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(std::filesystem::exists(reply_dir + "sample.rep")) << mm.Pane();
    mm.Keys("C-x");
    for (int waited = 0; waited < 5000 && mm.Alive(); waited += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // MultiMail names the answered message in the reply's Reference, after
  // a space.
  auto rep = Unzip(reply_dir + "sample.rep", dir.path + "rep/");
  ASSERT_TRUE(rep.count("SAMPLE.MSG"));
  auto replies = HeadersByNumber(rep.at("SAMPLE.MSG"));
  ASSERT_EQ(1u, replies.size());
  ASSERT_EQ(" 2      ", replies.begin()->second.substr(kQwkReference, 8));

  const std::string original = ReadHostFile(general + "2.MSG");
  const auto before = StoredFiles(dir.path, kGeneralDir);
  ASSERT_NO_FATAL_FAILURE(UploadLocalReplies(install));
  auto added = NewFiles(before, StoredFiles(dir.path, kGeneralDir));
  ASSERT_EQ(1u, added.size());
  const int32_t reply = added.begin()->first;
  std::string stored = ReadHostFile(general + std::to_string(reply) + ".MSG");
  ASSERT_GE(stored.size(), kStoredHeaderSize);
  StoredMessage m;
  DecodeStoredHeader(reinterpret_cast<const uint8_t*>(stored.data()), &m);
  EXPECT_EQ(2, m.ReplyTo);
  // Of the answered message only NextReply changed.
  std::string linked = original;
  linked[188] = static_cast<char>(reply & 0xff);
  linked[189] = static_cast<char>(reply >> 8);
  EXPECT_EQ(linked, ReadHostFile(general + "2.MSG"));

  // The caller takes the area from its start again (as after a RESET): the
  // next packet holds the message and the reply, whose header names it.
  std::filesystem::remove(general + "LREAD.DAT");
  ASSERT_NO_FATAL_FAILURE(BuildLocalPacket(dir.path, install, &files));
  auto headers = HeadersByNumber(files.at("MESSAGES.DAT"));
  ASSERT_TRUE(headers.count(std::to_string(reply)));
  EXPECT_EQ("2       ", headers.at(std::to_string(reply)).substr(kQwkReference, 8));
  EXPECT_EQ("0       ", headers.at("2").substr(kQwkReference, 8));

  // MultiMail reads the packet with the reply in it (the reader keeps no
  // state of the first packet: a home of its own).
  std::string second_reply;
  ASSERT_NO_FATAL_FAILURE(PrepareReader(dir.path + "second/", &home, &second_reply));
  std::filesystem::create_directories(second_reply);
  Reader mm;
  mm.socket = dir.path + "tmux2.sock";
  ASSERT_TRUE(mm.Start(home, packet));
  EXPECT_PANE(mm, "1  General");
  for (const char* key : {"Down", "Enter"}) {
    mm.Keys(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_PANE(mm, "All in General");
  mm.Keys("$");  // by number: the reply is the last
  EXPECT_PANE(mm, "All in General, by number");
  mm.Keys("End");
  mm.Keys("Enter");
  EXPECT_PANE(mm, "Msg#: " + std::to_string(reply) + " ");
  EXPECT_PANE(mm, "The reply body, written by the editor.");
}

}  // namespace
