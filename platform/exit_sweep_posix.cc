// The signal-safe sweep of the work directory: getdents64, unlinkat and
// openat on a descriptor opened while the run was calm, static buffers
// only, no allocation.
#include "platform/exit_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

constexpr int kDepth = 6;            // deeper trees are left to the next start
constexpr std::size_t kName = 256;   // NAME_MAX + 1

struct Sweep {
  int fd = -1;
  char keep_dir[kName] = {};
  char keep_file[kName] = {};
};
Sweep Target;
volatile std::sig_atomic_t Armed = 0;

// One buffer per level, so that a level's listing survives its children's.
alignas(8) char Buffers[kDepth][4096];

bool IsDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what dir_fd holds but the kept name; a directory entry is
// emptied and removed.  Only async-signal-safe calls.
void EmptyAt(int dir_fd, int depth, const char* keep) {
  if (depth >= kDepth) return;
  char* buffer = Buffers[depth];
  for (;;) {
    // Each pass lists from the start again: removing entries while a
    // listing is under way may let some slip past it.
    if (lseek(dir_fd, 0, SEEK_SET) < 0) return;
    long got = getdents64(dir_fd, buffer, sizeof Buffers[depth]);
    if (got <= 0) return;
    bool removed = false;
    for (long at = 0; at < got;) {
      auto* e = reinterpret_cast<dirent64*>(buffer + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (IsDot(name) || (keep != nullptr && std::strcmp(name, keep) == 0)) continue;
      if (unlinkat(dir_fd, name, 0) == 0) {
        removed = true;
        continue;
      }
      int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      (void)fchmod(sub, 0700);  // a read-only directory from a caller's archive
      EmptyAt(sub, depth + 1, nullptr);
      close(sub);
      if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) removed = true;
    }
    if (!removed) return;
  }
}

void Copy(char* to, std::string_view from) {
  std::size_t n = from.size() < kName - 1 ? from.size() : kName - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

void ExitSweepSetDirectory(std::string_view dir, std::string_view keep_dir,
                           std::string_view keep_file) {
  Armed = 0;
  if (Target.fd >= 0) close(Target.fd);
  Target = Sweep{};
  if (dir.empty()) return;
  char path[4096];
  if (dir.size() >= sizeof path) return;
  std::memcpy(path, dir.data(), dir.size());
  path[dir.size()] = '\0';
  Target.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Copy(Target.keep_dir, keep_dir);
  Copy(Target.keep_file, keep_file);
}

void ExitSweepArm(bool armed) { Armed = armed ? 1 : 0; }

void ExitSweepNow() {
  if (!Armed || Target.fd < 0) return;
  Armed = 0;
  EmptyAt(Target.fd, 0, Target.keep_dir);
  int swap = openat(Target.fd, Target.keep_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (swap < 0) return;
  EmptyAt(swap, 1, Target.keep_file);
  close(swap);
}
