// DOS path texts on the host file system: drive prefixes, both separators,
// and case-insensitive lookup of existing names.
//
// A drive letter maps through TOLVARN_DRIVE_<letter>; a DOS path from the
// root without a drive ("\OPUS\MSG\") is on drive C:; a path starting
// with "/" is a host path as written.  An unmapped drive is an error
// (kDosInvalidDrive), never the host's root.
//
// A door that probes thousands of n.MSG files by number cannot list a
// directory per probe, so each directory's listing is cached (the names on
// disk, found by their upper case).  Other processes change these
// directories while the door runs, so before a listing answers "absent" it
// is checked twice: the kernel's change notices (inotify) bring every local
// change by name the moment it is made, and the directory's identity and
// time stamps catch what notices cannot see (another machine on a network
// share).  A name the listing holds needs no check: opening it proves it.
// Without notices, a listing taken within the time-stamp granule of the
// directory's last change is "racy": it may answer "present", but a miss is
// confirmed by the exact name and by listing again.  Those listings are
// spaced so that they take at most a fifth of the time (a large directory
// changed by this process itself would otherwise be listed on every
// create); a change of another process is then seen that much later at
// worst.
//
// Listings are kept compact (each name once, in one block per directory)
// and their total is bounded: past the bound, the directories used least
// recently are forgotten whole.  The bound holds the message areas a reply
// import alternates between, so that they are not listed again per reply.
// A directory written in another case than on disk is remembered where it
// was found, so that its files are reached without walking the path again.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_path_internal.h"

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

uint32_t HashUpper(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(UpperChar(c))) * 16777619u;
  return h;
}

// The names of one directory as on disk, found without regard to case.
// Names that differ only in case are kept side by side, so the exact one
// can be told apart and either can go.  Each name is one length byte and
// its bytes in `pool`; `slots` is an open-addressed table of pool offsets
// (+2; 0 is an empty slot, 1 a removed one).
struct NameTable {
  std::string pool;
  std::vector<uint32_t> slots;
  uint32_t count = 0;
  uint32_t removed = 0;    // removed slots still in the table
  uint32_t dead = 0;       // bytes of removed names still in the pool

  std::string_view At(uint32_t slot) const {
    uint32_t off = slots[slot] - 2;
    return std::string_view(pool).substr(off + 1, static_cast<uint8_t>(pool[off]));
  }
  uint32_t Mask() const { return static_cast<uint32_t>(slots.size()) - 1; }

  void Clear() { *this = NameTable{}; }

  // The slot of name (exact when exact, else the first of any case), or -1.
  int64_t Find(std::string_view name, bool exact) const {
    if (slots.empty()) return -1;
    for (uint32_t i = HashUpper(name) & Mask();; i = (i + 1) & Mask()) {
      if (slots[i] == 0) return -1;
      if (slots[i] == 1) continue;
      std::string_view here = At(i);
      if (exact ? here == name : SameUpper(here, name)) return i;
    }
  }

  // The name to use for a lookup: the exact spelling when present, else
  // any other one of the same upper case.
  bool Spelling(std::string_view name, std::string* on_disk) const {
    int64_t slot = Find(name, true);
    if (slot < 0) slot = Find(name, false);
    if (slot < 0) return false;
    *on_disk = std::string(At(static_cast<uint32_t>(slot)));
    return true;
  }

  void Place(uint32_t off) {
    uint32_t off_name_len = static_cast<uint8_t>(pool[off]);
    std::string_view name = std::string_view(pool).substr(off + 1, off_name_len);
    uint32_t i = HashUpper(name) & Mask();
    while (slots[i] > 1) i = (i + 1) & Mask();
    if (slots[i] == 1) --removed;
    slots[i] = off + 2;
  }

