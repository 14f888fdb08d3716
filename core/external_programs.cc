// The work directory's life cycle and the running of external programs.
//
// The work directory is the door's own: it is marked with a file when the
// door makes or first takes it, only a marked directory is ever emptied,
// and inside it every entry is the door's to remove.  Emptying works on the
// names as they are on disk, never through the DOS path mapping: a caller's
// file named "..\DOOR\TOLVARN.DAT" is one odd name in the directory, not a
// path to the door's own file.
#include "core/external_programs.h"

#include <utility>
#include <vector>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/dos_codes.h"
#include "platform/dos_files.h"
#include "platform/exit_chain.h"
#include "platform/exit_sweep.h"
#include "platform/host_tree.h"
#include "platform/launcher.h"
#include "platform/path_check.h"
#include "platform/port.h"
#include "text/text.h"

WorkDirState WorkDirRun;

namespace {

constexpr const char* kMarkerText =
    "Tolvarn's work directory.  Everything in it is deleted after each packet.\r\n";

void NoHook() {}
ProgramHooks ExternalHooks = {NoHook, NoHook, nullptr, nullptr};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// WorkDir as the path every step uses.
std::string WorkDirPath() {
  const std::string& dir = Config.WorkDir.str();
  bool absolute = (!dir.empty() && IsSeparator(dir[0])) || (dir.size() >= 2 && dir[1] == ':');
  if (absolute || Run.StartDirectory.empty()) return dir;
  return Run.StartDirectory + dir;
}

// The host path of the work directory, resolved, ending in "/".
std::string WorkDirHost() { return HostCanonicalPath(DosHostPath(WorkDirPath())); }

std::string SwapDirLabel() { return Config.WorkDir + "\\" + kSwapDirName; }

std::string SwapHost(const std::string& host) { return host + kSwapDirName + "/"; }

// The marker lives in the swap subdirectory: a directory is never among
// the files a compressor is given, and one that holds the marker cannot be
// replaced by anything a caller's archive holds.
bool HasMarker(const std::string& host) {
  return HostEntryKind(host, kSwapDirName) == HostKind::kDirectory &&
         HostEntryKind(SwapHost(host), kWorkMarkerName) != HostKind::kMissing;
}

// An unmarked directory is taken over only when it holds nothing the door
// did not leave there: nothing at all, or a swap subdirectory holding at
// most a pointer file (a work directory of an earlier version).
bool HoldsNothingForeign(const std::string& host) {
  std::vector<HostEntry> entries;
  if (HostListDirectory(host, &entries) != kDosOk) return false;
  for (const HostEntry& e : entries) {
    if (e.name != kSwapDirName || e.kind != HostKind::kDirectory) return false;
    std::vector<HostEntry> inside;
    if (HostListDirectory(SwapHost(host), &inside) != kDosOk) return false;
    for (const HostEntry& i : inside) {
      if (i.name != kPointerFileName || i.kind != HostKind::kFile) return false;
    }
  }
  return true;
}

// The swap subdirectory must be a directory of its own: anything else of
// that name (a link a caller left) is removed first.
void MakeSwapDir(const std::string& host) {
  HostKind kind = HostEntryKind(host, kSwapDirName);
  if (kind == HostKind::kDirectory) return;
  if (kind != HostKind::kMissing) (void)HostRemoveEntry(host, kSwapDirName);
  FatalCheck(HostMakeDirectory(host + kSwapDirName), "TOL #7", SwapDirLabel());
}

// The marker is made again whenever it is not a plain file.
void WriteMarker(const std::string& host) {
  MakeSwapDir(host);
  const std::string swap = SwapHost(host);
  if (HostEntryKind(swap, kWorkMarkerName) == HostKind::kFile) return;
  (void)HostRemoveEntry(swap, kWorkMarkerName);
  FatalCheck(HostCreateNewFile(swap, kWorkMarkerName, kMarkerText), "TOL #7",
             SwapDirLabel() + "\\" + kWorkMarkerName);
}

// Whether the end of the run must empty the work directory: a caller's
// upload always, a packet's files unless KEEPTEMP keeps them.
bool FilesToEmpty() {
  return WorkDirRun.CallerFiles || (WorkDirRun.PacketFiles && !Config.KeepTemp);
}

// The signal path's sweep follows the same rule.
void UpdateSweep() { ExitSweepArm(FilesToEmpty() && !WorkDirRun.Host.empty()); }

// The end of the run, however it comes (a normal end, FatalCheck, a lost
// carrier, SIGTERM, SIGHUP, a run-time error), takes the caller's packet,
// its mail and the pointer file with it.
void WorkDirExitStep(int) {
  if (!FilesToEmpty() || WorkDirRun.Host.empty()) return;
  WorkDirRun.CallerFiles = false;
  WorkDirRun.PacketFiles = false;
  ExitSweepArm(false);
  uint16_t code = HostEmptyDirectory(WorkDirRun.Host, {kSwapDirName});
  uint16_t swap = HostEmptyDirectory(SwapHost(WorkDirRun.Host), {kWorkMarkerName});
  if (code == kDosOk) code = swap;
  if (code != kDosOk) {
    LogLine('!', "Work directory " + Config.WorkDir.str() + " not emptied at the end, Error #" +
                     WordToText(code));
  }
}

// From here on the directory is the door's: links in it are never followed.
void Own(const std::string& host) {
  LinkExitStep(WorkDirExitStep);
  if (WorkDirRun.Host != host) ExitSweepSetDirectory(host, kSwapDirName, kWorkMarkerName);
  WorkDirRun.Host = host;
  DosSetNoFollowZone(host);
  UpdateSweep();
}

// Everything but the marker and the swap subdirectory goes, and the swap
// subdirectory's contents too after a caller's files were here.
void EmptyWorkDir(const std::string& host) {
  uint16_t code = HostEmptyDirectory(host, {kSwapDirName});
  MakeSwapDir(host);
  if (WorkDirRun.CallerFiles) {
    uint16_t swap = HostEmptyDirectory(SwapHost(host), {kWorkMarkerName});
    if (code == kDosOk) code = swap;
  }
  WriteMarker(host);
  if (code != kDosOk) {
    LogLine('!', "Work directory " + Config.WorkDir.str() + " not emptied, Error #" +
                     WordToText(code));
  }
}

std::string ForeignFilesText() {
  return "TEMPDIR " + Config.WorkDir.str() + " holds files that are not the door's";
}

// Enters the work directory and makes sure it is the door's, marked and
// with its swap subdirectory.  False (nothing changed) when it holds
// foreign files.
bool EnterOwnWorkDir(const char* enter_label, std::string* host) {
  FatalCheck(DosChangeDir(WorkDirPath()), enter_label, Config.WorkDir);
  *host = DosCurrentDir();
  if (!HasMarker(*host)) {
    if (!HoldsNothingForeign(*host)) return false;
  }
  WriteMarker(*host);
  Own(*host);
  return true;
}

std::string StripTrailingSeparators(std::string s) {
  while (s.size() > 1 && IsSeparator(s.back())) s.pop_back();
  return s;
}

// The launcher searches the program's own directory too, so that programs
// kept beside the door are found, and an installed door's shared files
// (the transfer scripts).
void AddDirToPath(const std::string& dos_dir) {
  if (dos_dir.empty()) return;
  std::string dir = StripTrailingSeparators(DosHostPath(dos_dir));
  std::string path = LaunchGetEnv("PATH");
  std::string wanted = UpperText(dir);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (UpperText(StripTrailingSeparators(path.substr(start, end - start))) == wanted) return;
    start = end + 1;
  }
  LaunchSetEnv("PATH", path.empty() ? dir : path + ":" + dir);
}

