// Host directories taken by the names their entries have on disk, for the
// door's own work directory.  Nothing here goes through the DOS path
// mapping: a caller's file named "..\DOOR\TOLVARN.DAT" or "C:\OPUS\X" is
// just one odd name in the directory, and a symbolic link is an entry of its
// own, never followed.
//
// Paths given here are host paths ("/srv/bbs/WORK"); names are single
// components.  Results are DOS codes, as everywhere in the platform layer.
#ifndef TOLVARN_PLATFORM_HOST_TREE_H_
#define TOLVARN_PLATFORM_HOST_TREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class HostKind : uint8_t { kMissing, kFile, kDirectory, kLink, kOther };

struct HostEntry {
  std::string name;  // as on disk
  HostKind kind = HostKind::kMissing;
  int64_t size = 0;
};

// Every entry of dir except "." and "..", links and fifos included, sorted
// by name.  kDosPathNotFound when dir is missing.
[[nodiscard]] uint16_t HostListDirectory(std::string_view dir, std::vector<HostEntry>* entries);

// What name is in dir, without following a link.
HostKind HostEntryKind(std::string_view dir, std::string_view name);

// Removes one entry of dir whatever it is: a link (not its target), a fifo,
// a read-only file, or a directory with everything in it (read-only
// directories included; links inside are removed, never followed).
[[nodiscard]] uint16_t HostRemoveEntry(std::string_view dir, std::string_view name);

// Removes every entry of dir except those named in keep (exact names).
// The first failure is returned; the rest is still tried.
[[nodiscard]] uint16_t HostEmptyDirectory(std::string_view dir,
                                          const std::vector<std::string>& keep);

// Creates dir/name as a new regular file holding data; an existing entry of
// that name (a link among them) gives kDosFileExists.
[[nodiscard]] uint16_t HostCreateNewFile(std::string_view dir, std::string_view name,
                                         std::string_view data);

// Renames dir/from to dir/to, replacing nothing (kDosAccessDenied when to
// exists).
[[nodiscard]] uint16_t HostRenameEntry(std::string_view dir, std::string_view from,
                                       std::string_view to);

// Makes the directory; kDosAccessDenied when something of that name exists.
[[nodiscard]] uint16_t HostMakeDirectory(std::string_view path);

// The absolute path with every link and "." / ".." resolved, ending in "/"
// for a directory.  Components that do not exist yet are appended as
// written to the resolved part that does.
std::string HostCanonicalPath(std::string_view path);

// True when inner is outer or lies below it (both canonical, ending in "/").
bool HostPathWithin(std::string_view inner, std::string_view outer);

// Disk use of everything below dir, links not followed: each entry counts
// its size rounded up to 4 KB blocks, and at least one block, the way a
// disk fills (a flood of empty files fills it too).
int64_t HostTreeUse(std::string_view dir);

#endif  // TOLVARN_PLATFORM_HOST_TREE_H_