  // Rebuilds the table for at least `want` names; squeezes out removed ones.
  void Rebuild(uint32_t want) {
    std::size_t size = 16;
    while (size * 2 < static_cast<std::size_t>(want) * 3) size *= 2;  // load at most 2/3
    std::vector<uint32_t> old;
    old.swap(slots);
    std::string live;
    if (dead != 0) live.reserve(pool.size() - dead);
    slots.assign(size, 0);
    removed = 0;
    std::vector<uint32_t> offsets;
    offsets.reserve(count);
    for (uint32_t s : old) {
      if (s > 1) offsets.push_back(s - 2);
    }
    if (old.empty()) {  // names appended before a table existed
      for (uint32_t off = 0; off < pool.size(); off += 1 + static_cast<uint8_t>(pool[off])) {
        offsets.push_back(off);
      }
    }
    if (dead != 0) {
      for (uint32_t& off : offsets) {
        uint32_t len = 1 + static_cast<uint8_t>(pool[off]);
        uint32_t moved = static_cast<uint32_t>(live.size());
        live.append(pool, off, len);
        off = moved;
      }
      pool.swap(live);
      dead = 0;
    }
    for (uint32_t off : offsets) Place(off);
  }

  // Appends without the table: for a whole listing, indexed by Rebuild.
  void Append(std::string_view name) {
    pool += static_cast<char>(name.size());
    pool.append(name);
    ++count;
  }

  // False when the name is already there.
  bool Add(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    if (Find(name, true) >= 0) return false;
    if ((static_cast<std::size_t>(count) + removed + 1) * 3 > slots.size() * 2) Rebuild(count + 1);
    uint32_t off = static_cast<uint32_t>(pool.size());
    Append(name);
    Place(off);
    return true;
  }

  bool Remove(std::string_view name) {
    int64_t slot = Find(name, true);
    if (slot < 0) return false;
    dead += 1 + static_cast<uint32_t>(name.size());
    slots[slot] = 1;
    ++removed;
    --count;
    if (dead > 4096 && dead * 2 > pool.size()) Rebuild(count);
    return true;
  }
};

// Message files ("n.MSG", "n.msg" for n from 1 to 65535) are by far the most
// names a listing holds: they are kept as one bit per number and spelling,
// so that an area of tens of thousands of messages costs a few KB.  Every
// other name goes into the table.
struct DirNames {
  static constexpr uint32_t kNumbers = 65536;
  NameTable table;
  std::vector<uint64_t> upper, lower;  // bit n: "n.MSG" / "n.msg" is there
  uint32_t count = 0;

  // The number of a message-file name and the case of its extension:
  // 1 upper, 2 lower, 3 mixed; 0 when the name is no such name.
  static int Kind(std::string_view name, uint32_t* number) {
    std::size_t dot = name.size() >= 5 ? name.size() - 4 : 0;
    if (dot == 0 || dot > 5 || name[dot] != '.' || name[0] == '0') return 0;
    uint32_t n = 0;
    for (std::size_t i = 0; i < dot; ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      n = n * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    if (n >= kNumbers) return 0;
    std::string_view ext = name.substr(dot + 1);
    if (ext == "MSG") {
      *number = n;
      return 1;
    }
    if (ext == "msg") {
      *number = n;
      return 2;
    }
    if (SameUpper(ext, "MSG")) {
      *number = n;
      return 3;
    }
    return 0;
  }
  static bool Bit(const std::vector<uint64_t>& bits, uint32_t n) {
    return (n >> 6) < bits.size() && (bits[n >> 6] >> (n & 63) & 1) != 0;
  }
  // The bits grow to the highest number, so a small area costs little.
  static bool SetBit(std::vector<uint64_t>* bits, uint32_t n, bool on) {
    if ((n >> 6) >= bits->size()) {
      if (!on) return false;
      bits->resize((n >> 6) + 1, 0);
    }
    uint64_t& word = (*bits)[n >> 6];
    const uint64_t mask = uint64_t{1} << (n & 63);
    const bool was = (word & mask) != 0;
    word = on ? word | mask : word & ~mask;
    return was != on;
  }

  void Clear() { *this = DirNames{}; }

  bool Find(std::string_view name, bool exact) const {
    uint32_t n = 0;
    switch (Kind(name, &n)) {
      case 1:
        if (Bit(upper, n) || (!exact && Bit(lower, n))) return true;
        break;
      case 2:
        if (Bit(lower, n) || (!exact && Bit(upper, n))) return true;
        break;
      case 3:
        if (!exact && (Bit(upper, n) || Bit(lower, n))) return true;
        break;
      default:
        return table.Find(name, exact) >= 0;
    }
    return table.Find(name, exact) >= 0;
  }

  // The exact spelling when present, else any other one of the same upper
  // case.
  bool Spelling(std::string_view name, std::string* on_disk) const {
    if (Find(name, true)) {
      on_disk->assign(name);
      return true;
    }
    uint32_t n = 0;
    if (Kind(name, &n) != 0) {
      if (Bit(upper, n) || Bit(lower, n)) {
        on_disk->assign(name.substr(0, name.size() - 3));
        on_disk->append(Bit(upper, n) ? "MSG" : "msg");
        return true;
      }
    }
    return table.Spelling(name, on_disk);
  }

  bool Add(std::string_view name) {
    uint32_t n = 0;
    bool added;
    switch (Kind(name, &n)) {
      case 1: added = SetBit(&upper, n, true); break;
      case 2: added = SetBit(&lower, n, true); break;
      default: added = table.Add(name); break;
    }
    if (added) ++count;
    return added;
  }
  // For a whole listing: Finish indexes the table's part.
  void Append(std::string_view name) {
    uint32_t n = 0;
    switch (Kind(name, &n)) {
      case 1:
        if (SetBit(&upper, n, true)) ++count;
        break;
      case 2:
        if (SetBit(&lower, n, true)) ++count;
        break;
      default:
        table.Append(name);
        ++count;
        break;
    }
  }
  void Finish() {
    table.Rebuild(table.count);
    table.pool.shrink_to_fit();
    upper.shrink_to_fit();
    lower.shrink_to_fit();
  }
  // Every name, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::string name;
    for (int which = 0; which < 2; ++which) {
      const std::vector<uint64_t>& bits = which == 0 ? upper : lower;
      for (std::size_t w = 0; w < bits.size(); ++w) {
        for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
          name = std::to_string(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
          name += which == 0 ? ".MSG" : ".msg";
          visit(std::string_view(name));
        }
      }
    }
    for (uint32_t i = 0; i < table.slots.size(); ++i) {
      if (table.slots[i] > 1) visit(table.At(i));
    }
  }

