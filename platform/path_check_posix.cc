// The host side of the configuration check: stat and access on the mapped
// path, as the user the door runs as.
#include "platform/path_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos_files.h"

namespace {


// Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b"; "/a" and "/" both give "/", and
// a name without a slash gives ".".
std::string ParentOf(std::string host) {
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::size_t cut = host.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : host.substr(0, cut);
}

}  // namespace

std::string DosDriveVariable(char drive) { return DosDriveVariableName(drive); }

std::string DosDriveMapping(char drive) {
  const char* value = std::getenv(DosDriveVariable(drive).c_str());
  // A std::string cannot be built from a null pointer, so an unset variable reads the same as an
  // empty one.
  return value != nullptr ? value : "";
}

DosPathCheck DosCheckPath(std::string_view path) {
  DosPathCheck check;
  check.Drive = DosPathDrive(path);  // 'C' for "\OPUS\" too
  if (check.Drive != 0) check.DriveMapped = !DosDriveMapping(check.Drive).empty();
  check.Host = DosHostPath(path);
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone counts as missing and the four
  // flags below stay false.
  if (!check.Host.empty() && stat(check.Host.c_str(), &st) == 0) {
    check.Exists = true;
    check.IsDir = S_ISDIR(st.st_mode);
    check.Writable = access(check.Host.c_str(), W_OK) == 0;
    check.Readable = access(check.Host.c_str(), R_OK) == 0;
  }
  std::string parent = ParentOf(check.Host);
  // Creating an entry in a directory takes search permission as well as write; access judges both
  // by the real user ID.
  check.ParentWritable = access(parent.c_str(), W_OK | X_OK) == 0;
  check.ParentExists = stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return check;
}
