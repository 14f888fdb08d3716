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

// Run-time fault numbers (the exit codes of faults that no check reports).
enum RunTimeFault : int {
  kFaultDiskRead = 100,     // a read failed after the file was opened
  kFaultDiskWrite = 101,    // a write failed or wrote short
  kFaultFileNotOpen = 103,  // an operation on a file that is not open
  kFaultSeek = 105,         // a seek or size query failed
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

// Copies source to destination byte for byte (TOL #1 .. TOL #4).
void CopyFile(std::string_view source, std::string_view destination);

// The run-time error path: ends the run with this fault number.
[[noreturn]] void RunTimeError(int fault);

// Message on the local console (standard error), with a line end.
void ConsoleLine(std::string_view text);

#endif  // TOLVARN_CORE_LOG_H_