struct Guarded {
  std::string dos;   // as configured
  std::string what;  // for the log
};

// "TOLVARN$.LOC" stands for no QWK file area.
bool NamesAPlace(const std::string& dir) {
  return !dir.empty() && UpperText(dir) != "TOLVARN$.LOC";
}

std::vector<Guarded> GuardedDirectories() {
  std::vector<Guarded> dirs;
  dirs.push_back({Config.ProgramDir, "the program directory"});
  if (Config.DataDir != Config.ProgramDir) {
    dirs.push_back({Config.DataDir, "the door's data directory (TOLVARN_DATA)"});
  }
  for (const NamedDirectory& d : BbsDirectories()) dirs.push_back({d.Path, d.What + " directory"});
  // The door's own settings name these too.
  const std::pair<std::string, const char*> settings[] = {
      {Config.HelpPath, "the HELPPATH directory"},
      {Config.BulletinDir.str(), "the BULLETINS directory"},
      {Config.LocalQwkDir.str(), "the LOCALQWK directory"},
      {Config.LocalRepDir.str(), "the LOCALREP directory"},
      {Config.QwkUploadDir.str(), "the QWK file area's upload directory"},
      {Config.QwkDownloadDir.str(), "the QWK file area's download directory"},
      {DirectoryOf(Config.LogFile.str()), "the log file's directory"},
  };
  for (const auto& [dir, what] : settings) {
    if (NamesAPlace(dir)) dirs.push_back({dir, what});
  }
  return dirs;
}

}  // namespace

