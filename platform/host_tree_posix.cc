// Host directories by on-disk names: *at() calls on directory descriptors,
// links never followed (AT_SYMLINK_NOFOLLOW, O_NOFOLLOW).
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_files_test_helper.h"
#include "platform/host_tree.h"

namespace {

constexpr int64_t kBlock = 4096;
// Deeper than any path the host can name (4096 bytes, "a/" a level).
constexpr int kMaxDepth = 2100;

uint16_t FileError() { return DosCodeFromHostError(errno, false); }
uint16_t DirError() { return DosCodeFromHostError(errno, true); }

std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir.empty() ? "." : dir);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

HostKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return HostKind::kFile;
  if (S_ISDIR(st.st_mode)) return HostKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return HostKind::kLink;
  return HostKind::kOther;
}

int OpenDirAt(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open directory.  The stream is closed before the caller
// goes deeper, so a deep tree holds one descriptor per level only.
bool NamesIn(int dfd, std::vector<std::string>* names) {
  int copy = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dp = ::fdopendir(copy);
  if (dp == nullptr) {
    ::close(copy);
    return false;
  }
  while (struct dirent* e = ::readdir(dp)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
  }
  ::closedir(dp);
  return true;
}

uint16_t RemoveAt(int* at, const char* name);

// Empties the directory open as *dfd; it is made writable first, as a
// caller's archive may have made it read-only.
uint16_t EmptyAt(int* dfd) {
  (void)::fchmod(*dfd, S_IRWXU);
  std::vector<std::string> names;
  if (!NamesIn(*dfd, &names)) return DirError();
  uint16_t first = kDosOk;
  for (const std::string& n : names) {
    uint16_t code = RemoveAt(dfd, n.c_str());
    if (first == kDosOk) first = code;
    if (*dfd < 0) return first;
  }
  return first;
}

// Opens a directory below at, making it readable when it is not.
int OpenOwnDirAt(int at, const char* name) {
  int dfd = OpenDirAt(at, name);
  if (dfd < 0 && errno == EACCES) {
    (void)::fchmodat(at, name, S_IRWXU, 0);
    dfd = OpenDirAt(at, name);
  }
  return dfd;
}

// Removes name from the directory open as *at.  Going down a tree it holds
// one descriptor at a time: *at is closed and found again through "..", so
// a caller's tree thousands of levels deep cannot run the door out of
// descriptors.  Nothing else changes the tree meanwhile: the work
// directory's programs have ended.
uint16_t RemoveAt(int* at, const char* name) {
  struct stat st;
  if (::fstatat(*at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileError();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(*at, name, 0) != 0) return FileError();
    return kDosOk;
  }
  int dfd = OpenOwnDirAt(*at, name);
  if (dfd < 0) return DirError();
  ::close(*at);
  uint16_t code = EmptyAt(&dfd);
  *at = dfd < 0 ? -1 : ::openat(dfd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) ::close(dfd);
  if (*at < 0) return code != kDosOk ? code : DirError();
  if (::unlinkat(*at, name, AT_REMOVEDIR) != 0 && code == kDosOk) code = DirError();
  return code;
}

// Disk use below the directory open as *dfd, with the same one descriptor
// at a time.  The tree may grow while it is read (a running program).
int64_t UseAt(int* dfd, int depth) {
  std::vector<std::string> names;
  if (!NamesIn(*dfd, &names)) return 0;
  int64_t total = 0;
  for (const std::string& n : names) {
    struct stat st;
    if (::fstatat(*dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int64_t size = static_cast<int64_t>(st.st_size);
    total += std::max<int64_t>(kBlock, (size + kBlock - 1) / kBlock * kBlock);
    if (!S_ISDIR(st.st_mode) || depth > kMaxDepth) continue;
    int sub = OpenDirAt(*dfd, n.c_str());
    if (sub < 0) continue;
    ::close(*dfd);
    total += UseAt(&sub, depth + 1);
    *dfd = sub < 0 ? -1 : ::openat(sub, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub >= 0) ::close(sub);
    if (*dfd < 0) return total;
  }
  return total;
}

// Resolves "." and ".." of a path that no longer touches the disk.
std::string Normalise(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = "/";
  for (const std::string& p : parts) out += p + "/";
  return out;
}

}  // namespace

uint16_t HostListDirectory(std::string_view dir, std::vector<HostEntry>* entries) {
  entries->clear();
  std::string d(dir.empty() ? "." : dir);
  int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return DirError();
  std::vector<std::string> names;
  bool listed = NamesIn(dfd, &names);
  if (!listed) {
    uint16_t code = DirError();
    ::close(dfd);
    return code;
  }
  for (std::string& n : names) {
    struct stat st;
    HostEntry e;
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.kind = KindOf(st);
      e.size = static_cast<int64_t>(st.st_size);
    }
    e.name = std::move(n);
    entries->push_back(std::move(e));
  }
  ::close(dfd);
  std::sort(entries->begin(), entries->end(),
            [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return kDosOk;
}

HostKind HostEntryKind(std::string_view dir, std::string_view name) {
  struct stat st;
  if (::lstat(Join(dir, name).c_str(), &st) != 0) return HostKind::kMissing;
  return KindOf(st);
}

uint16_t HostRemoveEntry(std::string_view dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return kDosInvalidParameter;
  }
  std::string d(dir.empty() ? "." : dir);
  int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return DirError();
  uint16_t code = RemoveAt(&dfd, std::string(name).c_str());
  if (dfd >= 0) ::close(dfd);
  DosForgetCache();
  return code;
}

uint16_t HostEmptyDirectory(std::string_view dir, const std::vector<std::string>& keep) {
  std::vector<HostEntry> entries;
  uint16_t code = HostListDirectory(dir, &entries);
  if (code != kDosOk) return code;
  uint16_t first = kDosOk;
  for (const HostEntry& e : entries) {
    if (std::find(keep.begin(), keep.end(), e.name) != keep.end()) continue;
    uint16_t removed = HostRemoveEntry(dir, e.name);
    if (first == kDosOk) first = removed;
  }
  return first;
}

uint16_t HostCreateNewFile(std::string_view dir, std::string_view name, std::string_view data) {
  std::string path = Join(dir, name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return FileError();
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      uint16_t code = w < 0 ? FileError() : uint16_t{kDosDiskFull};
      ::close(fd);
      (void)::unlink(path.c_str());
      return code;
    }
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  DosForgetCache();
  return kDosOk;
}

uint16_t HostRenameEntry(std::string_view dir, std::string_view from, std::string_view to) {
  std::string a = Join(dir, from), b = Join(dir, to);
  int r = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st;
    if (::lstat(b.c_str(), &st) == 0) return kDosAccessDenied;
    r = ::rename(a.c_str(), b.c_str());
  }
  if (r != 0) return errno == EEXIST ? uint16_t{kDosAccessDenied} : FileError();
  DosForgetCache();
  return kDosOk;
}

uint16_t HostMakeDirectory(std::string_view path) {
  if (::mkdir(std::string(path).c_str(), S_IRWXU) != 0) return DirError();
  DosForgetCache();
  return kDosOk;
}

std::string HostCanonicalPath(std::string_view path) {
  std::string p(path);
  if (p.empty() || p[0] != '/') p = DosCurrentDir() + p;
  // The longest prefix that exists is resolved by the host; the rest is
  // appended as written.
  std::string head = p, tail;
  for (;;) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf) != nullptr) {
      std::string resolved(buf);
      if (resolved.back() != '/') resolved += '/';
      return Normalise(resolved + tail);
    }
    std::size_t cut = head.find_last_of('/');
    if (cut == std::string::npos || head.size() <= 1) return Normalise(p);
    tail = head.substr(cut + 1) + "/" + tail;
    head = cut == 0 ? "/" : head.substr(0, cut);
  }
}

bool HostPathWithin(std::string_view inner, std::string_view outer) {
  return !outer.empty() && inner.size() >= outer.size() &&
         inner.compare(0, outer.size(), outer) == 0;
}

int64_t HostTreeUse(std::string_view dir) {
  std::string d(dir.empty() ? "." : dir);
  int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  int64_t total = UseAt(&dfd, 0);
  if (dfd >= 0) ::close(dfd);
  return total;
}
