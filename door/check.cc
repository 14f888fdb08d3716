// The configuration check.  Rows are marked "  " (fine), "? " (a call runs,
// but something the sysop named is not there) and "! " (a problem that
// stops a call or a transfer); any "!" row makes the exit code 1.
#include "door/check.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/external_programs.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "door/options.h"
#include "door/startup_tests.h"
#include "platform/dos_files.h"
#include "platform/launcher.h"
#include "platform/path_check.h"
#include "text/text.h"
#include "ui/door_user.h"

namespace {

// Tests a configuration without running a call and prints one row for each thing examined.
// RunConfigurationCheck loads the file, then has the paths, programs and drives checked in turn.
// Row counts the marks in State, and that count decides the closing message and the exit code.
// PathRow and ProgramRow also gather drive letters in State, so CheckDrives must come after them.
// A missing configuration file ends the check at once, while a missing .PRM file skips only the
// rows that depend on it.
enum class Need {
  kFile,       // read: must exist
  kWriteFile,  // read and written (or created beside its siblings)
  kDir,        // read: must exist
  kWriteDir,   // files are made in it (or it is created)
};

// Totals and drive letters of one run. The set keeps each letter once and in alphabetical order,
// however many settings name it.
struct CheckState {
  int problems = 0;
  int warnings = 0;
  std::set<char> drives;
};
CheckState State;

// Pads but never cuts: "TEMPDIR" at width 16 becomes 17 characters with the closing space, while a
// longer text keeps its full length and pushes the later columns right.
std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s + " ";
}

void Print(const std::string& line) { std::printf("%s\n", line.c_str()); }

void Row(char mark, const std::string& setting, const std::string& dos, const std::string& state,
         const std::string& host) {
  // The counts change nowhere else, so a result printed without Row would not affect the exit
  // code.
  if (mark == '!') ++State.problems;
  if (mark == '?') ++State.warnings;
  std::string line(1, mark);
  line += ' ';
  line += Pad(setting, 16) + Pad(dos, 30) + Pad(state, 22) + host;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  Print(line);
}

// One path setting.  required: a failure stops a call (else a warning).
void PathRow(const std::string& setting, const std::string& dos, Need need, bool required) {
  DosPathCheck c = DosCheckPath(dos);
  if (c.Drive != 0) State.drives.insert(c.Drive);
  const char bad = required ? '!' : '?';
  const bool want_dir = need == Need::kDir || need == Need::kWriteDir;
  const bool want_write = need == Need::kWriteFile || need == Need::kWriteDir;
  std::string state;
  char mark = ' ';
  if (c.Drive != 0 && !c.DriveMapped) {
    state = "drive " + std::string(1, c.Drive) + ": not mapped";
    mark = bad;
  } else if (!c.Exists) {
    if (want_write && c.ParentWritable) {
      state = "missing, will be made";
    } else {
      state = want_write ? "missing, cannot be made" : "missing";
      mark = bad;
    }
  } else if (c.IsDir != want_dir) {
    state = c.IsDir ? "is a directory" : "not a directory";
    mark = bad;
  } else if (want_write && !c.Writable) {
    state = "not writable";
    mark = bad;
  } else if (!c.Readable) {
    state = "not readable";
    mark = bad;
  } else {
    state = want_write ? "found, writable" : "found";
  }
  Row(mark, setting, dos, state, c.Host);
}

void OptionalPathRow(const std::string& setting, const std::string& dos, Need need) {
  // An empty setting prints no row at all, and a failing one is at most a warning.
  if (!dos.empty()) PathRow(setting, dos, need, false);
}

std::string NoSeparator(std::string s) {
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  // A lone separator is kept, so the root directory does not turn into an empty text; "C:\QWK\"
  // becomes "C:\QWK".
  return s;
}

// The programs a script's "# Needs: a b" line names, among its first
// lines; none for a program that is not a script.
std::vector<std::string> ScriptNeeds(const std::string& path) {
  std::vector<std::string> needs;
  DosHandle h = kNoHandle;
  if (DosOpen(path, DosAccess::kRead, &h) != kDosOk) return needs;
  char head[2048];
  std::size_t got = 0;
  uint16_t code = DosRead(h, head, sizeof head, &got);
  DosClose(h);
  if (code != kDosOk || got < 2 || head[0] != '#' || head[1] != '!') return needs;
  std::string text(head, got);
  const std::string tag = "\n# Needs:";
  std::size_t at = text.find(tag);
  if (at == std::string::npos) return needs;
  std::size_t end = text.find('\n', at + 1);
  if (end == std::string::npos) return needs;  // cut off: not trusted
  std::string words = text.substr(at + tag.size(), end - at - tag.size());
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    std::size_t j = words.find(' ', i);
    if (j == std::string::npos) j = words.size();
    if (j > i) needs.push_back(words.substr(i, j - i));
    i = j;
  }
  return needs;
}

