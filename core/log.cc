// The door's log file, the one fatal-error path (FatalCheck), CopyFile, the
// run-time error path and the exit step that logs faults nobody reported.
#include "core/log.h"

#include <cstdint>

#include "platform/exit_chain.h"
#include "core/run_values.h"
#include "platform/console.h"
#include "platform/dos_codes.h"
#include "platform/dos_files.h"
#include "text/text.h"

namespace {

constexpr std::size_t kCopyBlock = 4096;

struct LogState {
  DosHandle handle = kNoHandle;
  // Set when a write to the log failed: nothing more is written to it, so
  // the run-time error that follows cannot recurse into the log.
  bool failed = false;
  // Where RunTimeError was called from; 0 for every orderly stop.
  uint32_t fault_address = 0;
};

LogState Log;

// Labels whose code does not carry a DOS meaning (code 0: any code).
struct LabelMeaning {
  const char* label;
  uint16_t code;
  const char* text;
};
const LabelMeaning kLabelMeanings[] = {
    {"UTI #2", 1, "the caller's record is shorter than 1083 bytes"},
    {"UTI #4", 0, "TEMPDIR is not the door's to empty (the log says why)"},
    {"DOW #5", 1, "holds no message-area record"},
    {"DOW #8", 1, "holds no message-area record"},
    {"DOW #9", 1, "holds no message-area record"},
    {"  Carrier Lost", 0, "the caller's line dropped"},
    {"  TIME - Inactivity", 0, "no key for IDLETIME minutes"},
    {"  TIME - Time Limit", 0, "the caller's time in the door ran out"},
    {"Ctrl-C pressed.", 0, "the sysop ended the call at the console"},
    {"  Terminated", 0, "the door was told to stop"},
};

void WriteLogBytes(std::string_view bytes) {
  std::size_t written = 0;
  uint16_t code = DosWrite(Log.handle, bytes.data(), bytes.size(), &written);
  if (code != kDosOk || written != bytes.size()) {
    Log.failed = true;
    RunTimeError(kFaultDiskWrite);
  }
}

std::string Hex4(uint16_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, v = static_cast<uint16_t>(v >> 4)) {
    out[static_cast<std::size_t>(i)] = digits[v & 0xf];
  }
  return out;
}

}  // namespace

void OpenLog(std::string_view path) {
  CloseLog();
  DosHandle h = kNoHandle;
  // Opening for append creates a missing log.  An existing log that cannot
  // be appended to is never created afresh: that would throw away the
  // sysop's history.
  uint16_t code = DosOpenAppend(path, &h);
  FatalCheck(code, "UTI #3", path);
  Log.handle = h;
  Log.failed = false;
  Run.LogOpen = true;
  WriteLogBytes("\r\n");
}

void CloseLog() {
  if (Log.handle != kNoHandle) {
    DosClose(Log.handle);
    Log.handle = kNoHandle;
  }
  Run.LogOpen = false;
}

std::string LogLineText(char severity, std::string_view text) {
  std::string line(1, severity);
  line += ' ';
  line += TimeStampText();
  line += " TOLV ";
  line += text;
  return line;
}

void LogLine(char severity, std::string_view text) {
  if (!Run.LogOpen || Log.failed || Log.handle == kNoHandle) return;
  // One write per line: the line reaches the system at once, so the log is
  // complete up to its last line however the run ends.
  WriteLogBytes(LogLineText(severity, text) + "\r\n");
}

std::string FatalMessage(uint16_t code, std::string_view label, std::string_view file_name) {
  std::string message = "Error ";
  message += label;
  if (code != 255) message += "/" + WordToText(code);
  if (!file_name.empty()) {
    message += "  File: ";
    message += file_name;
  }
  return message;
}

void FatalReport(std::string_view message) { FatalReport(message, ""); }