std::string WorkDirConflict(std::string_view work) {
  struct Resolved {
    std::string host;
    const Guarded* guarded;
  };
  const std::vector<Guarded> guarded = GuardedDirectories();
  std::vector<Resolved> dirs;
  for (const Guarded& g : guarded) dirs.push_back({HostCanonicalPath(DosHostPath(g.dos)), &g});
  const std::string head = "TEMPDIR " + Config.WorkDir.str();
  // The closest relation is reported: a message area's directory inside
  // the BBS's directory is named as what it is.
  for (const Resolved& d : dirs) {
    if (d.host == work) return head + " is " + d.guarded->what + " " + d.guarded->dos;
  }
  // A work directory inside one of them is fine (the usual DOS layout,
  // C:\OPUS\WORK## or C:\OPUS\TOLVARN\WORK): emptying a marked directory
  // reaches nothing outside it.
  for (const Resolved& d : dirs) {
    if (HostPathWithin(d.host, work)) return head + " holds " + d.guarded->what + " " + d.guarded->dos;
  }
  return std::string();
}

WorkDirVerdict JudgeWorkDir() {
  WorkDirVerdict v;
  const std::string unmapped = DosUnmappedDriveVariable(WorkDirPath());
  if (!unmapped.empty()) {
    v.Label = "TOL #6";
    v.Code = kDosInvalidDrive;
    v.Reason = "TEMPDIR " + Config.WorkDir.str() + " is on drive " +
               unmapped.substr(unmapped.size() - 1) + ":, which is not mapped (set " + unmapped + ")";
    return v;
  }
  const std::string host = WorkDirHost();
  v.Reason = WorkDirConflict(host);
  if (!v.Reason.empty()) return v;
  const DosPathCheck c = DosCheckPath(WorkDirPath());
  const std::string head = "TEMPDIR " + Config.WorkDir.str();
  v.Exists = c.Exists;
  if (!c.Exists) {
    if (!c.ParentWritable) {
      v.Label = "TOL #6";
      v.Code = c.ParentExists ? kDosAccessDenied : kDosPathNotFound;
      v.Reason = head + " cannot be made: its parent directory is " +
                 (c.ParentExists ? "not writable" : "missing");
    }
  } else if (!c.IsDir) {
    v.Label = "TOL #6";
    v.Code = kDosPathNotFound;
    v.Reason = head + " is not a directory";
  } else if (!HasMarker(host) && !HoldsNothingForeign(host)) {
    v.Reason = ForeignFilesText();
  } else if (!c.Writable) {
    v.Label = "TOL #7";
    v.Code = kDosAccessDenied;
    v.Reason = head + " is not writable";
  }
  return v;
}

