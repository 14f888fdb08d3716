// The configuration check's and the start-up's look at the caller's line:
// the test PortInit makes, without opening anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_codes.h"
#include "platform/dos_files.h"
#include "platform/port.h"

namespace {

// F_GETFD only reads the descriptor's flags, so nothing on the line is consumed or changed.
bool OpenDescriptor(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// "fd:N" / "telnet:N" give N, anything else -1.
int Descriptor(const std::string& device, std::size_t skip) {
  std::string digits = device.substr(skip);
  // The cap of six digits keeps std::stoi inside the range of int, so it cannot throw:
  // "fd:1234567" gives -1 here, while "fd:999999" passes and is left to OpenDescriptor. The digit
  // test also turns away signs and spaces, which std::stoi would accept.
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoi(digits);
}

// The words FatalCheck would use for the failures a device path can meet.
std::string Meaning(int error) {
  uint16_t code = error == ENOENT || error == ENOTDIR ? kDosFileNotFound : kDosAccessDenied;
  return std::string(DosCodeMeaning(code));
}

}  // namespace

// An empty result means no obstacle was found; otherwise the text starts with the device and gives
// the reason.
std::string PortProbe(uint16_t port) {
  if (port == kLocalPort) return std::string();
  const std::string variable = "TOLVARN_PORT" + std::to_string(port);
  const std::string device = PortDeviceSpec(port);
  if (device == "stdio") {
    if (OpenDescriptor(STDIN_FILENO) && OpenDescriptor(STDOUT_FILENO)) return std::string();
    return "stdio: the door's standard input or output is closed";
  }
  for (std::size_t skip : {std::size_t{3}, std::size_t{7}}) {
    // The numbers are the prefix lengths: "telnet:5" fails against "fd:" at 3, matches at 7 and
    // leaves "5" as the digits.
    if (device.compare(0, skip, skip == 3 ? "fd:" : "telnet:") != 0) continue;
    int fd = Descriptor(device, skip);
    if (fd < 0) return device + ": not a descriptor number";
    if (!OpenDescriptor(fd)) {
      return device + ": descriptor " + std::to_string(fd) + " is not open (the BBS hands it over)";
    }
    return std::string();
  }
  // For port 3 the default is /dev/ttyS3; a failure on it also names the variable, so the reader
  // learns what to set.
  const bool set = device != "/dev/ttyS" + std::to_string(port);
  const std::string name = set ? device : device + " (" + variable + " not set)";
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    return name + ": " + Meaning(errno);
  }
  if (access(device.c_str(), R_OK | W_OK) != 0) {
    return name + ": " + Meaning(errno);
  }
  return std::string();
}