void ProgramRow(const std::string& setting, const std::string& command) {
  if (command.empty()) {
    Row('!', setting, "", "no command", "");
    return;
  }
  std::string program = SplitCommand(command).program;
  if (program.size() >= 2 && program[1] == ':') {
    char d = UpperText(program.substr(0, 1))[0];
    if (d >= 'A' && d <= 'Z') State.drives.insert(d);
  }
  std::string found = LaunchFindProgram(program);
  if (found.empty()) {
    Row('!', setting, program, "program not found", "");
    return;
  }
  Row(' ', setting, program, "found", found);
  // A script names what it runs in a "# Needs:" line (the shipped zsend
  // and zrecv run lrzsz's sz and rz): without them the transfer fails.
  for (const std::string& need : ScriptNeeds(found)) {
    std::string where = LaunchFindProgram(need);
    if (where.empty()) {
      Row('!', setting, need, "program not found", "needed by " + found);
    } else {
      Row(' ', setting, need, "found", where);
    }
  }
}

// The launcher looks beside the door and in its shared files too, as the
// call arranges it.
void AddProgramDirToSearch() {
  for (const std::string& d : {Config.ProgramDir, SharedFilesDir()}) {
    std::string dir = DosHostPath(d);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Each directory goes to the end of PATH, so programs found through the existing entries come
    // first. An empty PATH gets no leading colon, because an empty element would mean the current
    // directory.
    std::string path = LaunchGetEnv("PATH");
    LaunchSetEnv("PATH", path.empty() ? dir : path + ":" + dir);
  }
}

void CheckPrograms() {
  Print("");
  Print("Programs");
  // Must precede the rows below, since LaunchFindProgram is to search these directories too.
  AddProgramDirToSearch();
  for (int i = 0; i < Config.CompressorCount; ++i) {
    const Compressor& c = Config.Compressors[static_cast<std::size_t>(i)];
    // Rows count from 1 while the array counts from 0, so "PACKER 1" is Compressors[0].
    std::string n = std::to_string(i + 1);
    ProgramRow("PACKER " + n + " pack", c.CompressCommand.str());
    ProgramRow("PACKER " + n + " unpack", c.DecompressCommand.str());
  }
  for (int i = 0; i < Config.ProtocolCount; ++i) {
    const Protocol& p = Config.Protocols[static_cast<std::size_t>(i)];
    std::string n = std::to_string(i + 1);
    ProgramRow("PROTOCOL " + n + " down", p.DownloadCommand.str());
    ProgramRow("PROTOCOL " + n + " up", p.UploadCommand.str());
  }
  // Having no entry at all is a warning, whereas an entry with an empty command is a problem in
  // ProgramRow.
  if (Config.CompressorCount == 0) Row('?', "PACKER", "", "none configured", "");
  if (Config.ProtocolCount == 0) Row('?', "PROTOCOL", "", "none configured", "");
}

void CheckDrives() {
  Print("");
  Print("Drives");
  if (State.drives.empty()) Print("  (no drive letters used)");
  for (char d : State.drives) {
    std::string mapping = DosDriveMapping(d);
    std::string letter = std::string(1, d) + ":";
    if (mapping.empty()) {
      // An unmapped letter is a problem here even if the setting that used it was optional and got
      // only a "?" row. For a required path, both rows add to the total.
      Row('!', letter, DosDriveVariable(d), "not mapped", "set " + DosDriveVariable(d));
    } else {
      Row(' ', letter, DosDriveVariable(d), "mapped", mapping);
    }
  }
}

void CheckNotes() {
  for (const ConfigLineNote& n : ConfigNotes) {
    if (!n.Problem.empty()) continue;  // a row of the start of a call
    Row('?', "line " + std::to_string(n.Line), n.Keyword,
        n.Unknown ? "unknown keyword" : "too few values", "passed over");
  }
}