bool CheckWorkDir(std::string* reason) {
  WorkDirRun.ReturnDirectory = DosCurrentDir();
  const WorkDirVerdict verdict = JudgeWorkDir();
  if (reason) *reason = verdict.Reason;
  if (!verdict.Reason.empty()) {
    LogLine('!', verdict.Reason);
    if (verdict.Label != "UTI #4") {
      FatalReport(FatalMessage(verdict.Code, verdict.Label, Config.WorkDir.str()),
                  "  " + verdict.Reason);
    }
    return false;
  }
  if (DosMakeDir(WorkDirPath()) == kDosOk) {
    std::string host = WorkDirHost();
    WriteMarker(host);
    Own(host);
    return true;
  }
  std::string host;
  if (!EnterOwnWorkDir("TOL #6", &host)) {
    // Files arrived since it was judged.
    if (reason) *reason = ForeignFilesText();
    LogLine('!', ForeignFilesText());
    return false;
  }
  return true;
}

void PrepareWorkDir() {
  WorkDirRun.ReturnDirectory = DosCurrentDir();
  (void)DosMakeDir(WorkDirPath());
  std::string host;
  if (!EnterOwnWorkDir("TOL #6", &host)) {
    LogLine('!', ForeignFilesText());
    FatalReport(FatalMessage(255, "UTI #4", Config.WorkDir), "  " + ForeignFilesText());
  }
  EmptyWorkDir(host);
  WorkDirRun.PacketFiles = true;
  UpdateSweep();
  AddDirToPath(Config.ProgramDir);
  AddDirToPath(SharedFilesDir());
  LaunchSetEnv("TMP", SwapDirLabel());
}

CommandParts SplitCommand(std::string_view command) {
  std::size_t space = command.find(' ');
  if (space == std::string_view::npos) return {std::string(command), {}};
  return {std::string(command.substr(0, space)), std::string(command.substr(space))};
}

std::string ProgramResultText(int16_t result) {
  std::string text = IntToText(result);
  std::string_view meaning = LaunchCodeMeaning(static_cast<uint16_t>(result));
  if (!meaning.empty()) text += " (" + std::string(meaning) + ")";
  return text;
}

void SetProgramHooks(const ProgramHooks& hooks) { ExternalHooks = hooks; }

void NoteCallerFiles() {
  WorkDirRun.CallerFiles = true;
  UpdateSweep();
}

uint16_t RunExternal(std::string_view command, int64_t write_limit, int32_t minutes) {
  CommandParts parts = SplitCommand(command);
  LaunchOptions options;
  options.port_number = Run.PortNumber;
  // A compressor runs while the door holds the line; a transfer program
  // after FossilDeinit gave it up.
  options.port_held = PortOpen(Run.PortNumber);
  options.write_limit = write_limit;
  if (minutes > 0) options.time_limit_ticks = static_cast<uint32_t>(minutes) * kTicksPerMinute;
  options.watch = ExternalHooks.watch;
  // The callers release the hooks too; both calls are idempotent.
  ExternalHooks.release();
  uint16_t result = LaunchProgram(parts.program, parts.parameters, options);
  ExternalHooks.restore();
  if (result == kLaunchStopped && ExternalHooks.stopped != nullptr) ExternalHooks.stopped();
  return result;
}

void CleanWorkDir() {
  FatalCheck(DosChangeDir(WorkDirPath()), "TOL #8", Config.WorkDir);
  std::string host = DosCurrentDir();
  // Only the door's own directory is ever emptied.
  if (HasMarker(host)) EmptyWorkDir(host);
  WorkDirRun.CallerFiles = false;
  WorkDirRun.PacketFiles = false;
  UpdateSweep();
  (void)DosChangeDir(WorkDirRun.ReturnDirectory);
  std::string pointer = WorkDirPath() + "\\" + kSwapDirName + "\\" + kPointerFileName;
  uint16_t deleted = DosDelete(pointer);
  if (deleted != kDosFileNotFound) {
    FatalCheck(deleted, "TOL #9", Config.WorkDir + "\\" + kSwapDirName + "\\" + kPointerFileName);
  }
}

std::string WorkFileOnDisk(std::string_view name) {
  std::vector<HostEntry> entries;
  if (HostListDirectory(DosCurrentDir(), &entries) != kDosOk) return std::string();
  std::string wanted = UpperText(name);
  std::string found;
  for (const HostEntry& e : entries) {
    if (e.kind != HostKind::kFile || UpperText(e.name) != wanted) continue;
    if (e.name == name) return e.name;
    if (found.empty()) found = e.name;
  }
  return found;
}
