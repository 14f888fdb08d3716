// The tests a call makes at start-up, once the configuration, the .PRM and
// SYSFILE.DAT are read, judged without changing anything.  "tolvarn
// --check" prints them as rows and the call stops at the first that fails,
// with the same reason on the console and in the log, so the two cannot
// drift: the log can be opened, the work directory is the door's, the
// caller's record of the node asked for opens for reading and writing and
// is whole, a remote caller's line can be opened, TOLVARN.DAT opens or can
// be made, SYSMSG.DAT opens for reading.
#ifndef TOLVARN_DOOR_STARTUP_TESTS_H_
#define TOLVARN_DOOR_STARTUP_TESTS_H_

#include <string>
#include <vector>

struct StartupRow {
  std::string Setting;  // "LOGFILE", "TEMPDIR", "caller record" ...
  std::string Dos;      // the DOS text, as configured
  std::string State;    // "found, writable", "file not found" ...
  std::string Host;     // the host path it maps to
  // ' ' fine, '?' worth a look (the call goes on), '!' the call stops here.
  char Mark = ' ';
  // The message the call ends with ("Error UTI #1/2  File: ..."), empty
  // for a row it goes on after ('!' then stops a transfer), and the reason
  // in plain words: the console's second line and a log line (a row the
  // call goes on after is logged too when it has one).
  std::string Message;
  std::string Reason;
};

// The rows, in the order the call meets them: the values of TOLVARN.CFG
// and SYSFILE.DAT the door cannot take as written first.
std::vector<StartupRow> StartupTests();

// The call's side: ends the run at the first '!' row, if any.  The log
// row's failure is reported before the log is opened; call this once with
// log_open false before OpenLog (only that row can stop then) and once
// with true after it.
void StopAtFirstProblem(const std::vector<StartupRow>& rows, bool log_open);

#endif  // TOLVARN_DOOR_STARTUP_TESTS_H_
