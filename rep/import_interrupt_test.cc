// Exactly once, whatever ends an import: the import is ended after each
// step that changes the disk in turn (SIGKILL, or the caller hanging up so
// that the next write to the line ends the run), the same packet is sent
// again, and every reply must then be on disk exactly once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_files_test_helper.h"
#include "rep/posted_packets.h"
#include "rep/reply_test_fixture.h"
#include "tests/pty_util.h"
#include "ui/remote_io.h"

namespace {

enum class Ending { kKill, kHangUp };

int steps_left = 0;          // steps still to take before the end
Ending ending = Ending::kKill;
TestPty* caller_line = nullptr;

void EndAfterStep(const char* /*call*/) {
  if (steps_left <= 0 || --steps_left > 0) return;
  if (ending == Ending::kKill) ::raise(SIGKILL);
  caller_line->HangUp();  // the door finds out at its next write to the line
}
const DosStepSeam kEndAfterStep = {EndAfterStep};

RepReply Reply(uint16_t conference, const std::string& marker, const char* from = "JOHN SMITH") {
  RepReply r;
  r.conference = conference;
  r.from = from;
  r.to = "JOHN DOE";
  r.subject = "Once " + marker;
  r.text = RepText({"Text of " + marker, std::string(300, 'x')});
  return r;
}

class ImportInterruptTest : public ReplyImportTest {
 protected:
  bool IsPacket(const std::filesystem::path& p) { return p.filename() == "MYBBS.MSG"; }
  // Every marker and how many message files under the BBS's tree and the
  // door's directory hold it; files that are not whole are counted apart.
  std::map<std::string, int> Copies(int* partial) {
    std::map<std::string, int> found;
    *partial = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      std::string name = e.path().filename().string();
      if (IsMessageTempName(name)) ++*partial;
      if (!e.is_regular_file() || e.path().extension() != ".MSG" || IsPacket(e.path())) continue;
      std::string bytes = ReadHostFile(e.path().string());
      if (bytes.size() < kStoredHeaderSize || bytes.back() != '\0') ++*partial;
      for (std::size_t at = bytes.find("Text of "); at != std::string::npos;
           at = bytes.find("Text of ", at + 1)) {
        ++found[bytes.substr(at + 8, 2)];
      }
    }
    return found;
  }
  // The message base as it was before the first upload of the packet.
  void ForgetPostedReplies() {
    std::vector<std::filesystem::path> posted;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      if (e.path().extension() == ".MSG" && !IsPacket(e.path()) &&
          ReadHostFile(e.path().string()).find("Text of ") != std::string::npos) {
        posted.push_back(e.path());
      }
    }
    for (const auto& p : posted) std::filesystem::remove(p);
    std::filesystem::remove(dir.path + "PROG/TOLVARN.RPH");
    std::filesystem::remove(dir.path + "OPUS/ECHOTOSS.LOG");
    DosForgetCache();
  }

  // The first upload, ended after step `step`, in a process of its own.
  // Gives its wait status; *finished when it ran to its end before that.
  int EndedUpload(const std::string& packet, int step, bool* finished) {
    WriteRepFile(dir.path + "WORK/MYBBS.MSG", packet);
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      TestPty line;
      caller_line = &line;
      ::setenv("TOLVARN_PORT0", line.slave_path.c_str(), 1);
      ::Run.PortNumber = 0;
      ::Run.LocalMode = false;
      FossilInit(0);
      ending = kEnding;
      steps_left = step;
      DosSetStepSeam(&kEndAfterStep);
      ImportReplies();
      ::_exit(steps_left > 0 ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    *finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return status;
  }

  void EndEveryStepInTurn(Ending how) {
    kEnding = how;
    std::vector<RepReply> replies = {
        Reply(1, "01"), Reply(3, "02"),            // a local and an echomail area
        Reply(1, "03", "SOMEONE ELSE"),           // an orphan, to BAD
        Reply(300, "04"), Reply(99, "05"),         // echomail; no such area
        Reply(1, "06")};
    replies.back().reference = "2";  // answers reply 01, message 2 of its area
    std::vector<RepReply> with_control = replies;
    RepReply add = Reply(5, "--");
    add.to = "TOLVARN";
    add.subject = "ADD";
    add.text.clear();
    with_control.insert(with_control.begin() + 2, add);
    const std::string packet = RepFileBytes("MYBBS", with_control);

    int ended = 0;
    for (int step = 1; step < 500; ++step) {
      SCOPED_TRACE("ended after step " + std::to_string(step));
      ForgetPostedReplies();
      bool finished = false;
      int status = EndedUpload(packet, step, &finished);
      if (finished) break;
      ++ended;
      if (how == Ending::kKill) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        int code = WEXITSTATUS(status);
        ASSERT_TRUE(code == 99 || code == 3) << code;
      }
      DosForgetCache();
      ImportAgain(packet);  // sent again, as the caller does
      int partial = 0;
      std::map<std::string, int> copies = Copies(&partial);
      EXPECT_EQ(0, partial);
      for (const RepReply& r : replies) {
        const std::string marker = r.subject.substr(5);
        EXPECT_EQ(1, copies[marker]) << "reply " << marker;
      }
      // The thread holds whichever run stored its two ends.
      int32_t answer = 0;
      for (uint32_t n = 2; n < 10; ++n) {
        if (Stored(kLocal, n) && Text(kLocal, n).find("Text of 06") != std::string::npos) answer = n;
      }
      EXPECT_EQ(answer, Header(kLocal, 2).NextReply);
      EXPECT_EQ(2, Header(kLocal, answer).ReplyTo);
      // The tosser is told of both echomail areas, however the first ended.
      const std::string echo_log = ReadHostFile(dir.path + "OPUS/ECHOTOSS.LOG");
      EXPECT_NE(std::string::npos, echo_log.find("FIDONEWS\r\n")) << echo_log;
      EXPECT_NE(std::string::npos, echo_log.find("TOLVARN_SUPPORT\r\n")) << echo_log;
      // And a third time: nothing.
      ::Run.RepliesPosted = 0;
      std::string screen = ImportAgain(packet);
      EXPECT_EQ(0u, ::Run.RepliesPosted);
      EXPECT_NE(std::string::npos, screen.find("posted already")) << screen;
      if (HasFailure()) return;
    }
    // Every reply takes several steps; the loop must have seen them all.
    EXPECT_GT(ended, 3 * static_cast<int>(replies.size()));
  }

  static inline Ending kEnding = Ending::kKill;
};

