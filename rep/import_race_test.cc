// Tests of how a stored reply becomes visible to the other nodes: only
// whole, under its number, never as a part; a killed or starved import
// leaves no message file that is not whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_files_test_helper.h"
#include "rep/reply_test_fixture.h"

namespace {

// A packet posted once is not posted again: each test packet differs by
// its subject.
RepReply Reply(uint16_t conference, std::string subject = "Hello") {
  RepReply r;
  r.conference = conference;
  r.subject = std::move(subject);
  r.from = "JOHN SMITH";
  r.to = "JOHN DOE";
  std::vector<std::string> lines(60, std::string(70, 'q'));  // some 4 KB
  r.text = RepText(lines);
  return r;
}

// The message files of a host directory that are not whole: shorter than a
// header or not ending with the NUL the importer writes last.  What a scan
// on another node would take for a message and skip, or pack cut short.
std::vector<std::string> PartialMessages(const std::string& host_dir) {
  std::vector<std::string> bad;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(host_dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() < 4 || name.substr(name.size() - 4) != ".MSG") continue;
    std::string bytes = ReadHostFile(e.path().string());
    if (bytes.size() < kStoredHeaderSize || bytes.back() != '\0') bad.push_back(name);
  }
  return bad;
}

std::vector<std::string> TempFiles(const std::string& host_dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(host_dir, ec)) {
    if (IsMessageTempName(e.path().filename().string())) found.push_back(e.path().string());
  }
  return found;
}

// The write seam's view: a write of a message (its header names the sender).
bool IsMessageWrite(const void* buf, std::size_t n) {
  return n >= kStoredHeaderSize && std::memcmp(buf, "John Smith", 10) == 0;
}

uint16_t RealWrite(int handle, const void* buf, std::size_t n, std::size_t* written) {
  ssize_t w = ::write(handle, buf, n);
  *written = w < 0 ? 0 : static_cast<std::size_t>(w);
  return w == static_cast<ssize_t>(n) ? kDosOk : kDosWriteFault;
}

std::string race_dir;        // the area another node looks at
int partial_seen = 0;        // messages that node saw not whole
int writes_to_kill = 0;      // message writes before the import is killed

// Writes half, lets another process look at the area, writes the rest.
uint16_t WriteWhileAnotherNodeLooks(int handle, const void* buf, std::size_t n,
                                    std::size_t* written) {
  if (!IsMessageWrite(buf, n)) return RealWrite(handle, buf, n, written);
  std::size_t half = n / 2, rest = 0;
  uint16_t rc = RealWrite(handle, buf, half, written);
  pid_t node2 = ::fork();
  if (node2 == 0) ::_exit(PartialMessages(race_dir).empty() ? 0 : 1);
  int status = 0;
  ::waitpid(node2, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++partial_seen;
  if (rc == kDosOk) rc = RealWrite(handle, static_cast<const char*>(buf) + half, n - half, &rest);
  *written += rest;
  return rc;
}

// Dies in the middle of a message write, as with SIGKILL or a power cut.
uint16_t WriteThenDie(int handle, const void* buf, std::size_t n, std::size_t* written) {
  if (IsMessageWrite(buf, n) && --writes_to_kill == 0) {
    (void)RealWrite(handle, buf, n / 2, written);
    ::raise(SIGKILL);
  }
  return RealWrite(handle, buf, n, written);
}

// A full disk: a message write stops short.
uint16_t WriteOnFullDisk(int handle, const void* buf, std::size_t n, std::size_t* written) {
  if (!IsMessageWrite(buf, n)) return RealWrite(handle, buf, n, written);
  (void)RealWrite(handle, buf, 100, written);
  return kDosDiskFull;
}

class ImportRaceTest : public ReplyImportTest {
 protected:
  void TearDown() override {
    DosSetWriteSeam(nullptr);
    ReplyImportTest::TearDown();
  }
  std::string LocalDir() { return SampleHostPath(dir.path, kLocal); }
};

TEST_F(ImportRaceTest, AnotherNodeNeverSeesAPartOfAReply) {
  race_dir = LocalDir();
  partial_seen = 0;
  static const DosWriteSeam seam = {WriteWhileAnotherNodeLooks};
  DosSetWriteSeam(&seam);
  Import({Reply(1), Reply(1), Reply(1)});
  DosSetWriteSeam(nullptr);
  EXPECT_EQ(0, partial_seen);
  for (uint32_t n = 2; n <= 4; ++n) EXPECT_TRUE(Stored(kLocal, n)) << n;
  EXPECT_TRUE(PartialMessages(LocalDir()).empty());
  EXPECT_TRUE(TempFiles(LocalDir()).empty());
}

TEST_F(ImportRaceTest, KilledImportLeavesNoPartialMessage) {
  for (int kill_at = 1; kill_at <= 3; ++kill_at) {
    SCOPED_TRACE(kill_at);
    std::filesystem::remove_all(LocalDir());
    std::filesystem::create_directories(LocalDir());
    pid_t child = ::fork();
    if (child == 0) {
      writes_to_kill = kill_at;
      static const DosWriteSeam seam = {WriteThenDie};
      DosSetWriteSeam(&seam);
      const std::string subject = "Killed " + std::to_string(kill_at);
      (void)Import({Reply(1, subject), Reply(1, subject), Reply(1, subject)});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(PartialMessages(LocalDir()).empty());
    for (int n = 2; n < 2 + kill_at - 1; ++n) EXPECT_TRUE(Stored(kLocal, n)) << n;
    EXPECT_FALSE(Stored(kLocal, 2 + kill_at - 1)) << "the killed reply has no number";

    // A later import clears away what the killed one left.
    DosForgetCache();
    Import({Reply(1, "Later " + std::to_string(kill_at))});
    EXPECT_TRUE(Stored(kLocal, 2 + kill_at - 1));
    EXPECT_TRUE(TempFiles(LocalDir()).empty());
  }
}

using ImportRaceDeathTest = ImportRaceTest;

TEST_F(ImportRaceDeathTest, FullDiskReportsNothingPosted) {
  EXPECT_EXIT(
      {
        static const DosWriteSeam seam = {WriteOnFullDisk};
        DosSetWriteSeam(&seam);
        std::string screen = Import({Reply(1)});
        std::exit(0);
      },
      ::testing::ExitedWithCode(kFaultDiskWrite), "");
  EXPECT_TRUE(PartialMessages(LocalDir()).empty());
  EXPECT_FALSE(Stored(kLocal, 2));
  EXPECT_FALSE(Stored(kBad, 2));
  EXPECT_TRUE(TempFiles(LocalDir()).empty());
  EXPECT_TRUE(TempFiles(SampleHostPath(dir.path, kBad)).empty());
  const std::string log = Log();
  EXPECT_EQ(std::string::npos, log.find("Msg to")) << log;
  EXPECT_EQ(std::string::npos, log.find("orphaned")) << log;
  EXPECT_NE(std::string::npos, log.find("Reply to area 1 cannot be stored in")) << log;
}

}  // namespace
