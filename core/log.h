// The door's log, its one fatal-error path and its run-time error path.
//
// LogLine appends "S DD Mon HH:MM:SS TOLV text" to the log, flushed per
// line.  FatalCheck reports a failed operation on the local console and in
// the log and ends the run with exit code 1.  RunTimeError ends the run with
// a run-time fault number through the exit step, which logs it.
#ifndef TOLVARN_CORE_LOG_H_
#define TOLVARN_CORE_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

// Run-time fault numbers: the exit codes of faults that no check reports.
// The exit step logs them as "Runtime Error #N at SSSS:OOOO".
//   100  a read failed after the file was opened (also a short read where
//        a whole record was required and no label applies)
//   101  a write failed or wrote short (also a failed write to the log)
//   103  an operation on a file that is not open
//   105  a seek or size query failed
//   203  out of memory
// Exit codes 0, 1 and 99 are the orderly ends; they never come from here.
enum RunTimeFault : int {
  kFaultDiskRead = 100,
  kFaultDiskWrite = 101,
  kFaultFileNotOpen = 103,
  kFaultSeek = 105,
  kFaultOutOfMemory = 203,
};

// Opens the log for appending (creating it when missing); "UTI #3" on
// failure.  Writes the separating empty line and sets Run.LogOpen.
void OpenLog(std::string_view path);
// Closes the log (Run.LogOpen := false).  Safe when it is closed.
void CloseLog();

// Appends one log line; nothing while the log is closed.
void LogLine(char severity, std::string_view text);
// The log line LogLine would write, without its line end (for tests).
std::string LogLineText(char severity, std::string_view text);

// Code 0 returns at once.  Otherwise: console message, log line, log closed,
// StartDirectory restored, exit code 1.  Code 255 shows no code.
void FatalCheck(uint16_t code, std::string_view label, std::string_view file_name);
// The message FatalCheck shows for these arguments.
std::string FatalMessage(uint16_t code, std::string_view label, std::string_view file_name);
// The line in plain words the console shows after the message: the host
// path of the file and what the code means ("  /srv/bbs/opus.prm: file not
// found"); empty when there is nothing to say.  The log keeps the message
// alone.
std::string FatalPlainWords(uint16_t code, std::string_view label, std::string_view file_name);
// The reporting half of FatalCheck for a message already built: console
// (the message, then plain_words when not empty), log line, log closed,
// StartDirectory restored, exit code 1.
[[noreturn]] void FatalReport(std::string_view message);
[[noreturn]] void FatalReport(std::string_view message, std::string_view plain_words);

// Copies source to destination byte for byte; the destination gets the
// current time.  A source that cannot be opened is logged ("TOL #1") and
// the run goes on; a failed create, read or write (a short write too) ends
// the run ("TOL #2", "TOL #3", "TOL #4").  Copying a file onto itself does
// nothing.
void CopyFile(std::string_view source, std::string_view destination);

// The run-time error path: ends the run with this fault number.  The fault
// address logged is where RunTimeError was called from, as an offset into
// the program.
[[noreturn]] void RunTimeError(int fault);

// The exit step, linked at the head of the clean-up chain at start-up: when
// the log is open and the exit code is not 0, it reports "Runtime Error #"
// with the code and the fault address (0000:0000 for orderly stops) on the
// console and in the log, then closes the log.
void LogExitStep(int exit_code);
// "Runtime Error #N at SSSS:OOOO" for this code and 32-bit fault address.
std::string RuntimeErrorText(int exit_code, uint32_t fault_address);

// Message on the local console (standard error), followed by "\n".
void ConsoleLine(std::string_view text);

#endif  // TOLVARN_CORE_LOG_H_
