// The tables behind dos_codes.h.
#include "platform/dos_codes.h"

#include "platform/dos_files.h"
#include "platform/launcher.h"

namespace {

// Turns a numeric result code into a short English phrase by searching one of two constant tables;
// the two public lookups share one search and differ only in the table they hand it.
struct Meaning {
  uint16_t code;
  const char* text;
};

// kDosOk has no row, so success gives the same empty text as an unknown code. A new DosCode value
// stays without words until it gets a row here.
const Meaning kDosMeanings[] = {
    {kDosInvalidFunction, "invalid function"},
    {kDosFileNotFound, "file not found"},
    {kDosPathNotFound, "path not found"},
    {kDosTooManyOpenFiles, "too many open files"},
    {kDosAccessDenied, "access denied"},
    {kDosInvalidHandle, "invalid handle"},
    {kDosNotEnoughMemory, "not enough memory"},
    {kDosInvalidAccess, "invalid access"},
    {kDosInvalidData, "invalid data"},
    {kDosInvalidDrive, "invalid drive"},
    {kDosCurrentDirectory, "it is the current directory"},
    {kDosNotSameDevice, "not the same device"},
    {kDosNoMoreFiles, "no more files"},
    {kDosWriteProtect, "write protected"},
    {kDosSeekError, "seek error"},
    {kDosWriteFault, "write fault"},
    {kDosReadFault, "read fault"},
    {kDosGeneralFailure, "general failure"},
    {kDosSharingViolation, "sharing violation"},
    {kDosLockViolation, "lock violation"},
    {kDosDiskFull, "disk full"},
    {kDosFileExists, "file exists"},
    {kDosInvalidParameter, "invalid parameter"},
};

const Meaning kLaunchMeanings[] = {
    {kLaunchStopped, "program stopped by the door"},
    {kLaunchTimeLimit, "program stopped: it ran longer than its time limit"},
    {kLaunchWriteLimit, "program stopped: it wrote more than its limit"},
    {kLaunchRedirectFailed, "redirection target cannot be opened"},
    {kLaunchCannotStart, "program cannot be started"},
    {kLaunchSignal, "program ended by a signal"},
    {kLaunchNotFound, "program not found"},
};

// The views returned point at string literals, so they stay valid for the whole run.
template <std::size_t N>
std::string_view Find(const Meaning (&table)[N], uint16_t code) {
  for (const Meaning& m : table) {
    // The first matching row wins: code 5 passes four DOS rows and returns "access denied" from
    // the fifth.
    if (m.code == code) return m.text;
  }
  // This view's data() is null, so test empty() before using it as a C string.
  return {};
}

}  // namespace

std::string_view DosCodeMeaning(uint16_t code) { return Find(kDosMeanings, code); }
// The number alone does not tell which table applies; the caller must know its source.
std::string_view LaunchCodeMeaning(uint16_t code) { return Find(kLaunchMeanings, code); }
