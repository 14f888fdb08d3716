// The unprivileged child of the read-only file tests.
#include "tests/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Gives the tree to uid/gid and takes those ids; false when that fails.
bool DropRoot(const std::string& tree) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return false;
  std::error_code ec;
  // The iterator below visits only the contents, so the root of the tree is handed over here.
  if (::lchown(tree.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
  }
  if (ec) return false;
  // The user id goes last, since without root the groups can no longer be changed.
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
         ::setuid(nobody->pw_uid) == 0;
}

}  // namespace

int RunUnprivileged(const std::string& tree, const std::function<void()>& step) {
  // Otherwise output still buffered here would be copied into the child and written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Status 125 is reserved for a failed setup; the parent turns it into -1.
    if (::geteuid() == 0 && !DropRoot(tree)) ::_exit(125);
    step();
    // _exit skips the stdio flush, so it is done by hand.
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
  // SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