void FatalReport(std::string_view message, std::string_view plain_words) {
  ConsoleLine("");
  ConsoleLine(message);
  if (!plain_words.empty()) ConsoleLine(plain_words);
  LogLine('!', message);
  CloseLog();
  if (!Run.StartDirectory.empty()) (void)DosChangeDir(Run.StartDirectory);
  ExitRun(1);
}

std::string FatalPlainWords(uint16_t code, std::string_view label, std::string_view file_name) {
  std::string words;
  const std::string unmapped =
      code == kDosInvalidDrive && !file_name.empty() ? DosUnmappedDriveVariable(file_name) : "";
  if (!unmapped.empty()) {
    // The path has no host place at all: say which variable gives it one.
    return "  " + std::string(file_name) + ": drive " + unmapped.substr(unmapped.size() - 1) +
           ": is not mapped (set " + unmapped + ")";
  }
  for (const LabelMeaning& m : kLabelMeanings) {
    if (label == m.label && (m.code == 0 || m.code == code)) words = m.text;
  }
  if (words.empty() && code != 255) {
    words = DosCodeMeaning(code);
    if (words.empty()) words = "result code " + WordToText(code);
  }
  std::string line = "  ";
  if (!file_name.empty()) {
    // Resolved while the current directory is still the one the name is
    // relative to.
    const std::string host = DosHostPath(file_name);
    line += host.empty() ? std::string(file_name) : host;
    if (!words.empty()) line += ": ";
  }
  line += words;
  return line.size() > 2 ? line : std::string();
}

void FatalCheck(uint16_t code, std::string_view label, std::string_view file_name) {
  if (code == 0) return;
  FatalReport(FatalMessage(code, label, file_name), FatalPlainWords(code, label, file_name));
}

void CopyFile(std::string_view source, std::string_view destination) {
  DosHandle in = kNoHandle;
  uint16_t code = DosOpen(source, DosAccess::kRead, &in);
  if (code != kDosOk) {
    LogLine('!', "Error TOL #1/" + IntToText(static_cast<int16_t>(code)) + " File: " +
                     std::string(source));
    return;
  }
  if (DosHostPath(source) == DosHostPath(destination)) {
    // Creating the destination would empty the source.
    DosClose(in);
    return;
  }
  DosHandle out = kNoHandle;
  FatalCheck(DosCreate(destination, &out), "TOL #2", destination);
  uint8_t buffer[kCopyBlock];
  for (;;) {
    std::size_t got = 0;
    FatalCheck(DosRead(in, buffer, sizeof buffer, &got), "TOL #3", source);
    if (got == 0) break;
    std::size_t written = 0;
    FatalCheck(DosWrite(out, buffer, got, &written), "TOL #4", destination);
    // A short write means the disk is full: the copy is incomplete, which
    // must not pass for a finished copy.
    if (written < got) FatalCheck(kDosDiskFull, "TOL #4", destination);
  }
  DosClose(out);
  DosClose(in);
}

void RunTimeError(int fault) {
  // An offset from a fixed point of the program stands in for the DOS
  // segment:offset; it stays the same for one build whatever the load address.
  auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  auto base = reinterpret_cast<uintptr_t>(&RunTimeError);
  Log.fault_address = static_cast<uint32_t>(caller - base);
  ExitRun(fault);
}

std::string RuntimeErrorText(int exit_code, uint32_t fault_address) {
  return "Runtime Error #" + IntToText(static_cast<int16_t>(exit_code)) + " at " +
         Hex4(static_cast<uint16_t>(fault_address >> 16)) + ":" +
         Hex4(static_cast<uint16_t>(fault_address & 0xffff));
}

void LogExitStep(int exit_code) {
  if (!Run.LogOpen || exit_code == 0) return;
  std::string text = RuntimeErrorText(exit_code, Log.fault_address);
  ConsoleLine("! " + TimeStampText() + " TOLV  " + text);
  LogLine('!', text);
  CloseLog();
}

void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWriteError(line);
}
