// Tests of the DOS file layer on a real temporary directory mapped as drive C.
#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_files_test_helper.h"
#include "tests/testutil.h"
#include "tests/unprivileged.h"

namespace {

// Makes files and directories through the host, calls the layer with DOS spellings, then checks
// the returned code, the handle and what the host now holds. The fixture points drive C at a fresh
// directory for each test and drops the layer's cache around it, because the drive variables, the
// current directory and that cache belong to the whole process. Many tests are tables whose rows
// run in order against one tree, so a row that changed the tree would alter the later ones. Cases
// that need lowered limits or fewer rights run in a child process, which reports through its exit
// code.
class DosFilesTest : public ::testing::Test {
 protected:
  // The tree begins with one file of mixed case, Msg/Local/7.msg holding "seven", and an empty
  // Work directory. Tests ask for these in other spellings, so a lookup that needed the exact case
  // would fail at once.
  void SetUp() override {
    ::setenv("TOLVARN_DRIVE_C", tmp_.path.c_str(), 1);
    ::unsetenv("TOLVARN_DRIVE_Q");
    // Must come after the variables change: what the layer remembered from an earlier test belongs
    // to another temporary directory.
    DosForgetCache();
    // Taken before the test body can move, so that TearDown has a directory outside drive C to
    // return to.
    start_dir_ = DosCurrentDir();
    WriteHostFile(tmp_.path + "Msg/Local/7.msg", "seven");
    std::filesystem::create_directory(tmp_.path + "Work");
  }
  void TearDown() override {
    // Going back comes first, while the drive variables still stand. A test may leave the process
    // inside its temporary directory, as the one for relative paths does with Msg, and the next
    // test would then start from there.
    EXPECT_DOS_OK(DosChangeDir(start_dir_));
    ::unsetenv("TOLVARN_DRIVE_C");
    ::unsetenv("TOLVARN_DRIVE_D");
    ::unsetenv("TOLVARN_DRIVE_S");
    DosForgetCache();
  }
  // Ends with a separator, so host names are appended to it directly, as in Root() +
  // "Work/keep.txt".
  std::string Root() const { return tmp_.path; }

