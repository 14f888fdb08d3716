// The DOS file services on POSIX: handles are host file descriptors, DOS
// result codes come from one table of host errors, and the DOS null device
// "NUL" is the host's /dev/null.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_files_test_helper.h"
#include "platform/dos_path_internal.h"
#include "platform/host_tree.h"

namespace {

// The no-follow zone: its path as given and as the host resolves it, and
// whether the current directory lies in it (kept up by DosChangeDir, so
// that a relative name costs nothing to test).
struct NoFollowZone {
  std::vector<std::string> prefixes;
  bool cwd_inside = false;
};
NoFollowZone zone;

bool InsideZone(std::string_view host) {
  for (const std::string& p : zone.prefixes) {
    if (HostPathWithin(host, p)) return true;
  }
  return false;
}

void NoteCurrentDir() {
  zone.cwd_inside = !zone.prefixes.empty() && InsideZone(DosCurrentDir());
}

// O_NOFOLLOW for a file whose directory (host form, "" = current) lies in
// the zone.
int ZoneFlags(const std::string& dir) {
  if (zone.prefixes.empty()) return 0;
  bool inside = dir.empty() || dir[0] != '/' ? zone.cwd_inside : InsideZone(dir);
  return inside ? O_NOFOLLOW : 0;
}

// One row per host error the layer can meet.  `file` is the code of the
// file services, `dir` that of the directory services, where DOS answers
// differently (a missing directory is "path not found"; an existing or
// non-empty one is "access denied").
struct HostErrorRow {
  int host_error;
  uint16_t file;
  uint16_t dir;
  const char* why;
};
#define ROW(e, file, dir, why) {e, file, dir, why}
const HostErrorRow kHostErrors[] = {
    ROW(ENOENT, kDosFileNotFound, kDosPathNotFound, "no such file or directory"),
    ROW(ENOTDIR, kDosPathNotFound, kDosPathNotFound, "a directory component is a file"),
    ROW(ENAMETOOLONG, kDosPathNotFound, kDosPathNotFound, "the host cannot name the path"),
    ROW(ELOOP, kDosAccessDenied, kDosPathNotFound, "a link refused (no-follow open) or a link loop"),
    ROW(EMFILE, kDosTooManyOpenFiles, kDosTooManyOpenFiles, "no free handle in this process"),
    ROW(ENFILE, kDosTooManyOpenFiles, kDosTooManyOpenFiles, "no free handle in the system"),
    ROW(EACCES, kDosAccessDenied, kDosAccessDenied, "no permission"),
    ROW(EPERM, kDosAccessDenied, kDosAccessDenied, "operation not permitted"),
    ROW(EROFS, kDosAccessDenied, kDosAccessDenied, "read-only file system"),
    ROW(EISDIR, kDosAccessDenied, kDosAccessDenied, "a directory used as a file"),
    ROW(ETXTBSY, kDosAccessDenied, kDosAccessDenied, "a running program written to"),
    ROW(EBUSY, kDosAccessDenied, kDosAccessDenied, "in use by the system (mount point)"),
    ROW(EEXIST, kDosFileExists, kDosAccessDenied, "exclusive create; making a directory that exists"),
    ROW(ENOTEMPTY, kDosAccessDenied, kDosAccessDenied, "removing a directory that holds files"),
    ROW(EBADF, kDosInvalidHandle, kDosInvalidHandle, "not an open handle"),
    ROW(ENOMEM, kDosNotEnoughMemory, kDosNotEnoughMemory, "out of memory"),
    ROW(ENOSPC, kDosDiskFull, kDosDiskFull, "no room left on the disk"),
    ROW(EDQUOT, kDosDiskFull, kDosDiskFull, "the user's disk quota is used up"),
    ROW(EFBIG, kDosDiskFull, kDosDiskFull, "the file reached the largest size allowed"),
    ROW(EXDEV, kDosNotSameDevice, kDosNotSameDevice, "rename across file systems"),
    ROW(ESPIPE, kDosSeekError, kDosSeekError, "seek on a handle that cannot seek"),
    ROW(EOVERFLOW, kDosSeekError, kDosSeekError, "position or size out of range"),
    ROW(EINVAL, kDosInvalidParameter, kDosInvalidParameter, "bad argument (negative seek...)"),
    ROW(EAGAIN, kDosLockViolation, kDosLockViolation, "a lock held elsewhere"),
    ROW(EDEADLK, kDosLockViolation, kDosLockViolation, "waiting for the lock would deadlock"),
    ROW(ENOLCK, kDosLockViolation, kDosLockViolation, "no lock record left"),
    ROW(EIO, kDosGeneralFailure, kDosGeneralFailure, "the device failed"),
};
#undef ROW

uint16_t FileError() { return DosCodeFromHostError(errno, false); }
uint16_t DirError() { return DosCodeFromHostError(errno, true); }

// The modes of what the door creates: the BBS's user and group, nobody
// else, and never more than the umask allows (the host applies it).
constexpr mode_t kFileMode = 0660;
constexpr mode_t kDirMode = 0770;

int OpenRetry(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, kFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// DOS finds its devices under any directory and with any extension.
bool IsNulDevice(std::string_view text) {
  std::size_t cut = text.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? text : text.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  return name.size() == 3 && (name[0] | 0x20) == 'n' && (name[1] | 0x20) == 'u' &&
         (name[2] | 0x20) == 'l';
}

// DOS never opens a directory as a file.  Opening one for writing fails by
// itself (EISDIR); only a read-only handle needs a look at what it is.
uint16_t Opened(int fd, int flags, DosHandle* h) {
  if (fd < 0) return FileError();
  struct stat st;
  if ((flags & O_ACCMODE) == O_RDONLY && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  *h = fd;
  return kDosOk;
}

uint16_t OpenHost(const std::string& path, int flags, DosHandle* h) {
  return Opened(OpenRetry(path, flags), flags, h);
}

// Opens an existing file.  The path as written is tried first: when its
// case is right, that one call is all (where a watched, current listing
// holds only another spelling, that one comes first instead).  Else a
// listing's other spelling is tried unchecked (opening it is the check),
// and only then is the path looked up against the directories.
uint16_t OpenExisting(std::string_view text, int flags, DosHandle* h) {
  *h = kNoHandle;
  if (IsNulDevice(text)) return OpenHost("/dev/null", flags & O_ACCMODE, h);
  static DosPath p;  // reused: a scan opens thousands of files
  uint16_t code = DosMapPathAs(text, DosMapMode::kAsWritten, &p);
  if (code != kDosOk) return code;
  if (p.name.empty()) return kDosFileNotFound;
  flags |= ZoneFlags(p.dir);
  std::string listed;
  if (DosWatchedSpelling(p, &listed)) {
    // A watched directory's names in another case than written: their
    // spelling first, not a miss per file.
    int fd = OpenRetry(listed, flags);
    if (fd >= 0 || errno != ENOENT) return Opened(fd, flags, h);
  }
  int fd = OpenRetry(p.Host(), flags);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return Opened(fd, flags, h);
  if (errno == ENOENT && DosListedPath(p, &listed)) {
    fd = OpenRetry(listed, flags);
    if (fd >= 0 || errno != ENOENT) return Opened(fd, flags, h);
  }
  code = DosMapPath(text, true, &p);
  if (code != kDosOk) return code;
  if (!p.dir_found) return kDosPathNotFound;
  if (!p.name_found) return kDosFileNotFound;
  // Found but not opened by its name as written: a dangling link, or a
  // file gone meanwhile, gives "not found" again.
  return OpenHost(p.Host(), flags, h);
}

// Creates or opens with O_CREAT: an existing file of any case is the file
// meant; a new one gets the name as written.
uint16_t OpenCreating(std::string_view text, int flags, bool must_be_new, DosHandle* h) {
  *h = kNoHandle;
  if (IsNulDevice(text)) return OpenHost("/dev/null", O_RDWR, h);
  DosPath p;
  uint16_t code = DosMapPath(text, true, &p);
  if (code != kDosOk) return code;
  if (!p.dir_found) return kDosPathNotFound;
  if (p.name.empty()) return kDosFileNotFound;
  if (must_be_new && p.name_found) return kDosFileExists;
  code = OpenHost(p.Host(), flags | ZoneFlags(p.dir), h);
  if (code == kDosOk && !p.name_found) DosCacheNoteAdded(p.dir, p.name);
  return code;
}

uint16_t HostWrite(int handle, const void* buf, std::size_t n, std::size_t* written) {
  const char* p = static_cast<const char*>(buf);
  std::size_t total = 0;
  while (total < n) {
    ssize_t w = ::write(handle, p + total, n - total);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      *written = total;
      return FileError();
    }
    if (w == 0) break;
    total += static_cast<std::size_t>(w);
  }
  *written = total;
  return total < n ? kDosDiskFull : kDosOk;
}

const DosWriteSeam kHostWriteSeam = {&HostWrite};
const DosWriteSeam* write_seam = &kHostWriteSeam;

// Open-file-description locks belong to the handle, not the process, so
// closing some other handle of the same file does not drop them.  Kernels
// without them get the classic record lock.
uint16_t SetLock(DosHandle h, short type, bool wait = true) {
  if (h < 0) return kDosInvalidHandle;
  int flags = ::fcntl(h, F_GETFL);
  if (flags < 0) return FileError();
  if (type == F_WRLCK && (flags & O_ACCMODE) == O_RDONLY) return kDosInvalidAccess;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  static bool classic = false;
  for (;;) {
    int cmd = wait ? (classic ? F_SETLKW : F_OFD_SETLKW) : (classic ? F_SETLK : F_OFD_SETLK);
    int r = ::fcntl(h, cmd, &fl);
    if (r == 0) return kDosOk;
    if (errno == EINTR) continue;
    if (!wait && (errno == EAGAIN || errno == EACCES)) return kDosLockViolation;
    if (errno == EINVAL && !classic) {
      classic = true;
      continue;
    }
    return FileError();
  }
}

void PackDosTime(int64_t mtime, DosFindEntry* e) {
  time_t t = static_cast<time_t>(mtime);
  struct tm tm = {};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    e->dos_date = (1 << 5) | 1;  // 1 Jan 1980, the earliest DOS date
    e->dos_time = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) {
    e->dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    e->dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  e->dos_date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  e->dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void FillEntry(const std::string& name, const struct stat& st, DosFindEntry* e) {
  e->name = name;
  e->size = static_cast<int64_t>(st.st_size);
  e->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  e->is_dir = S_ISDIR(st.st_mode);
  PackDosTime(e->mtime, e);
}

// Maps a path to an existing file or directory.
uint16_t MapExisting(std::string_view text, DosPath* p) {
  uint16_t code = DosMapPath(text, true, p);
  if (code != kDosOk) return code;
  if (!p->dir_found) return kDosPathNotFound;
  if (!p->name.empty() && !p->name_found) return kDosFileNotFound;
  return kDosOk;
}

bool Matches(std::string_view pat, std::string_view name) {
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || (pat[p] != '*' && up(pat[p]) == up(name[n])))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

uint16_t DosCodeFromHostError(int host_error, bool dir_op) {
  for (const HostErrorRow& row : kHostErrors) {
    if (row.host_error == host_error) return dir_op ? row.dir : row.file;
  }
  // EWOULDBLOCK may be its own number on some hosts.
  if (host_error == EWOULDBLOCK) return kDosLockViolation;
  return kDosGeneralFailure;
}

void DosSetWriteSeam(const DosWriteSeam* seam) { write_seam = seam ? seam : &kHostWriteSeam; }

namespace {
const DosStepSeam* step_seam = nullptr;

// Passes a call's result through, after telling the step seam of a change.
uint16_t Step(const char* call, uint16_t code) {
  if (code == kDosOk && step_seam != nullptr && step_seam->after != nullptr) step_seam->after(call);
  return code;
}
}  // namespace

void DosSetStepSeam(const DosStepSeam* seam) { step_seam = seam; }

uint16_t DosOpen(std::string_view path, DosAccess access, DosHandle* h) {
  int flags = access == DosAccess::kRead ? O_RDONLY : access == DosAccess::kWrite ? O_WRONLY : O_RDWR;
  return OpenExisting(path, flags, h);
}

namespace {
// A name that stays inside its directory: no separator, no NUL, not a
// "." or "..".
bool OneComponent(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name != "." && name != "..";
}
}  // namespace

uint16_t DosDirOpen(std::string_view dos_dir, DosDir* dir) {
  *dir = DosDir{};
  DosPath p;
  uint16_t code = MapExisting(dos_dir, &p);
  if (code != kDosOk) return kDosPathNotFound;
  dir->host = p.name.empty() ? p.dir : p.Host() + "/";
  // Opened relative to the directory, a name costs the kernel one step of
  // path walk instead of every component of the host path.
  int fd = OpenRetry(dir->host.empty() ? "." : dir->host, O_PATH | O_DIRECTORY);
  if (fd < 0) {
    dir->host.clear();
    return kDosPathNotFound;
  }
  dir->handle = fd;
  dir->no_follow = ZoneFlags(dir->host) != 0;
  return kDosOk;
}

void DosDirClose(DosDir* dir) {
  if (dir->handle >= 0) ::close(dir->handle);
  *dir = DosDir{};
}

uint16_t DosOpenInDir(const DosDir& dir, std::string_view name, DosAccess access,
                      DosHandle* h) {
  *h = kNoHandle;
  int flags = access == DosAccess::kRead ? O_RDONLY : access == DosAccess::kWrite ? O_WRONLY : O_RDWR;
  if (IsNulDevice(name)) return OpenHost("/dev/null", flags, h);
  if (!OneComponent(name)) return kDosFileNotFound;
  if (dir.no_follow) flags |= O_NOFOLLOW;
  if (dir.handle < 0) return kDosInvalidHandle;
  static std::string on_disk;  // reused: a scan opens thousands of files
  // The listing's spelling when one is held, else the name as written; a
  // miss then asks a current listing (taken if need be) once more.
  for (bool current : {false, true}) {
    switch (DosListedSpelling(dir.host, name, current, &on_disk)) {
      case DosListed::kAbsent: return kDosFileNotFound;
      case DosListed::kNoDir: return kDosPathNotFound;
      case DosListed::kNoListing: on_disk.assign(name); break;
      case DosListed::kSpelling: break;
    }
    int fd;
    do {
      fd = ::openat(dir.handle, on_disk.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *h = fd;
      return kDosOk;
    }
    if (errno != ENOENT) return FileError();
  }
  return kDosFileNotFound;
}

uint16_t DosReopen(DosHandle h, DosAccess access, DosHandle* again) {
  *again = kNoHandle;
  if (h < 0) return kDosInvalidHandle;
  int flags = access == DosAccess::kRead ? O_RDONLY : access == DosAccess::kWrite ? O_WRONLY : O_RDWR;
  // The descriptor's /proc link reaches the file it holds, whatever has
  // become of its name meanwhile, and checks the access asked for.
  char own[40];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", h);
  int fd = OpenRetry(own, flags);
  if (fd < 0 && errno == ENOENT) return kDosInvalidFunction;
  if (fd < 0) return FileError();
  *again = fd;
  return kDosOk;
}

uint16_t DosCreate(std::string_view path, DosHandle* h) {
  return Step("DosCreate", OpenCreating(path, O_RDWR | O_CREAT | O_TRUNC, false, h));
}

uint16_t DosCreateNew(std::string_view path, DosHandle* h) {
  return Step("DosCreateNew", OpenCreating(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true, h));
}

uint16_t DosOpenNoFollow(std::string_view path, DosHandle* h) {
  return OpenExisting(path, O_RDONLY | O_NOFOLLOW, h);
}

uint16_t DosOpenAppend(std::string_view path, DosHandle* h) {
  return OpenCreating(path, O_RDWR | O_CREAT | O_APPEND, false, h);
}

// One host read, as DOS does: what came is returned.  A file gives all
// that was asked for unless its end is reached.
uint16_t DosRead(DosHandle h, void* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (h < 0) return kDosInvalidHandle;
  ssize_t r;
  do {
    r = ::read(h, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return FileError();
  *got = static_cast<std::size_t>(r);
  return kDosOk;
}

uint16_t DosWrite(DosHandle h, const void* buf, std::size_t n, std::size_t* written) {
  *written = 0;
  if (h < 0) return kDosInvalidHandle;
  if (n == 0) return kDosOk;
  auto write = write_seam->write ? write_seam->write : &HostWrite;
  return Step("DosWrite", write(h, buf, n, written));
}

uint16_t DosWriteAt(DosHandle h, int64_t offset, const void* buf, std::size_t n,
                    std::size_t* written) {
  *written = 0;
  if (h < 0) return kDosInvalidHandle;
  if (offset < 0) return kDosInvalidParameter;
  const char* p = static_cast<const char*>(buf);
  while (*written < n) {
    ssize_t w = ::pwrite(h, p + *written, n - *written, static_cast<off_t>(offset) +
                                                           static_cast<off_t>(*written));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return FileError();
    if (w == 0) return kDosDiskFull;
    *written += static_cast<std::size_t>(w);
  }
  return Step("DosWriteAt", kDosOk);
}

uint16_t DosSeek(DosHandle h, int64_t offset, DosSeekFrom from, int64_t* pos) {
  *pos = 0;
  if (h < 0) return kDosInvalidHandle;
  int whence = from == DosSeekFrom::kStart ? SEEK_SET : from == DosSeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(h, static_cast<off_t>(offset), whence);
  if (r < 0) return FileError();
  *pos = static_cast<int64_t>(r);
  return kDosOk;
}

uint16_t DosFileSize(DosHandle h, int64_t* size) {
  *size = 0;
  if (h < 0) return kDosInvalidHandle;
  struct stat st;
  if (::fstat(h, &st) != 0) return FileError();
  *size = static_cast<int64_t>(st.st_size);
  return kDosOk;
}

uint16_t DosTruncate(DosHandle h, int64_t length) {
  if (h < 0) return kDosInvalidHandle;
  if (length < 0) return kDosInvalidParameter;
  int r;
  do {
    r = ::ftruncate(h, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return FileError();
  return Step("DosTruncate", kDosOk);
}

uint16_t DosClose(DosHandle h) {
  if (h < 0) return kDosInvalidHandle;
  // Linux frees the handle even when close is interrupted: never retry.
  if (::close(h) != 0 && errno != EINTR) return FileError();
  return kDosOk;
}

uint16_t DosLock(DosHandle h) { return SetLock(h, F_WRLCK); }
uint16_t DosTryLock(DosHandle h) { return SetLock(h, F_WRLCK, false); }
uint16_t DosUnlock(DosHandle h) { return SetLock(h, F_UNLCK); }

uint16_t DosDelete(std::string_view path) {
  DosPath p;
  uint16_t code = MapExisting(path, &p);
  if (code != kDosOk) return code;
  if (p.name.empty()) return kDosAccessDenied;
  if (::unlink(p.Host().c_str()) != 0) return FileError();
  DosCacheNoteRemoved(p.dir, p.name);
  return Step("DosDelete", kDosOk);
}

uint16_t DosRename(std::string_view from, std::string_view to) {
  DosPath src, dst;
  uint16_t code = MapExisting(from, &src);
  if (code != kDosOk) return code;
  if (src.name.empty()) return kDosAccessDenied;
  code = DosMapPath(to, true, &dst);
  if (code != kDosOk) return code;
  if (!dst.dir_found) return kDosPathNotFound;
  if (dst.written.empty()) return kDosAccessDenied;
  std::string target = dst.dir + dst.written;
  if (dst.name_found) {
    if (src.Host() == target) return kDosOk;
    // DOS never replaces a file by renaming; only a change of case of the
    // same name goes through.
    if (dst.Host() != src.Host()) return kDosAccessDenied;
  }
  int r = ::renameat2(AT_FDCWD, src.Host().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without no-replace renames: the check above stands.
    r = ::rename(src.Host().c_str(), target.c_str());
  }
  if (r != 0) return FileError();
  DosCacheNoteRemoved(src.dir, src.name);
  DosCacheNoteAdded(dst.dir, dst.written);
  return Step("DosRename", kDosOk);
}

namespace {
// Links the unnamed file h holds as name in dir_fd (relative names) or at
// the path name; never replaces.  0, or -1 with errno set.  linkat never
// replaces, so two writers racing for one name cannot both get it.  The
// descriptor itself is linked where the kernel lets its opener do so (no
// walk through /proc per message); older kernels want a privilege for that
// and refuse with ENOENT, and the descriptor's /proc path, which needs
// none, is used from then on.
int LinkDescriptor(DosHandle h, int dir_fd, const char* name) {
  static bool link_by_proc = false;
  int r = -1;
  if (!link_by_proc) r = ::linkat(h, "", dir_fd, name, AT_EMPTY_PATH);
  if (link_by_proc || (r != 0 && errno == ENOENT)) {
    char own[40];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", h);
    r = ::linkat(AT_FDCWD, own, dir_fd, name, AT_SYMLINK_FOLLOW);
    if (r == 0) link_by_proc = true;
  }
  return r;
}

uint16_t LinkError() {
  if (errno == EEXIST) return kDosFileExists;
  if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
    return kDosInvalidFunction;
  }
  return FileError();
}
}  // namespace

uint16_t DosCreateUnnamed(std::string_view directory, DosHandle* h) {
  *h = kNoHandle;
  auto unsupported = [] { return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL; };
  // The directory as written first: when its case is right, no lookup.
  DosPath p;
  uint16_t code = DosMapPathAs(directory, DosMapMode::kAsWritten, &p);
  if (code != kDosOk) return code;
  std::string dir = p.name.empty() ? p.dir : p.Host() + "/";
  int fd = OpenRetry(dir.empty() ? "." : dir, O_TMPFILE | O_RDWR);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    code = MapExisting(directory, &p);
    if (code != kDosOk) return kDosPathNotFound;
    dir = p.name.empty() ? p.dir : p.Host() + "/";
    fd = OpenRetry(dir.empty() ? "." : dir, O_TMPFILE | O_RDWR);
  }
  if (fd < 0) return unsupported() ? static_cast<uint16_t>(kDosInvalidFunction) : DirError();
  *h = fd;
  return kDosOk;
}

uint16_t DosLinkUnnamed(DosHandle h, std::string_view to) {
  if (h < 0) return kDosInvalidHandle;
  DosPath dst;
  uint16_t code = DosMapPath(to, true, &dst);
  if (code != kDosOk) return code;
  if (!dst.dir_found) return kDosPathNotFound;
  if (dst.written.empty()) return kDosAccessDenied;
  if (dst.name_found) return kDosFileExists;  // also in another case
  const std::string target = dst.dir + dst.written;
  // linkat never replaces, so two writers racing for one name cannot both
  // get it.  The descriptor itself is linked where the kernel lets its
  // opener do so (no walk through /proc per message); older kernels want a
  // privilege for that and refuse with ENOENT, and the descriptor's /proc
  // path, which needs none, is used from then on.
  if (LinkDescriptor(h, AT_FDCWD, target.c_str()) == 0) {
    DosCacheNoteAdded(dst.dir, dst.written);
    return Step("DosLinkUnnamed", kDosOk);
  }
  return LinkError();
}

uint16_t DosCreateUnnamedIn(const DosDir& dir, DosHandle* h) {
  *h = kNoHandle;
  if (dir.handle < 0) return kDosInvalidHandle;
  int fd;
  do {
    fd = ::openat(dir.handle, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL
               ? static_cast<uint16_t>(kDosInvalidFunction)
               : DirError();
  }
  *h = fd;
  return kDosOk;
}

uint16_t DosLinkUnnamedIn(const DosDir& dir, DosHandle h, std::string_view name) {
  if (h < 0 || dir.handle < 0) return kDosInvalidHandle;
  if (!OneComponent(name)) return kDosAccessDenied;
  switch (DosNameInListing(dir.host, name)) {
    case DosLookup::kFound: return kDosFileExists;  // also in another case
    case DosLookup::kNoDir: return kDosPathNotFound;
    case DosLookup::kAbsent: break;
  }
  static std::string target;  // reused: an import links thousands
  target.assign(name);
  if (LinkDescriptor(h, dir.handle, target.c_str()) == 0) {
    DosCacheNoteAdded(dir.host, target);
    return Step("DosLinkUnnamed", kDosOk);
  }
  return LinkError();
}

uint16_t DosLinkNew(DosHandle h, std::string_view from, std::string_view to) {
  DosPath src, dst;
  uint16_t code = MapExisting(from, &src);
  if (code != kDosOk) return code;
  if (src.name.empty()) return kDosAccessDenied;
  // The name must still be the file the caller wrote: another process may
  // have removed it and made a new file under it meanwhile.
  struct stat held, named;
  if (h < 0 || ::fstat(h, &held) != 0) return kDosInvalidHandle;
  if (::stat(src.Host().c_str(), &named) != 0) return FileError();
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return kDosFileNotFound;
  code = DosMapPath(to, true, &dst);
  if (code != kDosOk) return code;
  if (!dst.dir_found) return kDosPathNotFound;
  if (dst.written.empty()) return kDosAccessDenied;
  if (dst.name_found) return kDosFileExists;  // also in another case
  const std::string target = dst.dir + dst.written;
  // link(2) never replaces, so two writers racing for one name cannot both
  // get it.
  if (::link(src.Host().c_str(), target.c_str()) == 0) {
    DosCacheNoteAdded(dst.dir, dst.written);
    return Step("DosLinkNew", kDosOk);
  }
  if (errno == EEXIST) return kDosFileExists;
  if (errno != EPERM && errno != EOPNOTSUPP) return FileError();
  // File systems without hard links: a rename that never replaces.
  if (::renameat2(AT_FDCWD, src.Host().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return kDosFileExists;
    return FileError();
  }
  DosCacheNoteRemoved(src.dir, src.name);
  DosCacheNoteAdded(dst.dir, dst.written);
  return Step("DosLinkNew", kDosOk);
}

uint16_t DosMakeDir(std::string_view path) {
  DosPath p;
  uint16_t code = DosMapPath(path, true, &p);
  if (code != kDosOk) return code;
  if (!p.dir_found) return kDosPathNotFound;
  if (p.name.empty() || p.name_found) return kDosAccessDenied;
  if (::mkdir(p.Host().c_str(), kDirMode) != 0) return DirError();
  DosCacheNoteAdded(p.dir, p.name);
  return Step("DosMakeDir", kDosOk);
}

uint16_t DosRemoveDir(std::string_view path) {
  DosPath p;
  uint16_t code = DosMapPath(path, true, &p);
  if (code != kDosOk) return code;
  if (!p.dir_found || !p.name_found) return kDosPathNotFound;
  if (p.name.empty()) return kDosAccessDenied;
  struct stat target, here;
  if (::stat(p.Host().c_str(), &target) == 0 && ::stat(".", &here) == 0 &&
      target.st_dev == here.st_dev && target.st_ino == here.st_ino) {
    return kDosCurrentDirectory;
  }
  if (::rmdir(p.Host().c_str()) != 0) return DirError();
  DosCacheNoteRemoved(p.dir, p.name);
  return kDosOk;
}

uint16_t DosChangeDir(std::string_view path) {
  DosPath p;
  uint16_t code = DosMapPath(path, true, &p);
  if (code != kDosOk) return code;
  if (!p.dir_found || (!p.name.empty() && !p.name_found)) return kDosPathNotFound;
  std::string host = p.Host();
  if (host.empty()) return kDosPathNotFound;
  if (::chdir(host.c_str()) != 0) return DirError();
  NoteCurrentDir();
  return kDosOk;
}

void DosSetNoFollowZone(std::string_view host_dir) {
  zone.prefixes.clear();
  if (!host_dir.empty()) {
    std::string given(host_dir);
    if (given.back() != '/') given += '/';
    zone.prefixes.push_back(given);
    std::string resolved = HostCanonicalPath(host_dir);
    if (resolved != given) zone.prefixes.push_back(resolved);
  }
  NoteCurrentDir();
}

std::string DosCurrentDir() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  if (buf.empty() || buf.back() != '/') buf += '/';
  return buf;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  if (Matches(pattern, name)) return true;
  // DOS reads a missing extension as empty: "X.*" is also met by "X", and
  // "X." by "X" alone.
  if (name.find('.') != std::string_view::npos) return false;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return Matches(pattern.substr(0, pattern.size() - 2), name);
  }
  if (pattern.size() >= 2 && pattern.back() == '.') {
    return Matches(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

namespace {
// The names of ordinary files of dir matching wild, from a listing that
// also becomes dir's cached one: the files are opened next (an area's
// messages after its highest number is found), and one listing serves both.
uint16_t VisitNamesCaching(const std::string& dir, std::string_view wild, DosFileVisitor visit,
                           void* context) {
  struct Visit {
    const std::string* dir;
    std::string_view wild;
    DosFileVisitor visit;
    void* context;
    DosFindEntry entry;
    bool any = false;
  } v{&dir, wild, visit, context, {}, false};
  int err = DosListAndCache(
      dir,
      [](std::string_view n, unsigned char type, void* c) {
        Visit* v = static_cast<Visit*>(c);
        if (!DosWildcardMatch(v->wild, n) || type == DT_DIR) return;
        if (type != DT_REG) {  // a link, or a type the listing does not give
          struct stat st;
          std::string path = *v->dir + std::string(n);
          if (::stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        }
        v->entry.name.assign(n);
        v->any = true;
        v->visit(v->entry, v->context);
      },
      &v);
  if (err != 0) {
    errno = err;
    return DirError();
  }
  return v.any ? kDosOk : kDosNoMoreFiles;
}

// Lists the directory of pattern; names_only takes the listing's file type
// where it gives one (links and unknown types are still looked at).
uint16_t VisitFiles(std::string_view pattern, bool include_dirs, bool names_only,
                    DosFileVisitor visit, void* context) {
  std::size_t cut = pattern.find_last_of("\\/:");
  std::string_view dir_text = cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1);
  std::string_view wild = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  DosPath p;
  uint16_t code = MapExisting(dir_text, &p);
  if (code != kDosOk) return kDosPathNotFound;
  std::string dir = p.name.empty() ? p.dir : p.Host() + "/";
  if (names_only) return VisitNamesCaching(dir, wild, visit, context);
  DIR* dp = ::opendir(dir.empty() ? "." : dir.c_str());
  if (dp == nullptr) return DirError();
  int dfd = ::dirfd(dp);
  bool any = false;
  DosFindEntry entry;
  while (struct dirent* e = ::readdir(dp)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !DosWildcardMatch(wild, n)) continue;
    if (names_only && (e->d_type == DT_REG || e->d_type == DT_DIR)) {
      if (e->d_type == DT_DIR) continue;
      entry.name.assign(n);
    } else {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // e.g. a dangling link
      if (S_ISDIR(st.st_mode) ? !include_dirs : !S_ISREG(st.st_mode)) continue;
      if (names_only) {
        entry.name.assign(n);
      } else {
        FillEntry(std::string(n), st, &entry);
      }
    }
    any = true;
    visit(entry, context);
  }
  ::closedir(dp);
  return any ? kDosOk : kDosNoMoreFiles;
}
}  // namespace

uint16_t DosForEachFile(std::string_view pattern, bool include_dirs, DosFileVisitor visit,
                        void* context) {
  return VisitFiles(pattern, include_dirs, false, visit, context);
}

uint16_t DosForEachFileName(std::string_view pattern, DosFileVisitor visit, void* context) {
  return VisitFiles(pattern, false, true, visit, context);
}

uint16_t DosFindFiles(std::string_view pattern, bool include_dirs, std::vector<DosFindEntry>* found) {
  found->clear();
  uint16_t code = DosForEachFile(
      pattern, include_dirs,
      [](const DosFindEntry& e, void* list) {
        static_cast<std::vector<DosFindEntry>*>(list)->push_back(e);
      },
      found);
  std::sort(found->begin(), found->end(),
            [](const DosFindEntry& a, const DosFindEntry& b) { return a.name < b.name; });
  return code;
}

bool DosFileExists(std::string_view path) {
  DosFindEntry e;
  return DosStat(path, &e) == kDosOk && !e.is_dir;
}

bool DosDirExists(std::string_view path) {
  DosFindEntry e;
  return DosStat(path, &e) == kDosOk && e.is_dir;
}

uint16_t DosStat(std::string_view path, DosFindEntry* entry) {
  *entry = DosFindEntry{};
  DosPath p;
  uint16_t code = MapExisting(path, &p);
  if (code != kDosOk) return code;
  std::string host = p.Host();
  struct stat st;
  if (::stat(host.empty() ? "." : host.c_str(), &st) != 0) return FileError();
  FillEntry(p.name, st, entry);
  return kDosOk;
}

std::string DosHostPath(std::string_view path) {
  DosPath p;
  if (DosMapPath(path, true, &p) != kDosOk) return std::string();
  std::string host = p.Host();
  if (p.trailing_sep && !p.name.empty()) host += '/';
  if (host.empty() || host[0] != '/') host = DosCurrentDir() + host;
  return host;
}

std::string DosGetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::string DosProgramPath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

uint16_t DosReadWholeFile(std::string_view path, std::string* data) {
  data->clear();
  DosHandle h;
  uint16_t code = DosOpen(path, DosAccess::kRead, &h);
  if (code != kDosOk) return code;
  std::string out;
  code = DosReadRest(h, &out);
  DosClose(h);
  if (code == kDosOk) *data = std::move(out);
  return code;
}

uint16_t DosReadRest(DosHandle h, std::string* data) {
  char chunk[8192];
  for (;;) {
    std::size_t got = 0;
    uint16_t code = DosRead(h, chunk, sizeof chunk, &got);
    if (code != kDosOk) return code;
    if (got == 0) return kDosOk;
    data->append(chunk, got);
  }
}