  bool Remove(std::string_view name) {
    uint32_t n = 0;
    bool removed;
    switch (Kind(name, &n)) {
      case 1: removed = SetBit(&upper, n, false); break;
      case 2: removed = SetBit(&lower, n, false); break;
      default: removed = table.Remove(name); break;
    }
    if (removed) --count;
    return removed;
  }
};

struct DirStamp {
  uint64_t dev = 0, ino = 0;
  int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

struct CachedDir {
  DirStamp stamp;
  int watch = -1;  // change-notice watch, -1 when there is none
  bool racy = true;
  int64_t listed_at = 0;  // monotonic nanoseconds at the end of the listing
  int64_t list_cost = 0;  // nanoseconds the listing took
  uint64_t used = 0;      // when last used, for forgetting the oldest
  // The stamp lags only by this process's own changes in a watched
  // directory: their notices tell the listing the rest.
  bool own_change = false;
  int64_t checked_tick = -1;  // coarse clock when last checked for a link
  // Straight after a listing, every name is known to be a regular file but
  // those in `others` (directories, links, types the listing did not
  // give); a name added since is of unknown type.
  bool types_known = false;
  std::vector<std::string> others;
  DirNames names;
};

// Names other than regular files a listing keeps by name; a directory of
// more is listed again whenever the types are asked for.
constexpr std::size_t kMostOthers = 16;

// Bounds the memory (and watches) a long run spends on listings: about
// 20 bytes a name, beyond the largest directory's.
constexpr std::size_t kMaxCachedDirs = 256;
constexpr std::size_t kMaxCachedNames = 32768;

struct DirCache {
  std::unordered_map<std::string, CachedDir> dirs;  // key: host directory
  int notices = -2;                                  // inotify handle; -1 none, -2 not yet opened
  std::unordered_map<int, std::string> dir_of_watch;
  // Directory as written -> as found, where they differ in case.
  std::unordered_map<std::string, std::string> aliases;
  std::size_t names = 0;  // names in all listings
  uint64_t clock = 0;     // counts uses
};
DirCache dir_cache;

const char* StatName(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

DirStamp StampOf(const struct stat& st) {
  DirStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtime_s = st.st_mtim.tv_sec;
  s.mtime_ns = st.st_mtim.tv_nsec;
  s.ctime_s = st.st_ctim.tv_sec;
  s.ctime_ns = st.st_ctim.tv_nsec;
  return s;
}

// True when a change after `now` is sure to give the directory a newer
// stamp.  File systems with whole-second stamps (no nanoseconds at all) are
// given the two seconds of the coarsest of them.
bool StampSettled(int64_t s, int64_t ns, const struct timespec& now) {
  if (ns == 0) s += 2;
  if (s != now.tv_sec) return s < now.tv_sec;
  return ns < now.tv_nsec;
}

int64_t MonotonicNs() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void AddName(CachedDir* d, std::string_view name) {
  if (d->names.Add(name)) ++dir_cache.names;
  d->types_known = false;
}

void RemoveName(CachedDir* d, std::string_view name) {
  if (d->names.Remove(name)) --dir_cache.names;
}

void DropDir(std::unordered_map<std::string, CachedDir>::iterator it) {
  if (it->second.watch >= 0) {
    ::inotify_rm_watch(dir_cache.notices, it->second.watch);
    dir_cache.dir_of_watch.erase(it->second.watch);
  }
  dir_cache.names -= it->second.names.count;
  dir_cache.dirs.erase(it);
}

// The notice handle stays open for the whole run: closing one makes the
// kernel wait for every reader of the watches, which takes milliseconds.
void ForgetAll() {
  for (const auto& [wd, dir] : dir_cache.dir_of_watch) ::inotify_rm_watch(dir_cache.notices, wd);
  dir_cache.dirs.clear();
  dir_cache.dir_of_watch.clear();
  dir_cache.aliases.clear();
  dir_cache.names = 0;
}

// Forgets the directories used least recently until the bounds hold again;
// `keep` (the one in use) stays.  The largest listing does not count
// against the bound of names: a directory too large for it, used in turn
// with smaller ones, would else be listed again at every turn.
void TrimCache(const CachedDir* keep) {
  while (dir_cache.dirs.size() > 1 &&
         (dir_cache.names > kMaxCachedNames || dir_cache.dirs.size() > kMaxCachedDirs)) {
    auto oldest = dir_cache.dirs.end();
    std::size_t largest = 0;
    for (auto it = dir_cache.dirs.begin(); it != dir_cache.dirs.end(); ++it) {
      largest = std::max<std::size_t>(largest, it->second.names.count);
      if (&it->second == keep) continue;
      if (oldest == dir_cache.dirs.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == dir_cache.dirs.end()) return;
    if (dir_cache.dirs.size() <= kMaxCachedDirs && dir_cache.names <= kMaxCachedNames + largest) {
      return;
    }
    DropDir(oldest);
  }
}

// Applies the change notices that arrived since the last call.  A read
// that leaves room for another notice has emptied the queue.
void ReadNotices() {
  if (dir_cache.notices < 0) return;
  alignas(struct inotify_event) char buf[8192];
  constexpr ssize_t kRoomForOne = sizeof(struct inotify_event) + 256;
  for (;;) {
    ssize_t n = ::read(dir_cache.notices, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        ForgetAll();  // notices were lost: no listing can be trusted
        break;
      }
      auto w = dir_cache.dir_of_watch.find(ev->wd);
      if (w == dir_cache.dir_of_watch.end()) continue;
      auto it = dir_cache.dirs.find(w->second);
      if (it == dir_cache.dirs.end()) continue;
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        DropDir(it);
        continue;
      }
      if (ev->len == 0) continue;
      std::string_view name(ev->name);
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        AddName(&it->second, name);
      } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
        RemoveName(&it->second, name);
      }
    }
    if (n <= static_cast<ssize_t>(sizeof buf) - kRoomForOne) return;
  }
}