TEST_F(ImportInterruptTest, KilledAfterAnyStepASecondUploadPostsEachReplyOnce) {
  EndEveryStepInTurn(Ending::kKill);
}

TEST_F(ImportInterruptTest, HangUpAfterAnyStepASecondUploadPostsEachReplyOnce) {
  EndEveryStepInTurn(Ending::kHangUp);
}

// The record's own view: a reply in flight is one write that also counts
// the replies before it; a resend finds it by number and bytes.
TEST_F(ImportInterruptTest, AReplyInFlightIsFoundByItsNumberAndBytes) {
  const std::string packet = RepFileBytes("MYBBS", {Reply(1, "01"), Reply(1, "02")});
  ImportBytes(packet);
  ASSERT_TRUE(Stored(kLocal, 3));
  std::string record = ReadHostFile(dir.path + "PROG/TOLVARN.RPH");
  auto* r = reinterpret_cast<uint8_t*>(record.data());
  // As if the run had ended with the second reply just numbered.
  r[kPostedState] = kPostedInPart;
  PutU32(r + kPostedHandled, 1);
  PutU32(r + kPostedInFlight, 3);
  PostedTag tag = PostedMessageTag(ReadHostFile(MessagePath(kLocal, 3)));
  std::copy(tag.begin(), tag.end(), r + kPostedInFlightTag);
  WriteHostFile(dir.path + "PROG/TOLVARN.RPH", record);
  ImportAgain(packet);
  EXPECT_FALSE(Stored(kLocal, 4)) << "the reply in flight had reached its area";
  EXPECT_NE(std::string::npos, Log().find(".REP reply 2 was posted before as #3, not posted again"));

  // The same number holding another message (another node's): posted.
  r[kPostedState] = kPostedInPart;
  tag[0] ^= 1;
  std::copy(tag.begin(), tag.end(), r + kPostedInFlightTag);
  WriteHostFile(dir.path + "PROG/TOLVARN.RPH", record);
  ImportAgain(packet);
  EXPECT_TRUE(Stored(kLocal, 4));
  EXPECT_NE(std::string::npos, Text(kLocal, 4).find("Text of 02"));
}

}  // namespace
