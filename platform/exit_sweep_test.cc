// Tests of the signal-path sweep of the work directory: everything but the
// swap subdirectory and its marker goes, links are removed and never
// followed, and nothing happens unless armed.
#include "platform/exit_sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

TEST(ExitSweepTest, EmptiesAllButTheMarkerAndFollowsNoLink) {
  ScopedTempDir dir;
  const std::string work = dir.path + "WORK/";
  const std::string outside = dir.path + "OUTSIDE/";
  fs::create_directories(work + "TOLVARN$.SWP");
  fs::create_directories(work + "deep/er/still");
  fs::create_directories(outside);
  WriteHostFile(outside + "KEEP.ME", "not the door's");
  WriteHostFile(work + "MESSAGES.DAT", "mail");
  WriteHostFile(work + "deep/er/still/SAMPLE.MSG", "replies");
  WriteHostFile(work + "TOLVARN$.SWP/TOLVARN$.OWN", "marker");
  WriteHostFile(work + "TOLVARN$.SWP/TOLVARN$.PTR", "pointers");
  fs::create_directory_symlink(outside, work + "link");
  fs::permissions(work + "deep/er", fs::perms::owner_read | fs::perms::owner_exec);

  ExitSweepSetDirectory(work, "TOLVARN$.SWP", "TOLVARN$.OWN");
  ExitSweepNow();  // not armed: nothing
  EXPECT_TRUE(HostFileExists(work + "MESSAGES.DAT"));
  ExitSweepArm(true);
  ExitSweepNow();
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    left.push_back(fs::relative(e.path(), work).string());
  }
  EXPECT_EQ((std::vector<std::string>{"TOLVARN$.SWP", "TOLVARN$.SWP/TOLVARN$.OWN"}), left);
  EXPECT_EQ("not the door's", ReadHostFile(outside + "KEEP.ME"));
  ExitSweepSetDirectory("", "", "");
}

}  // namespace