// The rows of the BBS's files and the door's own places.
void CheckPaths() {
  Print("");
  Print("Start of a call (it stops at the first \"!\")");
  for (const StartupRow& r : StartupTests()) {
    if (r.Setting != "line") {
      DosPathCheck c = DosCheckPath(r.Dos);
      if (c.Drive != 0) State.drives.insert(c.Drive);
    }
    Row(r.Mark, r.Setting, r.Dos, r.State, r.Host);
  }
  Print("");
  Print("Paths");
  // The caller's record row above says whether a call stops on it.
  PathRow("user files", Config.UserFileDir.str(), Need::kDir, false);
  PathRow("HELPPATH", Config.HelpPath, Need::kDir, false);
  OptionalPathRow("NEWS", Config.NewsFile.str(), Need::kFile);
  OptionalPathRow("WELCOME", Config.WelcomeFile.str(), Need::kFile);
  OptionalPathRow("GOODBYE", Config.GoodbyeFile.str(), Need::kFile);
  OptionalPathRow("NEWFILES", Config.NewFilesFile.str(), Need::kFile);
  OptionalPathRow("BULLETINS", Config.BulletinDir.str(), Need::kDir);
  // A local call ends with "TOL #2" when the copy cannot be made.
  // Without them a local call can neither deliver a packet nor find a
  // reply packet; a remote call does not need them.
  if (Config.LocalQwkDir.empty()) {
    Row('?', "LOCALQWK", "", "not set: no local download", "");
  } else {
    PathRow("LOCALQWK", Config.LocalQwkDir.str(), Need::kWriteDir, true);
  }
  if (Config.LocalRepDir.empty()) {
    Row('?', "LOCALREP", "", "not set: no local upload", "");
  } else {
    PathRow("LOCALREP", Config.LocalRepDir.str(), Need::kDir, false);
  }
  if (UpperText(Config.QwkDownloadDir.str()) != "TOLVARN$.LOC" && !Config.QwkDownloadDir.empty()) {
    PathRow("QWKAREA down", NoSeparator(Config.QwkDownloadDir.str()), Need::kWriteDir, true);
    OptionalPathRow("QWKAREA up", NoSeparator(Config.QwkUploadDir.str()), Need::kDir);
  }
  if (UpperText(Config.BadPath.str()) != "NUL") {
    PathRow("BADPATH", Config.BadPath.str(), Need::kWriteDir, false);
  }
  if (UpperText(Config.EchoLogFile.str()) != "NULL") {
    PathRow("echomail log", Config.EchoLogFile.str(), Need::kWriteFile, false);
  }
}

}  // namespace

int RunConfigurationCheck(const std::vector<std::string>& args) {
  State = CheckState{};
  ResetRunValues();
  Run.StartDirectory = DosCurrentDir();
  std::string config;
  const std::string problem = CommandLineProblem(args);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), UsageText().c_str());
    return 1;
  }
  for (const std::string& a : args) {
    if (a.size() >= 2 && a[0] == '-' && (a[1] == 'T' || a[1] == 't')) {
      int16_t task;
      if (ParseTaskWord(std::string_view(a).substr(2), &task)) Run.TaskNumber = task;
    } else if (!a.empty() && a[0] != '-') {
      config = a;
    }
  }
  if (config.empty()) config = DefaultConfigurationPath();

  Print(std::string("Tolvarn ") + VersionText + "configuration check");
  Print(Pad("", 1) + Pad("Setting", 16) + Pad("DOS text", 30) + Pad("State", 22) + "Host path");
  PathRow("configuration", config, Need::kFile, true);
  if (State.problems > 0) {
    Print("");
    Print("The configuration file cannot be read: a call cannot run.");
    return 1;
  }
  LoadConfiguration(config);
  CheckNotes();
  PathRow("PRM", Config.PrmPath.str(), Need::kFile, true);
  bool have_prm = State.problems == 0;
  if (have_prm) {
    ReadSystemFiles();  // an unusable file ends the check with its own message
    PathRow("SYSFILE.DAT", Config.SystemDir.str() + "SYSFILE.DAT", Need::kFile, true);
    CheckPaths();
  }
  CheckPrograms();
  CheckDrives();
  Print("");
  if (!have_prm) Print("The BBS's files were not checked: the .PRM file is missing.");
  if (State.problems == 0) {
    Print(State.warnings == 0 ? "A call can run." : "A call can run; see the rows marked \"?\".");
    return 0;
  }
  Print(std::to_string(State.problems) + " problem(s), marked \"!\": a call cannot run as configured.");
  return 1;
}
