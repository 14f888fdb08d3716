// Tests of the host-name directory operations that empty the work
// directory: what a caller's archive can build there is removed whole,
// and nothing it points at outside.

#include "platform/host_tree.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/dos_files.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// A tree as deep as an archive's longest path allows, removed while the
// process may hold only a few descriptors at once.
TEST(HostTreeTest, ADeepTreeGoesWithFewDescriptors) {
  ScopedTempDir tmp;
  const std::string work = tmp.path + "work/";
  // Each level adds two bytes, so 1500 levels make a path of about 3000 bytes plus the temporary
  // prefix, which still fits the host's 4096-byte path limit.
  std::string deep = work + "d";
  fs::create_directories(work);
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(0, ::mkdir(deep.c_str(), 0700)) << i;
    deep += "/d";
  }
  WriteHostFile(tmp.path + "outside", "kept");
  // The loop leaves deep naming an entry not yet made inside the innermost directory, so the link
  // lies at the very bottom of the tree.
  fs::create_symlink(tmp.path + "outside", deep);
  EXPECT_GE(HostTreeUse(work), 1500 * 4096);

  struct rlimit saved {};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // Only the soft limit is lowered; the untouched hard limit lets the process raise it again
  // afterwards.
  struct rlimit few = saved;
  few.rlim_cur = 32;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &few));
  uint16_t code = HostEmptyDirectory(work, {});
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ(kDosOk, code);
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ("kept", ReadHostFile(tmp.path + "outside"));
}

TEST(HostTreeTest, EntriesAreTakenByTheirNamesOnDisk) {
  ScopedTempDir tmp;
  const std::string work = tmp.path + "work/";
  WriteHostFile(tmp.path + "TOLVARN.DAT", "callers");
  WriteHostFile(work + "..\\TOLVARN.DAT", "junk");
  WriteHostFile(work + "ro/inner", "x");
  // Without the write bit an ordinary user cannot unlink inner, so the removal depends on EmptyAt
  // changing the mode first.
  fs::permissions(work + "ro", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink(tmp.path, work + "UP");
  std::vector<HostEntry> entries;
  ASSERT_EQ(kDosOk, HostListDirectory(work, &entries));
  ASSERT_EQ(3u, entries.size());
  // Names sort by byte value: "." (46), then "U" (85), then "r" (114).
  EXPECT_EQ("..\\TOLVARN.DAT", entries[0].name);
  EXPECT_EQ(HostKind::kFile, entries[0].kind);
  EXPECT_EQ(HostKind::kLink, entries[1].kind);
  EXPECT_EQ(HostKind::kDirectory, entries[2].kind);
  EXPECT_EQ(kDosInvalidParameter, HostRemoveEntry(work, ".."));
  EXPECT_EQ(kDosOk, HostEmptyDirectory(work, {"UP"}));
  EXPECT_EQ(HostKind::kLink, HostEntryKind(work, "UP"));
  EXPECT_EQ(kDosOk, HostRemoveEntry(work, "UP"));
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ("callers", ReadHostFile(tmp.path + "TOLVARN.DAT"));
}

TEST(HostTreeTest, CanonicalPaths) {
  ScopedTempDir tmp;
  fs::create_directories(tmp.path + "real/sub");
  fs::create_directory_symlink(tmp.path + "real", tmp.path + "link");
  const std::string real = HostCanonicalPath(tmp.path + "real");
  EXPECT_EQ(real, HostCanonicalPath(tmp.path + "link/"));
  EXPECT_EQ(real + "sub/", HostCanonicalPath(tmp.path + "link/./sub"));
  // realpath fails until the path is cut back to "link"; the tail "new/y/../x/" is then joined to
  // the resolved part, and Normalise drops "y" with its "..".
  EXPECT_EQ(real + "new/x/", HostCanonicalPath(tmp.path + "link/new/y/../x"));
  EXPECT_TRUE(HostPathWithin(real + "sub/", real));
  // The closing "/" decides this: "realm/" does not begin with "real/", though "realm" begins with
  // "real".
  EXPECT_FALSE(HostPathWithin(HostCanonicalPath(tmp.path + "realm"), real));
}

}  // namespace