  // Being a member, it outlives TearDown, so the directory is still there when the current
  // directory is changed back.
  ScopedTempDir tmp_;
  std::string start_dir_;
};

// Checks the mapping from names to host paths without opening anything. Parts that exist take the
// spelling on disk, and parts that don't exist keep the caller's.
TEST_F(DosFilesTest, MapsDrivesSeparatorsAndCase) {
  struct Case {
    std::string dos;
    std::string host;  // below the temp directory
    const char* why;
  };
  // In "C:\MSG\..\WORK\" the dot-dot takes back MSG, WORK is found as Work, and the last separator
  // stays, giving "Work/". In "C:\..\MSG" there is nothing above the drive to take back, so the
  // result is still "Msg" below the temporary directory. For the missing NOPE\X.TXT only the
  // separator changes, giving "NOPE/X.TXT".
  const Case cases[] = {
      {"C:\\MSG\\LOCAL\\7.MSG", "Msg/Local/7.msg", "existing components found without case"},
      {"c:/msg/local/7.msg", "Msg/Local/7.msg", "lower-case drive letter, slashes"},
      {"C:\\Msg/LOCAL\\7.Msg", "Msg/Local/7.msg", "mixed separators"},
      {"C:MSG\\LOCAL\\7.MSG", "Msg/Local/7.msg", "no separator after the drive"},
      {"C:\\MSG\\\\LOCAL\\7.MSG", "Msg/Local/7.msg", "doubled separator"},
      {"C:\\MSG\\LOCAL\\New.Txt", "Msg/Local/New.Txt", "a new name keeps its case"},
      {"C:\\NOPE\\X.TXT", "NOPE/X.TXT", "a missing directory keeps its case"},
      {"C:\\MSG\\..\\WORK\\", "Work/", "dot-dot, trailing separator kept"},
      {"C:\\..\\MSG", "Msg", "dot-dot stops at the drive's directory"},
      {"\\MSG\\LOCAL\\7.MSG", "Msg/Local/7.msg", "from the root without a drive: drive C:"},
      {Root() + "MSG/LOCAL/7.MSG", "Msg/Local/7.msg", "a host path, found without case"},
      {Root() + "Msg\\Local\\7.msg", "Msg/Local/7.msg", "a host path with DOS separators"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Root() + c.host, DosHostPath(c.dos)) << c.dos << " (" << c.why << ")";
  }
}

// A drive that is not mapped has no host place: never the host's root.
TEST_F(DosFilesTest, AnUnmappedDriveIsAnErrorNamingItsVariable) {
  // The flag c_mapped tells whether drive C keeps its variable during the row. Q has none in any
  // row, so the rows for Q leave C mapped to show that the error concerns the drive named.
  struct Case {
    std::string dos;
    bool c_mapped;
    const char* variable;
  };
  const Case cases[] = {
      {"Q:\\TOLVARN.LOG", true, "TOLVARN_DRIVE_Q"},
      {"q:TOLVARN.LOG", true, "TOLVARN_DRIVE_Q"},
      {"C:\\TOLVARN.LOG", false, "TOLVARN_DRIVE_C"},
      {"\\TOLVARN$.TMP\\X", false, "TOLVARN_DRIVE_C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    // The cache is not dropped here, so the layer has to notice by itself that the variable went
    // away. The last line of the loop maps the drive again for the next row.
    if (!c.c_mapped) ::unsetenv("TOLVARN_DRIVE_C");
    EXPECT_EQ(c.variable, DosUnmappedDriveVariable(c.dos));
    DosHandle h = kNoHandle;
    // Create, open, make and change directory must agree on one code. A call that took the path as
    // relative or as a host path instead could touch files outside the drive.
    EXPECT_EQ(kDosInvalidDrive, DosCreate(c.dos, &h));
    EXPECT_EQ(kDosInvalidDrive, DosOpen(c.dos, DosAccess::kRead, &h));
    EXPECT_EQ(kDosInvalidDrive, DosMakeDir(c.dos));
    EXPECT_EQ(kDosInvalidDrive, DosChangeDir(c.dos));
    EXPECT_EQ("", DosHostPath(c.dos));
    ::setenv("TOLVARN_DRIVE_C", Root().c_str(), 1);
  }
  // With C mapped again there is no variable to report. The next two have no drive either: a host
  // path from the root and a bare name, both of which are usable without a mapping. Compare
  // "\TOLVARN$.TMP\X" above, where a leading backslash does mean drive C.
  EXPECT_EQ("", DosUnmappedDriveVariable("C:\\TOLVARN.LOG"));
  EXPECT_EQ("", DosUnmappedDriveVariable("/var/log/tolvarn.log"));
  EXPECT_EQ("", DosUnmappedDriveVariable("TOLVARN.LOG"));
}

TEST_F(DosFilesTest, RelativePathsFollowTheCurrentDirectory) {
  ASSERT_DOS_OK(DosChangeDir("C:\\msg"));
  // The directory was entered as "C:\msg" but is reported in host form, with the spelling on disk
  // and a closing separator.
  EXPECT_EQ(Root() + "Msg/", DosCurrentDir());
  EXPECT_EQ(Root() + "Msg/Local/7.msg", DosHostPath("LOCAL\\7.MSG"));
  std::string text;
  ASSERT_DOS_OK(DosReadWholeFile("local/7.MSG", &text));
  EXPECT_EQ("seven", text);
  // Msg is not empty either, which elsewhere gives access denied. Being the current directory has
  // its own code, and that one is reported.
  EXPECT_EQ(kDosCurrentDirectory, DosRemoveDir("C:\\MSG"));
}

TEST_F(DosFilesTest, CreateReplacesTheFileOfAnyCaseAndNamesNewOnesAsWritten) {
  DosHandle h;
  ASSERT_DOS_OK(DosCreate("C:\\MSG\\LOCAL\\7.MSG", &h));
  std::size_t written = 0;
  ASSERT_DOS_OK(DosWrite(h, "new", 3, &written));
  EXPECT_DOS_OK(DosClose(h));
  // The old content was longer: without truncation, writing "new" over "seven" would leave
  // "newen".
  EXPECT_EQ("new", ReadHostFile(Root() + "Msg/Local/7.msg"));
  // A host that tells case apart could hold both names, so the replaced file must not have gained
  // a twin.
  EXPECT_FALSE(HostFileExists(Root() + "Msg/Local/7.MSG"));

  ASSERT_DOS_OK(DosCreate("C:\\MSG\\LOCAL\\Reply.Msg", &h));
  EXPECT_DOS_OK(DosClose(h));
  EXPECT_TRUE(HostFileExists(Root() + "Msg/Local/Reply.Msg"));
  // Seen through the cache at once, under any spelling.
  EXPECT_TRUE(DosFileExists("C:\\MSG\\LOCAL\\REPLY.MSG"));
}

// Lets one table mix different calls; RunOp turns the value into the call.
enum class Op { kOpen, kOpenNoFollow, kCreateNew, kDelete, kMakeDir, kRemoveDir, kChangeDir, kRename };

// Gives calls with and without a handle one shape. The second path is read only for a rename. A
// handle that was opened is closed here, so table rows don't pile up open files, and the close's
// own result is dropped in favour of the code under test.
uint16_t RunOp(Op op, const std::string& path, const std::string& other) {
  DosHandle h = kNoHandle;
  uint16_t code = 0;
  switch (op) {
    case Op::kOpen: code = DosOpen(path, DosAccess::kRead, &h); break;
    case Op::kOpenNoFollow: code = DosOpenNoFollow(path, &h); break;
    case Op::kCreateNew: code = DosCreateNew(path, &h); break;
    case Op::kDelete: return DosDelete(path);
    case Op::kMakeDir: return DosMakeDir(path);
    case Op::kRemoveDir: return DosRemoveDir(path);
    case Op::kChangeDir: return DosChangeDir(path);
    case Op::kRename: return DosRename(path, other);
  }
  if (code == kDosOk) {
    EXPECT_NE(kNoHandle, h);
    DosClose(h);
  } else {
    // A failed open or create must leave no number that a caller could later use or close by
    // mistake.
    EXPECT_EQ(kNoHandle, h) << path;
  }
  return code;
}

// What the door creates is its user's and group's, whatever the umask
// lets through, and never more than the umask allows.
TEST_F(DosFilesTest, CreatedFilesAndDirectoriesGetExplicitModes) {
  // The expected modes are 0660 for files and 0770 for directories with the umask's bits taken
  // out. For umask 0022 that is 0660 & ~0022 = 0640 and 0770 & ~0022 = 0750.
  static const struct {
    mode_t umask;
    mode_t file, dir;
  } kCases[] = {{0000, 0660, 0770}, {0022, 0640, 0750}, {0077, 0600, 0700}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.umask);
    // The number is printed in decimal, so 0022 becomes "18" and the files are NEW18.DAT and
    // 18.MSG. It serves to keep the rounds' names apart, since DosCreateNew refuses a name that
    // exists.
    const std::string n = std::to_string(c.umask);
    // The umask belongs to the whole process. It is put back before the ASSERTs below, which may
    // leave the test early and would otherwise carry it into later tests.
    const mode_t old = ::umask(c.umask);
    DosHandle h = kNoHandle;
    EXPECT_DOS_OK(DosCreateNew("C:\\Work\\NEW" + n + ".DAT", &h));
    DosClose(h);
    // A file made without a name and linked afterwards takes another way into the directory, so
    // its mode is checked separately from that of an ordinary create.
    EXPECT_DOS_OK(DosCreateUnnamed("C:\\Work\\", &h));
    EXPECT_DOS_OK(DosLinkUnnamed(h, "C:\\Work\\" + n + ".MSG"));
    DosClose(h);
    EXPECT_DOS_OK(DosMakeDir("C:\\Work\\DIR" + n));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(0, ::stat((Root() + "Work/NEW" + n + ".DAT").c_str(), &st));
    // The mask drops the file type but keeps the set-id and sticky bits, so the comparison also
    // shows that none of those are set.
    EXPECT_EQ(c.file, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat((Root() + "Work/" + n + ".MSG").c_str(), &st));
    EXPECT_EQ(c.file, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat((Root() + "Work/DIR" + n).c_str(), &st));
    EXPECT_EQ(c.dir, st.st_mode & 07777);
  }
}

// Checks which code each kind of failure gives. Two lines run through the table: a missing last
// name is file not found, while a missing or unusable directory before it is path not found.
TEST_F(DosFilesTest, FailuresGiveDosCodes) {
  WriteHostFile(Root() + "Work/keep.txt", "k");
  std::filesystem::create_symlink(Root() + "Msg/Local/7.msg", Root() + "Work/link.msg");
  struct Case {
    Op op;
    const char* path;
    const char* other;
    uint16_t code;
    const char* why;
  };
  // The rows share one tree and the only one that succeeds is a read-only open, so their order
  // doesn't matter. A row that creates or removes something belongs in a test of its own.
  const Case cases[] = {
      {Op::kOpen, "C:\\MSG\\NONE.MSG", "", kDosFileNotFound, "missing file"},
      {Op::kOpen, "C:\\NODIR\\X.MSG", "", kDosPathNotFound, "missing directory"},
      {Op::kOpen, "C:\\MSG\\LOCAL\\7.MSG\\X", "", kDosPathNotFound, "a file used as directory"},
      {Op::kOpen, "C:\\MSG", "", kDosAccessDenied, "a directory opened as a file"},
      {Op::kOpen, "C:\\MSG\\", "", kDosAccessDenied, "the same with a separator"},
      {Op::kOpenNoFollow, "C:\\WORK\\LINK.MSG", "", kDosAccessDenied, "a symbolic link"},
      {Op::kOpen, "C:\\WORK\\LINK.MSG", "", kDosOk, "an ordinary open follows it"},
      {Op::kCreateNew, "C:\\MSG\\LOCAL\\7.msg", "", kDosFileExists, "exact name exists"},
      {Op::kCreateNew, "C:\\MSG\\LOCAL\\7.MSG", "", kDosFileExists, "exists in another case"},
      {Op::kCreateNew, "C:\\WORK\\LINK.MSG", "", kDosFileExists, "a link is never followed"},
      {Op::kCreateNew, "C:\\NODIR\\X", "", kDosPathNotFound, "missing directory"},
      {Op::kMakeDir, "C:\\MSG", "", kDosAccessDenied, "directory exists"},
      {Op::kMakeDir, "C:\\msg", "", kDosAccessDenied, "exists in another case"},
      {Op::kMakeDir, "C:\\WORK\\KEEP.TXT", "", kDosAccessDenied, "a file of that name"},
      {Op::kMakeDir, "C:\\NODIR\\SUB", "", kDosPathNotFound, "missing parent"},
      {Op::kRemoveDir, "C:\\MSG", "", kDosAccessDenied, "not empty"},
      {Op::kRemoveDir, "C:\\NODIR", "", kDosPathNotFound, "missing directory"},
      {Op::kDelete, "C:\\MSG", "", kDosAccessDenied, "a directory deleted as a file"},
      {Op::kDelete, "C:\\MSG\\NONE", "", kDosFileNotFound, "missing file"},
      {Op::kDelete, "C:\\NODIR\\NONE", "", kDosPathNotFound, "missing directory"},
      {Op::kChangeDir, "C:\\NODIR", "", kDosPathNotFound, "missing directory"},
      {Op::kChangeDir, "C:\\WORK\\KEEP.TXT", "", kDosPathNotFound, "a file"},
      {Op::kRename, "C:\\MSG\\LOCAL\\7.MSG", "C:\\WORK\\KEEP.TXT", kDosAccessDenied, "target exists"},
      {Op::kRename, "C:\\MSG\\LOCAL\\7.MSG", "C:\\WORK\\keep.TXT", kDosAccessDenied, "exists in another case"},
      {Op::kRename, "C:\\MSG\\NONE", "C:\\WORK\\X", kDosFileNotFound, "missing source"},
      {Op::kRename, "C:\\MSG\\LOCAL\\7.MSG", "C:\\NODIR\\X", kDosPathNotFound, "missing target directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, RunOp(c.op, c.path, c.other)) << c.path << " (" << c.why << ")";
  }
  DosHandle h;
  // The length of 8 counts C, the colon, the backslash, M, S, G, the NUL and X. Cut at the NUL,
  // the path would name the directory C:\MSG and give access denied, so the expected code tells
  // the two behaviours apart.
  EXPECT_EQ(kDosPathNotFound, DosOpen(std::string_view("C:\\MSG\0X", 8), DosAccess::kRead, &h))
      << "a NUL inside a path is refused, not cut";
  // After all the refused deletes, creates and renames both files must still hold what they held.
  EXPECT_EQ("seven", ReadHostFile(Root() + "Msg/Local/7.msg"));
  EXPECT_EQ("k", ReadHostFile(Root() + "Work/keep.txt"));
}

TEST_F(DosFilesTest, MakeDirTwiceIsAccessDenied) {
  ASSERT_DOS_OK(DosMakeDir("C:\\WORK\\NEW"));
  EXPECT_TRUE(DosDirExists("C:\\work\\new"));
  EXPECT_EQ(kDosAccessDenied, DosMakeDir("C:\\WORK\\NEW"));
  // Removed under another spelling than it was made with, and then gone under the first one too,
  // so nothing cached keeps it alive.
  ASSERT_DOS_OK(DosRemoveDir("C:\\WORK\\new"));
  EXPECT_FALSE(DosDirExists("C:\\WORK\\NEW"));
}

// The result of one call on a file opened first (the open's, when that
// fails).
uint16_t WriteOneByte(const char* path) {
  DosHandle h;
  uint16_t code = DosOpen(path, DosAccess::kWrite, &h);
  if (code != kDosOk) return code;
  std::size_t n = 0;
  code = DosWrite(h, "x", 1, &n);
  // The close's result is left out so that the caller sees the code of the write, even when that
  // failed.
  DosClose(h);
  return code;
}

uint16_t SeekToStart(const char* path) {
  DosHandle h;
  // Both directions are asked for because of the pipe in the table below: on Linux a pipe opened
  // for reading and writing opens at once, while a plain read-only open waits for a writer.
  uint16_t code = DosOpen(path, DosAccess::kReadWrite, &h);
  if (code != kDosOk) return code;
  int64_t pos = 0;
  code = DosSeek(h, 0, DosSeekFrom::kStart, &pos);
  DosClose(h);
  return code;
}

// The last component is 300 characters, over the 255 that common Linux file systems allow for one
// name. A host with a higher limit would need a longer name.
std::string NameTooLongForTheHost() { return "C:\\WORK\\" + std::string(300, 'A'); }

// The host's own failures, met through real calls, reach the caller as the
// codes DOS gives for the same trouble (those of missing, existing and
// misused names are above; bad handles, locks and seeks below).
TEST_F(DosFilesTest, HostFailuresGiveTheDosCodeOfTheSameTrouble) {
  ::setenv("TOLVARN_DRIVE_D", "/dev", 1);
  // Made through the host and then opened as an ordinary name on drive C, since DOS paths can lead
  // to things that are not regular files.
  ASSERT_EQ(0, ::mkfifo((Root() + "Work/pipe").c_str(), 0600));
  // The target is relative to the link's own directory, so the link points at itself and following
  // it can never end.
  std::filesystem::create_directory_symlink("loop", Root() + "Work/loop");
  // The calls are plain function pointers, so the lambdas below can't capture anything. That is
  // why the long name and the two helpers above are free functions.
  struct Case {
    const char* trouble;
    uint16_t (*call)();
    uint16_t code;
  };
  // D:\FULL is found without case as /dev/full, which on Linux opens normally and fails every
  // write for lack of space. The same link loop appears twice because the code depends on the use:
  // access denied as a file, path not found as a directory.
  const Case cases[] = {
      {"a write to the device that is always full", [] { return WriteOneByte("D:\\FULL"); },
       kDosDiskFull},
      {"a seek on a pipe", [] { return SeekToStart("C:\\WORK\\PIPE"); }, kDosSeekError},
      {"a file name the host cannot hold",
       [] {
         DosHandle h;
         return DosCreate(NameTooLongForTheHost(), &h);
       },
       kDosPathNotFound},
      {"a directory name the host cannot hold", [] { return DosMakeDir(NameTooLongForTheHost()); },
       kDosPathNotFound},
      {"a link loop opened as a file",
       [] {
         DosHandle h;
         return DosOpen("C:\\WORK\\LOOP", DosAccess::kRead, &h);
       },
       kDosAccessDenied},
      {"a link loop as the current directory", [] { return DosChangeDir("C:\\WORK\\LOOP"); },
       kDosPathNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.call()) << c.trouble;
}

// A failure the layer has no row for is still a failure, never success.
TEST(DosHostErrorTest, AnUnknownHostErrorIsAGeneralFailure) {
  // The number lies far outside the host's error numbers, so no specific code can apply. Both
  // values of the second argument are tried, since it takes part in choosing the code.
  EXPECT_EQ(kDosGeneralFailure, DosCodeFromHostError(100000, false));
  EXPECT_EQ(kDosGeneralFailure, DosCodeFromHostError(100000, true));
}

// Renaming never copies: another file system is another device to DOS.
TEST_F(DosFilesTest, RenameToAnotherFileSystemIsNotTheSameDevice) {
  WriteHostFile(Root() + "Work/keep.txt", "k");
  // The process number keeps test runs at the same time from sharing the directory.
  const std::string other = "/dev/shm/tolvarn-rename-" + std::to_string(::getpid());
  std::error_code ec;
  std::filesystem::create_directory(other, ec);
  // A hard link can't cross file systems, so trying one tells whether the rename below would.
  // Success means both directories lie on one file system, and other errors, such as a missing
  // /dev/shm, mean that the test can't be made.
  std::filesystem::create_hard_link(Root() + "Work/keep.txt", other + "/probe", ec);
  // Must be read before the next call, which uses the same ec and overwrites it.
  const bool crosses = ec == std::errc::cross_device_link;
  std::filesystem::remove_all(other + "/probe", ec);
  if (!crosses) {
    std::filesystem::remove_all(other, ec);
    GTEST_SKIP() << other << " is not on a file system of its own";
  }
  ::setenv("TOLVARN_DRIVE_S", other.c_str(), 1);
  EXPECT_EQ(kDosNotSameDevice, DosRename("C:\\WORK\\KEEP.TXT", "S:\\KEEP.TXT"));
  EXPECT_EQ("k", ReadHostFile(Root() + "Work/keep.txt"));
  // Source intact and target absent together show that there was neither a move nor a
  // half-finished copy.
  EXPECT_FALSE(HostFileExists(other + "/KEEP.TXT"));
  std::filesystem::remove_all(other, ec);
}

// The process's limits, lowered in a child: no free handle is DOS's "too
// many open files"; a file that may grow no further is a full disk, with
// the bytes that fitted written.
void ExitWithCodeOfOpeningPastTheHandleLimit() {
  // The limit counts the descriptors the process already holds, such as the standard streams, so
  // fewer than 16 opens succeed and 32 tries are sure to pass it.
  const rlimit few = {16, 16};
  // Numbers from 100 up mark trouble in the helper itself, so a wrong exit status tells whether
  // the setup or the layer's answer was at fault.
  if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(100);
  // The handles are left open on purpose: closing them would free the descriptors and the limit
  // would not be reached. They end with the child.
  for (int i = 0; i < 32; ++i) {
    DosHandle h;
    const uint16_t code = DosOpen("C:\\MSG\\LOCAL\\7.MSG", DosAccess::kRead, &h);
    // The first failure ends the child with its code, provided that the failed open also left no
    // handle.
    if (code != kDosOk) ::_exit(h == kNoHandle ? code : 101);
  }
  ::_exit(102);
}

void ExitWithCodeOfWritingPastTheSizeLimit() {
  ::signal(SIGXFSZ, SIG_IGN);
  // Of the 200 bytes written below only 100 fit. The signal is ignored first because by default it
  // kills the process at this limit; ignored, it lets the write fail with an error that the layer
  // can translate.
  const rlimit small = {100, 100};
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(100);
  DosHandle h;
  if (DosCreate("C:\\WORK\\BIG.DAT", &h) != kDosOk) ::_exit(101);
  const std::string data(200, 'x');
  std::size_t n = 0;
  // The code counts only when exactly 100 bytes are reported, so a caller could tell how much
  // reached the disk.
  const uint16_t code = DosWrite(h, data.data(), data.size(), &n);
  ::_exit(n == 100 ? code : 102);
}

TEST_F(DosFilesTest, HostLimitsGiveTheDosCodeOfTheSameTrouble) {
  // EXPECT_EXIT runs the helper in a child process, so the lowered limits can't reach the tests
  // that follow.
  EXPECT_EXIT(ExitWithCodeOfOpeningPastTheHandleLimit(),
              ::testing::ExitedWithCode(kDosTooManyOpenFiles), "");
  EXPECT_EXIT(ExitWithCodeOfWritingPastTheSizeLimit(), ::testing::ExitedWithCode(kDosDiskFull),
              "");
}

// Modes bind an unprivileged caller: a read-only file or directory denies
// access, and what was there stays.
TEST_F(DosFilesTest, ReadOnlyFilesAndDirectoriesDenyAccess) {
  WriteHostFile(Root() + "Work/keep.txt", "k");
  // Mode bits don't hold back the superuser, so the calls on this file run through
  // RunUnprivileged. Run directly by root they would succeed.
  std::filesystem::permissions(Root() + "Work/keep.txt", std::filesystem::perms::owner_read);
  std::filesystem::create_directory(Root() + "Locked");
  // Each exit number marks one call, so a status other than zero leads to the one that gave a
  // different code.
  const int status = RunUnprivileged(Root(), [] {
    DosHandle h;
    if (DosOpen("C:\\WORK\\KEEP.TXT", DosAccess::kWrite, &h) != kDosAccessDenied) ::_exit(1);
    if (DosCreate("C:\\WORK\\KEEP.TXT", &h) != kDosAccessDenied) ::_exit(2);
    // Read and execute without write lets names in the directory be looked up but none be added.
    // Changing the mode takes the owner of the directory, so the user running this callback has to
    // own Locked.
    std::filesystem::permissions(
        DosHostPath("C:\\LOCKED"),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (DosCreate("C:\\LOCKED\\NEW.TXT", &h) != kDosAccessDenied) ::_exit(3);
    if (DosMakeDir("C:\\LOCKED\\SUB") != kDosAccessDenied) ::_exit(4);
  });
  EXPECT_EQ(0, status);
  EXPECT_EQ("k", ReadHostFile(Root() + "Work/keep.txt"));
  EXPECT_FALSE(HostFileExists(Root() + "Locked/NEW.TXT"));
}

// Checks the matcher on bare strings, without files. The whole name has to be used up by the
// pattern.
TEST(DosWildcardTest, MatchesLikeDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A dot in the pattern may meet the end of a name without one: "BLT-*.*" takes "BLT-1" with the
  // first star as "1" and an empty extension. A star may span dots, so "X.*" takes "X.Y.Z". "*."
  // is the opposite of "*.*" and wants no extension, so "A.B" fails. "*A*B" fails on "xxAyyBz"
  // because of the z left over.
  const Case cases[] = {
      {"*.*", "README", true},       // no dot at all
      {"*.*", "7.MSG", true},
      {"*.*", "a.b.c", true},
      {"*", "x.y", true},
      {"*.MSG", "7.msg", true},      // case-free
      {"*.MSG", "7.MSGX", false},
      {"*.MSG", "MSG", false},
      {"BLT-*.*", "BLT-1", true},
      {"BLT-*.*", "blt-12.txt", true},
      {"BLT-*.*", "BLTX1", false},
      {"X.*", "X", true},            // missing extension counts as empty
      {"X.*", "X.Y.Z", true},
      {"X.*", "XY", false},
      {"?.MSG", "7.MSG", true},
      {"?.MSG", "17.MSG", false},    // "?" is exactly one character
      {"?.MSG", ".MSG", false},
      {"NEWS.TXT", "news.txt", true},
      {"NEWS.TXT", "news.txt2", false},
      {"*.", "README", true},        // "no extension"
      {"*.", "A.B", false},
      {"X.", "X", true},
      {"*A*B", "xxAyyB", true},
      {"*A*B", "xxAyyBz", false},
      {"", "", true},
      {"", "A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, DosWildcardMatch(c.pattern, c.name)) << c.pattern << " vs " << c.name;
  }
}

// Covers the order of the listing, whether directories are included, the code when nothing
// matches, and the size and stamps of an entry.
TEST_F(DosFilesTest, FindFilesListsSortedMatchesWithStamps) {
  const char* names[] = {"A.MSG", "b.msg", "README", "BLT-1", "BLT-2.TXT"};
  for (const char* n : names) WriteHostFile(Root() + "Find/" + n, "12345");
  std::filesystem::create_directory(Root() + "Find/sub");
  struct Case {
    const char* pattern;
    bool dirs;
    uint16_t code;
    std::vector<std::string> names;
  };
  // The order is by byte value and not by DOS's view of case, so capitals come first and "README"
  // stands before "b.msg". The directory sub appears only when directories are asked for. No match
  // in an existing directory and a missing directory give different codes.
  const Case cases[] = {
      {"C:\\FIND\\*.*", false, kDosOk, {"A.MSG", "BLT-1", "BLT-2.TXT", "README", "b.msg"}},
      {"C:\\FIND\\*.*", true, kDosOk, {"A.MSG", "BLT-1", "BLT-2.TXT", "README", "b.msg", "sub"}},
      {"c:/find/*.MSG", false, kDosOk, {"A.MSG", "b.msg"}},
      {"C:\\FIND\\BLT-*.*", false, kDosOk, {"BLT-1", "BLT-2.TXT"}},
      {"C:\\FIND\\NONE*.X", false, kDosNoMoreFiles, {}},
      {"C:\\NODIR\\*.*", false, kDosPathNotFound, {}},
  };
  for (const Case& c : cases) {
    // Starts with one stale entry. The last two rows expect an empty list, so the call has to
    // clear it even when it fails.
    std::vector<DosFindEntry> found(1);
    EXPECT_EQ(c.code, DosFindFiles(c.pattern, c.dirs, &found)) << c.pattern;
    std::vector<std::string> got;
    for (const DosFindEntry& e : found) got.push_back(e.name);
    EXPECT_EQ(c.names, got) << c.pattern;
  }

  std::vector<DosFindEntry> found;
  ASSERT_DOS_OK(DosFindFiles("C:\\FIND\\README", false, &found));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(5, found[0].size);
  EXPECT_FALSE(found[0].is_dir);
  std::time_t t = static_cast<std::time_t>(found[0].mtime);
  // Copied because localtime returns a pointer to storage that later calls reuse.
  std::tm local = *std::localtime(&t);
  // The date packs years since 1980 from bit 9, the month in bits 5 to 8 and the day below.
  // tm_year counts from 1900, hence 80 less, and tm_mon starts at 0, hence 1 more. For 15 March
  // 2024 that is (44 << 9) | (3 << 5) | 15 = 22639.
  EXPECT_EQ(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday, found[0].dos_date);
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits, so odd
  // seconds are lost. For 13:45:30 that is (13 << 11) | (45 << 5) | 15 = 28079. Local time is
  // used, as in the date.
  EXPECT_EQ((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2), found[0].dos_time);
}

// Other nodes write message files while the door runs: a name cached as
// absent must be seen once another process creates it, and a deleted one
// must be gone.
TEST_F(DosFilesTest, SeesChangesMadeByOtherProcesses) {
  // Each round takes a number not used before, so its first lookup is of a new name. Many rounds
  // in quick succession put directory changes close together, where a check by coarse time stamps
  // alone would be likely to miss one.
  for (int n = 100; n < 140; ++n) {
    std::string dos = "C:\\MSG\\LOCAL\\" + std::to_string(n) + ".MSG";
    std::string host = Root() + "Msg/Local/" + std::to_string(n) + ".msg";
    DosHandle h;
    ASSERT_EQ(kDosFileNotFound, DosOpen(dos, DosAccess::kRead, &h)) << dos;
    // Written as .msg while the open asks for .MSG, so the exact name doesn't help and the layer
    // has to find the new file without case.
    WriteHostFile(host, "x");
    ASSERT_DOS_OK(DosOpen(dos, DosAccess::kRead, &h)) << dos;
    EXPECT_DOS_OK(DosClose(h));
    std::filesystem::remove(host);
    ASSERT_EQ(kDosFileNotFound, DosOpen(dos, DosAccess::kRead, &h)) << dos;
  }
}

// A name or directory found once under another case is used again without
// a new lookup; when another process renames it, the next open still finds
// it (or reports it gone).
TEST_F(DosFilesTest, FollowsRenamesMadeByOtherProcesses) {
  struct Step {
    const char* from;  // host rename below the temp directory, "" for none
    const char* to;
    uint16_t code;     // of opening C:\MSG\LOCAL\7.MSG afterwards
  };
  // The steps build on one another: each rename starts from the names that the earlier ones left.
  // After the fourth the file is mSG/lOCAL/7.Msg. The fifth takes away only the file name, giving
  // file not found, and the sixth takes the directory, giving path not found.
  const Step steps[] = {
      {"", "", kDosOk},
      {"Msg/Local/7.msg", "Msg/Local/7.Msg", kDosOk},
      {"Msg/Local", "Msg/lOCAL", kDosOk},
      {"Msg", "mSG", kDosOk},
      {"mSG/lOCAL/7.Msg", "mSG/lOCAL/8.msg", kDosFileNotFound},
      {"mSG/lOCAL", "mSG/Gone", kDosPathNotFound},
  };
  for (const Step& s : steps) {
    if (*s.from != '\0') std::filesystem::rename(Root() + s.from, Root() + s.to);
    DosHandle h;
    std::string data;
    // Each state is read twice, by whole-file read and by open, with different spellings, so both
    // ways in must notice the rename.
    EXPECT_EQ(s.code, DosReadWholeFile("C:\\MSG\\LOCAL\\7.MSG", &data)) << "after " << s.to;
    if (s.code == kDosOk) {
      EXPECT_EQ("seven", data) << "after " << s.to;
    }
    EXPECT_EQ(s.code, DosOpen("c:\\msg\\local\\7.msg", DosAccess::kRead, &h)) << "after " << s.to;
    if (s.code == kDosOk) {
      EXPECT_DOS_OK(DosClose(h));
    }
  }
}

// Names that differ only in case: the exact spelling wins, and deleting one
// leaves the other reachable.
TEST_F(DosFilesTest, ExactSpellingWinsAmongCaseTwins) {
  // Needs a host file system that tells case apart; otherwise the second write would replace the
  // first. The contents differ so that a read shows which twin was opened.
  WriteHostFile(Root() + "Dup/x.msg", "lower");
  WriteHostFile(Root() + "Dup/X.MSG", "upper");
  struct Case {
    const char* dos;
    const char* content;
  };
  const Case cases[] = {
      {"C:\\DUP\\x.msg", "lower"},
      {"C:\\DUP\\X.MSG", "upper"},
      {"c:\\dup\\X.MSG", "upper"},
  };
  for (const Case& c : cases) {
    std::string data;
    EXPECT_DOS_OK(DosReadWholeFile(c.dos, &data)) << c.dos;
    EXPECT_EQ(c.content, data) << c.dos;
  }
  std::string data;
  // "x.MSG" matches neither twin exactly, so either is acceptable and the content is not compared.
  ASSERT_DOS_OK(DosReadWholeFile("C:\\DUP\\x.MSG", &data));  // one of the two
  ASSERT_DOS_OK(DosDelete("C:\\DUP\\X.MSG"));
  EXPECT_FALSE(HostFileExists(Root() + "Dup/X.MSG"));
  // With X.MSG deleted the mixed spelling has one candidate left, x.msg. A remembered link from
  // this name to the deleted twin would make the read fail.
  ASSERT_DOS_OK(DosReadWholeFile("C:\\DUP\\X.Msg", &data));
  EXPECT_EQ("lower", data);
}

// Numbered message names are kept apart from the other names of a listing
// (compactly); they follow the same rules: the exact spelling first, any
// case otherwise, and names gone or come since are seen.
TEST_F(DosFilesTest, NumberedNamesFollowTheSameRules) {
  // Each file holds its own name, so the data read tells which spelling was opened.
  for (const char* name : {"5.msg", "5.MSG", "6.Msg", "07.msg", "70000.msg", "65535.msg"}) {
    WriteHostFile(Root() + "Num/" + name, name);
  }
  struct Case {
    const char* dos;
    const char* content;  // "" for not found
  };
  // The name counts and not its value: 07.msg is not found as 7.MSG. 65535 is the largest number
  // that fits 16 bits and 70000 is past it; cut to 16 bits it would become 70000 - 65536 = 4464
  // and be lost or confused with another message.
  const Case cases[] = {
      {"C:\\NUM\\5.msg", "5.msg"},         {"C:\\NUM\\5.MSG", "5.MSG"},
      {"C:\\NUM\\6.MSG", "6.Msg"},         {"C:\\NUM\\6.msg", "6.Msg"},
      {"C:\\NUM\\07.MSG", "07.msg"},       {"C:\\NUM\\7.MSG", ""},
      {"C:\\NUM\\70000.MSG", "70000.msg"}, {"C:\\NUM\\65535.MSG", "65535.msg"},
      {"C:\\NUM\\8.MSG", ""},
  };
  for (const Case& c : cases) {
    std::string data;
    uint16_t code = DosReadWholeFile(c.dos, &data);
    if (*c.content == '\0') {
      EXPECT_EQ(kDosFileNotFound, code) << c.dos;
    } else {
      EXPECT_DOS_OK(code) << c.dos;
      EXPECT_EQ(c.content, data) << c.dos;
    }
  }
  // Changed after the lookups above, so that a listing already held is out of date when the next
  // reads come.
  std::filesystem::remove(Root() + "Num/5.msg");
  WriteHostFile(Root() + "Num/9.msg", "9.msg");
  std::string data;
  ASSERT_DOS_OK(DosReadWholeFile("C:\\NUM\\5.msg", &data));
  EXPECT_EQ("5.MSG", data) << "the twin left";
  ASSERT_DOS_OK(DosReadWholeFile("C:\\NUM\\9.MSG", &data));
  EXPECT_EQ("9.msg", data) << "a name come since";
  ASSERT_DOS_OK(DosDelete("C:\\NUM\\5.MSG"));
  // Both twins are now gone, one through the host and one through the layer, and neither spelling
  // may still be found.
  EXPECT_EQ(kDosFileNotFound, DosReadWholeFile("C:\\NUM\\5.msg", &data));
}

// A directory mapped once, its files opened by name through its listing:
// the same answers as DosOpen on the whole path, changes of the directory
// seen, and a directory spelled as written winning at the next mapping.
TEST_F(DosFilesTest, FilesOpenedByNameInAMappedDirectory) {
  for (const char* name : {"1.msg", "2.MSG", "3.Msg", "4.msg", "4.MSG", "LREAD.DAT"}) {
    WriteHostFile(Root() + "bbs/msg/area1/" + name, name);
  }
  // A directory with a name like a message's, to show that it isn't opened as one.
  std::filesystem::create_directory(Root() + "bbs/msg/area1/5.msg");
  DosDir dir;
  ASSERT_EQ(kDosPathNotFound, DosDirOpen("C:\\BBS\\MSG\\NONE\\", &dir));
  ASSERT_DOS_OK(DosDirOpen("C:\\BBS\\MSG\\AREA1\\", &dir));
  // The mapping holds the spelling on disk, not the one asked for, and keeps the closing
  // separator.
  EXPECT_EQ(Root() + "bbs/msg/area1/", dir.host);
  // Takes dir by reference, so that after the directory is closed or mapped again below the same
  // helper uses its new state. The data is cleared first, so a failed open leaves it empty for the
  // comparison.
  auto read = [&dir](const std::string& name, std::string* data) {
    data->clear();
    DosHandle h;
    uint16_t code = DosOpenInDir(dir, name, DosAccess::kRead, &h);
    if (code != kDosOk) return code;
    code = DosReadRest(h, data);
    DosClose(h);
    return code;
  };
  struct Case {
    const char* name;
    uint16_t code;
    const char* content;
    const char* why;
  };
  // Since both 4.msg and 4.MSG exist, each request must get its own spelling. "..\AREA1\1.MSG"
  // would lead back to a file that exists, but a name here may be one component only, so it is
  // refused as not found. NUL opens although no such file exists, and reads as empty.
  const Case cases[] = {
      {"1.MSG", kDosOk, "1.msg", "another case on disk"},
      {"2.MSG", kDosOk, "2.MSG", "as on disk"},
      {"3.MSG", kDosOk, "3.Msg", "mixed case on disk"},
      {"4.MSG", kDosOk, "4.MSG", "the exact twin wins"},
      {"4.msg", kDosOk, "4.msg", "the exact twin wins"},
      {"lread.dat", kDosOk, "LREAD.DAT", "a name of the table"},
      {"6.MSG", kDosFileNotFound, "", "missing"},
      {"5.MSG", kDosAccessDenied, "", "a directory is read as no file"},
      {"..\\AREA1\\1.MSG", kDosFileNotFound, "", "one component only"},
      {"NUL", kDosOk, "", "the null device"},
  };
  for (int round = 0; round < 2; ++round) {  // the second time from the listing
    for (const Case& c : cases) {
      std::string data;
      EXPECT_EQ(c.code, read(c.name, &data)) << c.name << " (" << c.why << ")";
      EXPECT_EQ(c.content, data) << c.name << " (" << c.why << ")";
    }
  }
  // Another process's changes: a file come since and one gone.
  WriteHostFile(Root() + "bbs/msg/area1/6.msg", "6.msg");
  std::filesystem::remove(Root() + "bbs/msg/area1/1.msg");
  std::string data;
  EXPECT_DOS_OK(read("6.MSG", &data));
  EXPECT_EQ("6.msg", data);
  EXPECT_EQ(kDosFileNotFound, read("1.MSG", &data));
  // The directory spelled as written appears: the next mapping takes it.
  WriteHostFile(Root() + "BBS/MSG/AREA1/2.MSG", "exact");
  DosDirClose(&dir);
  // A closed mapping is refused, although the file itself still exists on disk.
  EXPECT_EQ(kDosInvalidHandle, read("3.MSG", &data));
  ASSERT_DOS_OK(DosDirOpen("C:\\BBS\\MSG\\AREA1\\", &dir));
  // Two directories now match without case, bbs/msg/area1 and BBS/MSG/AREA1, and the one spelled
  // as asked is taken. Its 2.MSG holds "exact", so the read below proves that files come from
  // there too.
  EXPECT_EQ(Root() + "BBS/MSG/AREA1/", dir.host);
  EXPECT_DOS_OK(read("2.MSG", &data));
  EXPECT_EQ("exact", data);
  DosDirClose(&dir);
}

// Names of the ordinary files of a directory, from a fresh listing or from
// the cached one that a lookup took just before: the same names, neither
// directories nor dangling links among them, files come since included.
TEST_F(DosFilesTest, FileNamesFromAListingTakenOrHeld) {
  for (const char* name : {"1.msg", "2.MSG", "07.msg", "LREAD.DAT", "note.txt"}) {
    WriteHostFile(Root() + "names/" + name, name);
  }
  std::filesystem::create_directory(Root() + "names/9.MSG");
  std::filesystem::create_symlink(Root() + "names/1.msg", Root() + "names/5.MSG");
  std::filesystem::create_symlink(Root() + "names/gone", Root() + "names/6.MSG");
  // The callback has no captures and gets the list through its context pointer. The names are
  // sorted here so that the comparison doesn't depend on the order in which they are handed out.
  auto names = [] {
    std::vector<std::string> got;
    EXPECT_DOS_OK(DosForEachFileName(
        "C:\\NAMES\\*.MSG",
        [](const DosFindEntry& e, void* c) {
          static_cast<std::vector<std::string>*>(c)->push_back(e.name);
        },
        &got));
    std::sort(got.begin(), got.end());
    return got;
  };
  // 5.MSG counts because its link leads to an ordinary file. 6.MSG leads nowhere and 9.MSG is a
  // directory, so both are left out although the pattern fits them.
  const std::vector<std::string> want = {"07.msg", "1.msg", "2.MSG", "5.MSG"};
  EXPECT_EQ(want, names()) << "listed";
  DosHandle h;
  ASSERT_DOS_OK(DosOpen("C:\\NAMES\\LREAD.DAT", DosAccess::kRead, &h));  // by the listing
  DosClose(h);
  EXPECT_EQ(want, names()) << "from the listing held";
  EXPECT_EQ(want, names()) << "again";
  WriteHostFile(Root() + "names/3.msg", "3");
  // Added with 3.msg, so a renewed listing has to tell the new file from the new directory and not
  // just take the names that appeared.
  std::filesystem::create_directory(Root() + "names/4.msg");
  const std::vector<std::string> later = {"07.msg", "1.msg", "2.MSG", "3.msg", "5.MSG"};
  EXPECT_EQ(later, names()) << "after another process's changes";
}

// A message made in a directory held and named there: whole under its
// name, never replacing a name of any case, another writer's name refused.
TEST_F(DosFilesTest, UnnamedFileNamedInADirectoryHeld) {
  WriteHostFile(Root() + "bbs/area/1.msg", "one");
  DosDir dir;
  ASSERT_DOS_OK(DosDirOpen("C:\\BBS\\AREA\\", &dir));
  // Writes the whole content before the file gets a name, so no one can open it half written. It
  // returns the code of the naming step, or the unsupported code from the create so that the
  // caller can skip the test. The handle is closed whether or not the naming worked.
  auto store = [&dir](const char* name, const std::string& data) {
    DosHandle h;
    uint16_t code = DosCreateUnnamedIn(dir, &h);
    if (code == kDosInvalidFunction) return code;  // no such files here
    EXPECT_DOS_OK(code);
    std::size_t n = 0;
    EXPECT_DOS_OK(DosWrite(h, data.data(), data.size(), &n));
    code = DosLinkUnnamedIn(dir, h, name);
    DosClose(h);
    return code;
  };
  uint16_t first = store("2.MSG", "two");
  if (first == kDosInvalidFunction) GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_DOS_OK(first);
  EXPECT_EQ("two", ReadHostFile(Root() + "bbs/area/2.MSG"));
  // Only 1.msg exists, so the exact name 1.MSG is free on the host. The refusal has to come from
  // comparing without case.
  EXPECT_EQ(kDosFileExists, store("1.MSG", "x")) << "another case on disk";
  EXPECT_EQ(kDosFileExists, store("2.MSG", "x")) << "its own name just made";
  // Made through the host just before the call, so a listing held from earlier doesn't know the
  // name yet.
  WriteHostFile(Root() + "bbs/area/3.MSG", "other writer");
  EXPECT_EQ(kDosFileExists, store("3.MSG", "x")) << "another writer's, this instant";
  EXPECT_EQ(kDosAccessDenied, store("..\\4.MSG", "x"));
  EXPECT_EQ("one", ReadHostFile(Root() + "bbs/area/1.msg"));
  EXPECT_EQ("other writer", ReadHostFile(Root() + "bbs/area/3.MSG"));
  // Only 1.msg, 2.MSG and 3.MSG are there: the refused files have left nothing behind under a
  // temporary name.
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(Root() + "bbs/area"),
                             std::filesystem::directory_iterator()));
  DosDirClose(&dir);
}

// A file read first is written through a second handle of the same file,
// even after its name went to another file; a read-only one refuses.
TEST_F(DosFilesTest, ReopenReachesTheFileHeld) {
  WriteHostFile(Root() + "Work/A.MSG", "aaaa");
  DosHandle h, w;
  ASSERT_DOS_OK(DosOpen("C:\\WORK\\A.MSG", DosAccess::kRead, &h));
  std::filesystem::rename(Root() + "Work/A.MSG", Root() + "Work/B.MSG");
  WriteHostFile(Root() + "Work/A.MSG", "other");
  // The name A.MSG now belongs to another file. Opening by name would reach that one and turn
  // "other" into "bther"; through the handle the write goes to the file now called B.MSG.
  ASSERT_DOS_OK(DosReopen(h, DosAccess::kReadWrite, &w));
  std::size_t n = 0;
  ASSERT_DOS_OK(DosWrite(w, "b", 1, &n));
  EXPECT_DOS_OK(DosClose(w));
  // The new handle starts at the beginning of the file, so one byte turns "aaaa" into "baaa".
  EXPECT_EQ("baaa", ReadHostFile(Root() + "Work/B.MSG"));
  EXPECT_EQ("other", ReadHostFile(Root() + "Work/A.MSG"));
  EXPECT_EQ(kDosInvalidHandle, DosReopen(-1, DosAccess::kRead, &w));
  EXPECT_DOS_OK(DosClose(h));
}

TEST_F(DosFilesTest, ReadWriteSeekAndTruncate) {
  DosHandle h;
  ASSERT_DOS_OK(DosCreate("C:\\WORK\\DATA.BIN", &h));
  std::size_t n = 0;
  ASSERT_DOS_OK(DosWrite(h, "abcdef", 6, &n));
  EXPECT_EQ(6u, n);
  int64_t pos = -1;
  // From offset 2 of "abcdef" the read asks for 8 bytes and gets the 4 that are left. The next
  // read reports success with 0 bytes, which is how the end of the file shows.
  ASSERT_DOS_OK(DosSeek(h, 2, DosSeekFrom::kStart, &pos));
  EXPECT_EQ(2, pos);
  char buf[8] = {};
  ASSERT_DOS_OK(DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ("cdef", std::string(buf, n));
  ASSERT_DOS_OK(DosRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(0u, n);
  // One before the end of 6 bytes is offset 5.
  ASSERT_DOS_OK(DosSeek(h, -1, DosSeekFrom::kEnd, &pos));
  EXPECT_EQ(5, pos);
  // A position before the start of the file is refused with a code of its own and not clamped to
  // 0.
  EXPECT_EQ(kDosInvalidParameter, DosSeek(h, -10, DosSeekFrom::kStart, &pos));
  ASSERT_DOS_OK(DosTruncate(h, 3));
  int64_t size = -1;
  ASSERT_DOS_OK(DosFileSize(h, &size));
  EXPECT_EQ(3, size);
  EXPECT_DOS_OK(DosClose(h));
  EXPECT_EQ("abc", ReadHostFile(Root() + "Work/DATA.BIN"));

  // The spelling differs from the one created, and the write must land after "abc" without a seek.
  ASSERT_DOS_OK(DosOpenAppend("C:\\WORK\\data.bin", &h));
  ASSERT_DOS_OK(DosWrite(h, "Z", 1, &n));
  EXPECT_DOS_OK(DosClose(h));
  EXPECT_EQ("abcZ", ReadHostFile(Root() + "Work/DATA.BIN"));
}

TEST_F(DosFilesTest, BadHandlesAndLocks) {
  // Starts at 1, so the 0 checked after the failed read shows that the call set it.
  std::size_t n = 1;
  char c;
  int64_t v = 1;
  EXPECT_EQ(kDosInvalidHandle, DosRead(kNoHandle, &c, 1, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(kDosInvalidHandle, DosWrite(kNoHandle, "x", 1, &n));
  EXPECT_EQ(kDosInvalidHandle, DosSeek(kNoHandle, 0, DosSeekFrom::kStart, &v));
  EXPECT_EQ(kDosInvalidHandle, DosFileSize(kNoHandle, &v));
  EXPECT_EQ(kDosInvalidHandle, DosClose(kNoHandle));
  EXPECT_EQ(kDosInvalidHandle, DosLock(kNoHandle));

  DosHandle h;
  ASSERT_DOS_OK(DosOpen("C:\\MSG\\LOCAL\\7.MSG", DosAccess::kReadWrite, &h));
  EXPECT_DOS_OK(DosLock(h));
  EXPECT_DOS_OK(DosUnlock(h));
  // Locked again so that the file is closed with the lock still on it, which must succeed.
  EXPECT_DOS_OK(DosLock(h));
  EXPECT_DOS_OK(DosClose(h));
  ASSERT_DOS_OK(DosOpen("C:\\MSG\\LOCAL\\7.MSG", DosAccess::kRead, &h));
  // Taking the lock needs write access on the handle, so a read-only handle is refused even when
  // no one else holds a lock.
  EXPECT_EQ(kDosInvalidAccess, DosLock(h));
  EXPECT_DOS_OK(DosClose(h));
}

TEST_F(DosFilesTest, TryLockNeverWaits) {
  // Both handles belong to one process, where classic POSIX record locks would not conflict. The
  // lock therefore has to belong to the handle and not to the process.
  DosHandle held, other;
  ASSERT_DOS_OK(DosOpen("C:\\MSG\\LOCAL\\7.MSG", DosAccess::kReadWrite, &held));
  ASSERT_DOS_OK(DosOpen("C:\\MSG\\LOCAL\\7.MSG", DosAccess::kReadWrite, &other));
  ASSERT_DOS_OK(DosLock(held));
  EXPECT_EQ(kDosLockViolation, DosTryLock(other));
  // No unlock is called: the close must release the lock by itself, or the next try would still be
  // refused.
  DosClose(held);
  EXPECT_DOS_OK(DosTryLock(other));
  DosClose(other);
}

TEST_F(DosFilesTest, LinkNewNeverReplaces) {
  DosHandle h;
  // The handle stays open through the whole test, since DosLinkNew takes it together with the
  // temporary name and both must mean the same file.
  ASSERT_DOS_OK(DosCreateNew("C:\\MSG\\LOCAL\\TEMP.TMP", &h));
  std::size_t n = 0;
  ASSERT_DOS_OK(DosWrite(h, "new", 3, &n));
  // 7.msg exists in lower case: the same name to DOS.
  EXPECT_EQ(kDosFileExists, DosLinkNew(h, "C:\\MSG\\LOCAL\\TEMP.TMP", "C:\\MSG\\LOCAL\\7.MSG"));
  EXPECT_EQ("seven", ReadHostFile(Root() + "Msg/Local/7.msg"));
  EXPECT_EQ(kDosPathNotFound, DosLinkNew(h, "C:\\MSG\\LOCAL\\TEMP.TMP", "C:\\NOWHERE\\8.MSG"));
  // The link adds a second name and leaves the first in place, which is why TEMP.TMP can still be
  // deleted below.
  ASSERT_DOS_OK(DosLinkNew(h, "C:\\MSG\\LOCAL\\TEMP.TMP", "C:\\MSG\\LOCAL\\8.MSG"));
  EXPECT_EQ("new", ReadHostFile(Root() + "Msg/Local/8.MSG"));

  // The temporary name given to another file meanwhile: not linked.
  ASSERT_DOS_OK(DosDelete("C:\\MSG\\LOCAL\\TEMP.TMP"));
  WriteHostFile(Root() + "Msg/Local/TEMP.TMP", "someone else's");
  // The name exists but leads to another file than the handle. Linking it by name alone would
  // publish someone else's content as 9.MSG.
  EXPECT_EQ(kDosFileNotFound, DosLinkNew(h, "C:\\MSG\\LOCAL\\TEMP.TMP", "C:\\MSG\\LOCAL\\9.MSG"));
  EXPECT_FALSE(HostFileExists(Root() + "Msg/Local/9.MSG"));
  ASSERT_DOS_OK(DosDelete("C:\\MSG\\LOCAL\\TEMP.TMP"));
  EXPECT_EQ(kDosFileNotFound, DosLinkNew(h, "C:\\MSG\\LOCAL\\TEMP.TMP", "C:\\MSG\\LOCAL\\9.MSG"));
  DosClose(h);
}

// Reports half the bytes along with a failure, as a disk that fills up during a write does. For 4
// bytes it gives 2. Nothing reaches the file.
uint16_t HalfWrite(int, const void*, std::size_t n, std::size_t* written) {
  *written = n / 2;
  return kDosDiskFull;
}

TEST_F(DosFilesTest, WriteSeamStandsInForTheHost) {
  const DosWriteSeam half = {&HalfWrite};
  DosHandle h;
  ASSERT_DOS_OK(DosCreate("C:\\WORK\\FULL.DAT", &h));
  // From here DosWrite goes to HalfWrite. The checks before it is removed again are EXPECTs, which
  // don't leave the test early and so can't leave it installed for later tests.
  DosSetWriteSeam(&half);
  std::size_t n = 0;
  EXPECT_EQ(kDosDiskFull, DosWrite(h, "abcd", 4, &n));
  // The partial count must come through beside the error and not be reset to 0.
  EXPECT_EQ(2u, n);
  DosSetWriteSeam(nullptr);
  ASSERT_DOS_OK(DosWrite(h, "abcd", 4, &n));
  EXPECT_EQ(4u, n);
  EXPECT_DOS_OK(DosClose(h));
}

TEST_F(DosFilesTest, NulIsTheNullDevice) {
  DosHandle h;
  // The name is taken as the device even behind a directory, so no file of that name appears in
  // Work.
  ASSERT_DOS_OK(DosCreate("C:\\WORK\\NUL", &h));
  std::size_t n = 0;
  ASSERT_DOS_OK(DosWrite(h, "gone", 4, &n));
  EXPECT_EQ(4u, n);
  EXPECT_DOS_OK(DosClose(h));
  EXPECT_FALSE(HostFileExists(Root() + "Work/NUL"));
  std::string data = "x";
  // The extension doesn't matter either. The read succeeds and gives no data, and has to clear
  // what the string held.
  ASSERT_DOS_OK(DosReadWholeFile("nul.txt", &data));
  EXPECT_EQ("", data);
}

TEST_F(DosFilesTest, RenameMovesAndChangesCase) {
  // The source is found as 7.msg and the target is taken as written, 7.MSG. The only file that
  // already matches the target is the source itself, so this is a change of case and not a target
  // that exists.
  ASSERT_DOS_OK(DosRename("C:\\MSG\\LOCAL\\7.MSG", "C:\\MSG\\LOCAL\\7.MSG"));
  EXPECT_TRUE(HostFileExists(Root() + "Msg/Local/7.MSG"));
  EXPECT_FALSE(HostFileExists(Root() + "Msg/Local/7.msg"));
  ASSERT_DOS_OK(DosRename("C:\\MSG\\LOCAL\\7.msg", "C:\\WORK\\Seven.Txt"));
  EXPECT_EQ("seven", ReadHostFile(Root() + "Work/Seven.Txt"));
  // Both the old and the new name are asked for through the layer, so the cache has to drop one
  // and learn the other in the same step.
  EXPECT_FALSE(DosFileExists("C:\\MSG\\LOCAL\\7.MSG"));
  EXPECT_TRUE(DosFileExists("C:\\WORK\\SEVEN.TXT"));
  ASSERT_DOS_OK(DosDelete("C:\\WORK\\SEVEN.TXT"));
  EXPECT_FALSE(HostFileExists(Root() + "Work/Seven.Txt"));
}

TEST_F(DosFilesTest, StatAndReadWholeFile) {
  DosFindEntry e;
  ASSERT_DOS_OK(DosStat("C:\\MSG\\LOCAL\\7.MSG", &e));
  // The entry carries the spelling on disk and not the one asked for.
  EXPECT_EQ("7.msg", e.name);
  EXPECT_EQ(5, e.size);
  EXPECT_EQ(kDosFileNotFound, DosStat("C:\\MSG\\LOCAL\\8.MSG", &e));
  // The same entry was filled just above, so an empty name shows that a failed call clears it and
  // a caller can't take old data for new.
  EXPECT_EQ("", e.name);
  std::string data = "old";
  EXPECT_EQ(kDosFileNotFound, DosReadWholeFile("C:\\MSG\\NONE", &data));
  EXPECT_EQ("", data);
}

TEST(DosProcessTest, ProgramPathAndEnvironment) {
  // The path of the running test program has to be one the host can open, hence the check through
  // the host and not through the layer.
  EXPECT_TRUE(HostFileExists(DosProgramPath())) << DosProgramPath();
  ::setenv("TOLVARN_TEST_VALUE", "abc", 1);
  EXPECT_EQ("abc", DosGetEnv("TOLVARN_TEST_VALUE"));
  ::unsetenv("TOLVARN_TEST_VALUE");
  EXPECT_EQ("", DosGetEnv("TOLVARN_TEST_VALUE"));
}

}  // namespace
