// The work directory's life cycle and the running of external programs.

#include "core/external_programs.h"

#include <vector>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_codes.h"
#include "platform/dos_files.h"
#include "platform/launcher.h"
#include "platform/port.h"
#include "text/text.h"

WorkDirState WorkDirRun;

namespace {

void NoHook() {}
ProgramHooks ExternalHooks = {NoHook, NoHook};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// WorkDir as the path every step uses.
std::string WorkDirPath() {
  const std::string& dir = Config.WorkDir.str();
  bool absolute = (!dir.empty() && IsSeparator(dir[0])) || (dir.size() >= 2 && dir[1] == ':');
  if (absolute || Run.StartDirectory.empty()) return dir;
  return Run.StartDirectory + dir;
}

std::string SwapDirLabel() { return Config.WorkDir + "\\" + kSwapDirName; }

// Enters the work directory and makes sure its swap subdirectory exists.
void EnterWorkDir(const char* enter_label) {
  FatalCheck(DosChangeDir(WorkDirPath()), enter_label, Config.WorkDir);
  uint16_t made = DosMakeDir(kSwapDirName);
  // An existing directory gives "access denied".
  if (made != kDosAccessDenied) FatalCheck(made, "TOL #7", SwapDirLabel());
}

std::vector<DosFindEntry> OrdinaryFiles() {
  std::vector<DosFindEntry> found;
  (void)DosFindFiles("*.*", false, &found);
  return found;
}

// A file that cannot be deleted (read-only, held open) stays.
void DeleteOrdinaryFiles() {
  for (const DosFindEntry& e : OrdinaryFiles()) (void)DosDelete(e.name);
}

std::string StripTrailingSeparators(std::string s) {
  while (s.size() > 1 && IsSeparator(s.back())) s.pop_back();
  return s;
}

// The launcher searches the program's own directory too, so that programs
// kept beside the door are found.
void AddProgramDirToPath() {
  if (Config.ProgramDir.empty()) return;
  std::string dir = StripTrailingSeparators(DosHostPath(Config.ProgramDir));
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

}  // namespace

bool IsProgramFileName(std::string_view name) {
  std::string up = UpperText(name);
  for (const char* part : {".EXE", ".BAT", ".COM", ".BTM", ".CMD"}) {
    if (up.find(part) != std::string::npos) return true;
  }
  return false;
}

bool CheckWorkDir() {
  WorkDirRun.ReturnDirectory = DosCurrentDir();
  if (DosMakeDir(WorkDirPath()) == kDosOk) return true;
  EnterWorkDir("TOL #6");
  for (const DosFindEntry& e : OrdinaryFiles()) {
    if (IsProgramFileName(e.name)) return false;
  }
  return true;
}

void PrepareWorkDir() {
  WorkDirRun.ReturnDirectory = DosCurrentDir();
  (void)DosMakeDir(WorkDirPath());
  EnterWorkDir("TOL #6");
  DeleteOrdinaryFiles();
  AddProgramDirToPath();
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

uint16_t RunExternal(std::string_view command) {
  CommandParts parts = SplitCommand(command);
  LaunchOptions options;
  options.port_number = Run.PortNumber;
  // A compressor runs while the door holds the line; a transfer program
  // after FossilDeinit gave it up.
  options.port_held = PortOpen(Run.PortNumber);
  // The callers release the hooks too; both calls are idempotent.
  ExternalHooks.release();
  uint16_t result = LaunchProgram(parts.program, parts.parameters, options);
  ExternalHooks.restore();
  return result;
}

void CleanWorkDir() {
  FatalCheck(DosChangeDir(WorkDirPath()), "TOL #8", Config.WorkDir);
  DeleteOrdinaryFiles();
  (void)DosChangeDir(WorkDirRun.ReturnDirectory);
  std::string pointer = WorkDirPath() + "\\" + kSwapDirName + "\\" + kPointerFileName;
  uint16_t deleted = DosDelete(pointer);
  if (deleted != kDosFileNotFound) {
    FatalCheck(deleted, "TOL #9", Config.WorkDir + "\\" + kSwapDirName + "\\" + kPointerFileName);
  }
}