void Watch(const std::string& dir, CachedDir* d) {
  if (dir_cache.notices == -2) dir_cache.notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (dir_cache.notices < 0) return;
  int wd = ::inotify_add_watch(dir_cache.notices, StatName(dir),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  // The same directory under a second spelling shares the first one's
  // watch; that spelling does without notices.
  if (wd < 0 || dir_cache.dir_of_watch.count(wd) != 0) return;
  d->watch = wd;
  dir_cache.dir_of_watch[wd] = dir;
}

// Lists dir into *d, handing each entry to visit as well when there is
// one.  Returns 0 or the host error.
int ListDir(const std::string& dir, CachedDir* d, DosListingVisit visit = nullptr,
            void* context = nullptr) {
  struct stat st;
  if (::stat(StatName(dir), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // The clock the kernel stamps files with.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  int64_t started = MonotonicNs();
  DIR* dp = ::opendir(StatName(dir));
  if (dp == nullptr) return errno;
  dir_cache.names -= d->names.count;
  d->names.Clear();
  d->others.clear();
  while (struct dirent* e = ::readdir(dp)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    d->names.Append(n);
    if (e->d_type != DT_REG && d->others.size() <= kMostOthers) d->others.emplace_back(n);
    if (visit != nullptr) visit(n, e->d_type, context);
  }
  d->types_known = d->others.size() <= kMostOthers;
  ::closedir(dp);
  d->names.Finish();
  dir_cache.names += d->names.count;
  d->stamp = StampOf(st);
  d->own_change = false;
  d->listed_at = MonotonicNs();
  d->list_cost = d->listed_at - started;
  d->racy = d->watch < 0 && !(StampSettled(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, now) &&
                              StampSettled(st.st_ctim.tv_sec, st.st_ctim.tv_nsec, now));
  return 0;
}

// The valid listing of dir (listed again when stale), or null with *err set.
CachedDir* CurrentListing(const std::string& dir, bool* fresh, int* err) {
  *fresh = false;
  ReadNotices();
  auto it = dir_cache.dirs.find(dir);
  struct stat st;
  if (::stat(StatName(dir), &st) != 0) {
    *err = errno;
    if (it != dir_cache.dirs.end()) DropDir(it);
    return nullptr;
  }
  if (it != dir_cache.dirs.end()) {
    it->second.used = ++dir_cache.clock;
    DirStamp now = StampOf(st);
    if (now == it->second.stamp) return &it->second;
    if (it->second.own_change && it->second.watch >= 0 && now.dev == it->second.stamp.dev &&
        now.ino == it->second.stamp.ino) {
      // Moved on by this process's own change (the notices read above
      // brought any other process's): the listing stands.
      it->second.stamp = now;
      it->second.own_change = false;
      return &it->second;
    }
    // Another directory under the same name (a relative one after a change
    // of directory, or one made anew) needs a watch of its own.
    if (now.dev != it->second.stamp.dev || now.ino != it->second.stamp.ino) {
      DropDir(it);
      it = dir_cache.dirs.end();
    }
  }
  if (it == dir_cache.dirs.end()) {
    if (!S_ISDIR(st.st_mode)) {
      *err = ENOTDIR;
      return nullptr;
    }
    it = dir_cache.dirs.emplace(dir, CachedDir{}).first;
    it->second.used = ++dir_cache.clock;
    // Watching before listing: a change during the listing is not lost.
    Watch(dir, &it->second);
  }
  *err = ListDir(dir, &it->second);
  if (*err != 0) {
    DropDir(it);
    return nullptr;
  }
  TrimCache(&it->second);
  *fresh = true;
  return &it->second;
}

bool HostNameExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

DosLookup NoListing(int err) {
  // Other errors (no search right...) are left to the operation itself,
  // which reports them with their own code.
  return (err == ENOENT || err == ENOTDIR) ? DosLookup::kNoDir : DosLookup::kFound;
}

// The lookup in a checked listing of dir; the caller has tried (or rules
// out) the exact spelling *on_disk holds.
DosLookup FindListed(const std::string& dir, std::string_view name, std::string* on_disk) {
  bool fresh = false;
  int err = 0;
  CachedDir* d = CurrentListing(dir, &fresh, &err);
  if (d == nullptr) return NoListing(err);
  if (d->names.Spelling(name, on_disk)) return DosLookup::kFound;
  if (d->racy && !fresh) {
    if (HostNameExists(dir + *on_disk)) {
      AddName(d, *on_disk);
      return DosLookup::kFound;
    }
    if (MonotonicNs() - d->listed_at < 4 * d->list_cost) return DosLookup::kAbsent;
    err = ListDir(dir, d);
    if (err != 0) {
      DropDir(dir_cache.dirs.find(dir));
      return NoListing(err);
    }
    TrimCache(d);
    if (d->names.Spelling(name, on_disk)) return DosLookup::kFound;
  }
  return DosLookup::kAbsent;
}

bool IsDir(const std::string& dir) {
  struct stat st;
  return ::stat(StatName(dir), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps the directory and name of a path written with the case on disk
// exactly, as the walk below would (an existing exact spelling wins at every
// level), in one or two calls.  False when the walk must decide.
bool MapWrittenCase(const std::string& dir, bool look_up_name, DosPath* path) {
  if (!look_up_name) {
    if (!IsDir(dir)) return false;
    path->dir = dir;
    return true;
  }
  DosLookup found;
  if (dir_cache.dirs.count(dir) != 0) {
    found = FindListed(dir, path->written, &path->name);
  } else if (HostNameExists(dir + path->written)) {
    found = DosLookup::kFound;
  } else if (errno == ENOENT) {
    found = FindListed(dir, path->written, &path->name);
  } else {
    return false;
  }
  if (found == DosLookup::kNoDir) {
    path->name = path->written;
    return false;
  }
  path->dir = dir;
  path->name_found = found == DosLookup::kFound;
  return true;
}

}  // namespace

std::string DosUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

DosLookup DosFindName(const std::string& dir, std::string_view name, std::string* on_disk) {
  *on_disk = std::string(name);
  if (name == "." || name == "..") return DosLookup::kFound;
  if (dir_cache.dirs.find(dir) == dir_cache.dirs.end()) {
    // Without a listing yet, the exact spelling costs one stat and often
    // spares the listing altogether.
    struct stat st;
    std::string exact = dir + *on_disk;
    if (::lstat(exact.c_str(), &st) == 0) return DosLookup::kFound;
    if (errno == ENOTDIR) return DosLookup::kNoDir;
    if (errno != ENOENT) return DosLookup::kFound;
  }
  return FindListed(dir, name, on_disk);
}

namespace {
// The coarse clock costs no call into the kernel; its tick (a few ms) is
// how late a listing may hear of another process's change.
int64_t CoarseTick() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
int64_t notices_read_at = -1;
}  // namespace

int DosListAndCache(const std::string& dir, DosListingVisit visit, void* context) {
  ReadNotices();
  auto it = dir_cache.dirs.find(dir);
  struct stat st;
  if (::stat(StatName(dir), &st) != 0) {
    int err = errno;
    if (it != dir_cache.dirs.end()) DropDir(it);
    return err;
  }
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (it != dir_cache.dirs.end() && (StampOf(st).dev != it->second.stamp.dev ||
                                     StampOf(st).ino != it->second.stamp.ino)) {
    DropDir(it);
    it = dir_cache.dirs.end();
  }
  if (it != dir_cache.dirs.end() && it->second.watch >= 0 && it->second.types_known &&
      StampOf(st) == it->second.stamp) {
    // Current (the notices are read, the stamp has not moved) and nothing
    // added since it was listed: its names and their types stand.
    CachedDir& d = it->second;
    d.used = ++dir_cache.clock;
    d.names.ForEach([&](std::string_view n) {
      bool other = std::find(d.others.begin(), d.others.end(), n) != d.others.end();
      visit(n, other ? DT_UNKNOWN : DT_REG, context);
    });
    return 0;
  }
  if (it == dir_cache.dirs.end()) {
    it = dir_cache.dirs.emplace(dir, CachedDir{}).first;
    Watch(dir, &it->second);  // before listing: a change meanwhile is not lost
  }
  it->second.used = ++dir_cache.clock;
  int err = ListDir(dir, &it->second, visit, context);
  if (err != 0) {
    DropDir(it);
    return err;
  }
  TrimCache(&it->second);
  return 0;
}

DosLookup DosNameInListing(const std::string& dir, std::string_view name) {
  const int64_t tick = CoarseTick();
  auto it = dir_cache.dirs.find(dir);
  if (it != dir_cache.dirs.end() && it->second.watch >= 0 && it->second.checked_tick == tick) {
    it->second.used = ++dir_cache.clock;
    return it->second.names.Find(name, false) ? DosLookup::kFound : DosLookup::kAbsent;
  }
  std::string on_disk(name);
  DosLookup found = FindListed(dir, name, &on_disk);
  it = dir_cache.dirs.find(dir);
  if (it != dir_cache.dirs.end()) it->second.checked_tick = tick;
  return found;
}

DosListed DosListedSpelling(const std::string& dir, std::string_view name, bool current,
                            std::string* on_disk) {
  auto it = dir_cache.dirs.find(dir);
  if (!current && (it == dir_cache.dirs.end() || it->second.watch < 0)) {
    return DosListed::kNoListing;
  }
  const int64_t tick = CoarseTick();
  if (current || tick != notices_read_at) {
    notices_read_at = tick;
    ReadNotices();
    it = dir_cache.dirs.find(dir);
  }
  if (it != dir_cache.dirs.end() && it->second.names.Spelling(name, on_disk)) {
    it->second.used = ++dir_cache.clock;
    return DosListed::kSpelling;
  }
  on_disk->assign(name);
  switch (FindListed(dir, name, on_disk)) {
    case DosLookup::kFound: return DosListed::kSpelling;
    case DosLookup::kAbsent: return DosListed::kAbsent;
    case DosLookup::kNoDir: break;
  }
  return DosListed::kNoDir;
}

bool DosWatchedSpelling(const DosPath& path, std::string* host) {
  auto it = dir_cache.dirs.find(path.dir);
  if (it == dir_cache.dirs.end()) {
    auto alias = dir_cache.aliases.find(path.dir);
    if (alias == dir_cache.aliases.end()) return false;
    it = dir_cache.dirs.find(alias->second);
    if (it == dir_cache.dirs.end()) return false;
  }
  if (it->second.watch < 0 || it->second.names.Find(path.written, true) ||
      !it->second.names.Find(path.written, false)) {
    return false;
  }
  const std::string dir = it->first;
  ReadNotices();  // the listing is current from here
  it = dir_cache.dirs.find(dir);
  if (it == dir_cache.dirs.end() || it->second.names.Find(path.written, true)) return false;
  std::string on_disk;
  if (!it->second.names.Spelling(path.written, &on_disk)) return false;
  it->second.used = ++dir_cache.clock;
  *host = it->first + on_disk;
  return true;
}

bool DosListedPath(const DosPath& path, std::string* host) {
  auto alias = dir_cache.aliases.find(path.dir);
  const std::string* dirs[] = {&path.dir, alias == dir_cache.aliases.end() ? nullptr : &alias->second};
  for (const std::string* dir : dirs) {
    if (dir == nullptr) continue;
    auto it = dir_cache.dirs.find(*dir);
    std::string on_disk;
    if (it == dir_cache.dirs.end() || !it->second.names.Spelling(path.written, &on_disk)) continue;
    it->second.used = ++dir_cache.clock;
    *host = *dir + on_disk;
    if (*host != path.Host()) return true;
  }
  return false;
}

// A change made here moves the directory's stamp; the listing takes the new
// stamp.  Notices still queued (this change's own among them) are applied
// later in order, so nothing is lost by not reading them first.  A watched
// directory is not looked at again right after: its next check takes the
// moved stamp as this change's.  Without notices the listing turns racy,
// so a miss is still confirmed by listing again (some other process may
// have changed the directory in the same moment).
namespace {
// The cached listing of dir with the directory's present stamp, or nullptr
// when dir is not cached or is dropped because it cannot be examined.
CachedDir* RestampedDir(const std::string& dir) {
  auto it = dir_cache.dirs.find(dir);
  if (it == dir_cache.dirs.end()) return nullptr;
  if (it->second.watch >= 0) {
    it->second.own_change = true;
    return &it->second;
  }
  struct stat st;
  if (::stat(StatName(dir), &st) != 0) {
    DropDir(it);
    return nullptr;
  }
  it->second.stamp = StampOf(st);
  if (it->second.watch < 0) it->second.racy = true;
  return &it->second;
}
}  // namespace

void DosCacheNoteAdded(const std::string& dir, const std::string& name) {
  CachedDir* d = RestampedDir(dir);
  if (d == nullptr) return;
  AddName(d, name);
  TrimCache(d);
}

void DosCacheNoteRemoved(const std::string& dir, const std::string& name) {
  if (CachedDir* d = RestampedDir(dir)) RemoveName(d, name);
}

void DosForgetCache() { ForgetAll(); }

char DosPathDrive(std::string_view text) {
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    return UpperChar(text[0]);
  }
  // A DOS path from the root of no drive is on the current drive, which is
  // C: for the BBS's files and the door's defaults.
  return !text.empty() && text[0] == '\\' ? 'C' : 0;
}

std::string DosDriveVariableName(char drive) {
  return std::string("TOLVARN_DRIVE_") + UpperChar(drive);
}

std::string DosUnmappedDriveVariable(std::string_view path) {
  const char drive = DosPathDrive(path);
  if (drive == 0) return std::string();
  std::string var = DosDriveVariableName(drive);
  const char* mapped = std::getenv(var.c_str());
  return mapped == nullptr || *mapped == '\0' ? var : std::string();
}

uint16_t DosMapPath(std::string_view text, bool look_up_name, DosPath* path) {
  return DosMapPathAs(text, look_up_name ? DosMapMode::kLookUpName : DosMapMode::kDirOnly, path);
}

uint16_t DosMapPathAs(std::string_view text, DosMapMode mode, DosPath* path) {
  // Cleared field by field: a path reused from call to call keeps the room
  // of its texts.
  path->dir.clear();
  path->name.clear();
  path->written.clear();
  path->dir_found = path->name_found = path->trailing_sep = false;
  if (text.find('\0') != std::string_view::npos) return kDosPathNotFound;
  static std::string base;  // reused: no allocation per path
  base.clear();
  bool relative = false;
  const char drive = DosPathDrive(text);
  if (drive != 0) {
    // A drive nobody mapped has no place on the host: taking the host's
    // root for it would put the BBS's files where nobody looks for them.
    char var[] = "TOLVARN_DRIVE_?";
    var[sizeof var - 2] = drive;
    const char* mapped = std::getenv(var);
    if (mapped == nullptr || *mapped == '\0') return kDosInvalidDrive;
    base = mapped;
    if (base.back() != '/') base += '/';
    if (text.size() >= 2 && text[1] == ':') text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '/') {
    base = "/";  // a host path, as the sysop wrote it
  } else {
    relative = true;
  }

  // "." and ".." are resolved on the text, as DOS does; above the root
  // (or the drive's directory) they stay at the root.
  static std::vector<std::string_view> parts;  // reused: no allocation per path
  parts.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
    std::string_view part = text.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (relative) {
        parts.emplace_back("..");
      }
      continue;
    }
    parts.emplace_back(part);
  }
  path->trailing_sep = !text.empty() && (text.back() == '/' || text.back() == '\\');

  path->dir = base;
  path->dir_found = true;
  if (parts.empty()) return kDosOk;
  path->written.assign(parts.back());
  path->name.assign(path->written);
  static std::string written_dir;
  written_dir.assign(base);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    written_dir += parts[i];
    written_dir += '/';
  }
  if (mode == DosMapMode::kAsWritten) {
    path->dir = written_dir;
    path->dir_found = false;  // not looked at
    return kDosOk;
  }
  const bool look_up_name = mode == DosMapMode::kLookUpName;
  if (MapWrittenCase(written_dir, look_up_name, path)) return kDosOk;
  // A directory written in another case than on disk is found where it was
  // last time, as long as no directory of the written spelling turns up.
  auto alias = dir_cache.aliases.find(written_dir);
  if (alias != dir_cache.aliases.end()) {
    if (MapWrittenCase(alias->second, look_up_name, path)) return kDosOk;
    dir_cache.aliases.erase(alias);
  }

  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string on_disk(parts[i]);
    if (path->dir_found) {
      DosLookup found = DosFindName(path->dir, parts[i], &on_disk);
      if (found != DosLookup::kFound) path->dir_found = false;
    }
    path->dir += on_disk;
    path->dir += '/';
  }
  if (look_up_name && path->dir_found) {
    switch (DosFindName(path->dir, path->written, &path->name)) {
      case DosLookup::kFound: path->name_found = true; break;
      case DosLookup::kAbsent: break;
      case DosLookup::kNoDir: path->dir_found = false; break;
    }
  }
  if (path->dir_found && path->dir != written_dir) {
    if (dir_cache.aliases.size() >= kMaxCachedDirs) dir_cache.aliases.clear();
    dir_cache.aliases[written_dir] = path->dir;
  }
  return kDosOk;
}
