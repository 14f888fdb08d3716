// Start-up tests shared by the call and the configuration check.  Each file
// is opened the way the call opens it (for reading what is only read, for
// reading and writing what is written) and closed again, so the code shown
// is the one the call would meet; nothing is created.
#include "door/startup_tests.h"

#include <cstdint>

#include "core/external_programs.h"
#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_codes.h"
#include "platform/dos_files.h"
#include "platform/path_check.h"
#include "platform/port.h"
#include "text/text.h"
#include "ui/door_user.h"

namespace {

std::string Words(uint16_t code) {
  std::string_view meaning = DosCodeMeaning(code);
  return meaning.empty() ? "result code " + WordToText(code) : std::string(meaning);
}

StartupRow Fine(std::string setting, const std::string& dos, std::string state) {
  StartupRow row;
  row.Setting = std::move(setting);
  row.Dos = dos;
  row.State = std::move(state);
  row.Host = DosCheckPath(dos).Host;
  return row;
}

void Stop(StartupRow* row, uint16_t code, const std::string& label, const std::string& state) {
  row->Mark = '!';
  row->State = state;
  row->Message = FatalMessage(code, label, row->Dos);
  row->Reason = (row->Host.empty() ? row->Dos : row->Host) + ": " + state;
}

// A file that is opened, or created when missing (the log, for writing;
// TOLVARN.DAT, for reading and writing).
StartupRow OpenedOrMade(const std::string& setting, const std::string& dos, const char* label,
                        DosAccess access) {
  StartupRow row = Fine(setting, dos, "found, writable");
  const DosPathCheck c = DosCheckPath(dos);
  if (c.Drive != 0 && !c.DriveMapped) {
    Stop(&row, kDosInvalidDrive, label,
         "drive " + std::string(1, c.Drive) + ": is not mapped (set " + DosDriveVariable(c.Drive) + ")");
    return row;
  }
  if (c.Exists) {
    DosHandle h = kNoHandle;
    uint16_t code = DosOpen(dos, access, &h);
    if (code == kDosOk) {
      DosClose(h);
    } else {
      Stop(&row, code, label, Words(code));
    }
  } else if (c.ParentWritable) {
    row.State = "missing, will be made";
  } else {
    uint16_t code = c.ParentExists ? kDosAccessDenied : kDosPathNotFound;
    Stop(&row, code, label, "missing, cannot be made: " + Words(code));
  }
  return row;
}

StartupRow WorkDirRow() {
  const WorkDirVerdict v = JudgeWorkDir();
  StartupRow row = Fine("TEMPDIR", Config.WorkDir.str(), v.Exists ? "found, the door's" : "missing, will be made");
  if (!v.Reason.empty()) {
    row.Mark = '!';
    row.State = v.Reason;
    row.Message = FatalMessage(v.Code, v.Label, Config.WorkDir.str());
    row.Reason = v.Reason;
  }
  return row;
}

struct CallerLine {
  bool read = false;
  uint16_t speed = 0;
  uint16_t port = 0;
};

StartupRow CallerRow(CallerLine* line) {
  const std::string path = CallerFileName();
  const char* setting = Run.TaskNumber < 0 ? "LOCALUSER" : "caller record";
  StartupRow row = Fine(setting, path, "found");
  if (path.empty()) {
    Stop(&row, kDosFileNotFound, "UTI #1", "LOCALUSER is not set (a call without -T needs it)");
    return row;
  }
  DosHandle h = kNoHandle;
  uint16_t code = DosOpen(path, DosAccess::kReadWrite, &h);
  if (code != kDosOk) {
    // The BBS writes the record before it starts the door; the door never
    // makes one.
    Stop(&row, code, "UTI #1", Words(code));
    return row;
  }
  uint8_t record[kBbsUserSize];
  std::size_t got = 0;
  uint16_t read = DosRead(h, record, sizeof record, &got);
  DosClose(h);
  if (read != kDosOk || got < kBbsUserSize) {
    Stop(&row, 1, "UTI #2", "shorter than 1083 bytes");
    return row;
  }
  line->read = true;
  line->speed = GetU16(record + kUserBaudRate);
  line->port = GetU16(record + kUserPort);
  return row;
}

StartupRow LineRow(const CallerLine& line) {
  StartupRow row;
  row.Setting = "line";
  row.Dos = "TOLVARN_PORT" + std::to_string(line.port);
  row.Host = PortDeviceSpec(line.port);
  row.State = "can be opened";
  const std::string why = PortProbe(line.port);
  if (!why.empty()) {
    row.Mark = '!';
    row.State = why;
    row.Message = "Fossil not activated, Driver not found!!!";
    row.Reason = why;
  }
  return row;
}

StartupRow SysMsgRow() {
  StartupRow row = Fine("SYSMSG.DAT", SysMsgPath(), "found");
  DosHandle h = kNoHandle;
  uint16_t code = DosOpen(SysMsgPath(), DosAccess::kRead, &h);
  if (code == kDosOk) {
    DosClose(h);
  } else {
    Stop(&row, code, "DOO #4", Words(code));
  }
  return row;
}

// DOS texts longer than their maximum: a cut path would name another
// place, so the call stops on one; a BBSID is cut (packet names are what
// the callers' readers know) and the cut logged.
void ValueRows(std::vector<StartupRow>* rows) {
  for (const ConfigLineNote& n : ConfigNotes) {
    if (n.Problem.empty()) continue;
    StartupRow row;
    row.Setting = "line " + std::to_string(n.Line);
    row.Dos = n.Keyword;
    row.State = n.Problem;
    row.Host = n.Value;
    row.Mark = n.Stops ? '!' : '?';
    row.Reason = Config.ConfigFile + " line " + std::to_string(n.Line) + ": " + n.Keyword + " " +
                 n.Value + " is " + n.Problem;
    if (n.Stops) row.Message = FatalMessage(kDosInvalidData, "DOO #1", Config.ConfigFile);
    rows->push_back(row);
  }
  if (!Config.QwkAreaProblem.empty()) {
    StartupRow row;
    row.Setting = "QWKAREA";
    row.Dos = Config.QwkAreaText.str();
    row.State = Config.QwkAreaProblem;
    row.Mark = '!';  // no copy to the area can be made
    row.Reason = Config.QwkAreaProblem;
    rows->push_back(row);
  }
}

}  // namespace

std::vector<StartupRow> StartupTests() {
  std::vector<StartupRow> rows;
  ValueRows(&rows);
  rows.push_back(OpenedOrMade("LOGFILE", Config.LogFile.str(), "UTI #3", DosAccess::kWrite));
  rows.push_back(WorkDirRow());
  CallerLine line;
  rows.push_back(CallerRow(&line));
  if (line.read && Run.TaskNumber >= 0 && line.speed != 0 && !Run.ForceLocal) {
    rows.push_back(LineRow(line));
  }
  rows.push_back(OpenedOrMade("TOLVARN.DAT", DoorUserPath(), "USE #2", DosAccess::kReadWrite));
  rows.push_back(SysMsgRow());
  return rows;
}

void StopAtFirstProblem(const std::vector<StartupRow>& rows, bool log_open) {
  for (const StartupRow& row : rows) {
    if (row.Message.empty()) {
      if (log_open && !row.Reason.empty()) LogLine('!', row.Reason);
      continue;
    }
    // Before the log is open only the log's own failure may stop the run:
    // every other one is to be logged.
    if (!log_open && row.Setting != "LOGFILE") return;
    LogLine('!', row.Reason);
    FatalReport(row.Message, "  " + row.Reason);
  }
}
