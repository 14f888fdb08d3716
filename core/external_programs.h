// External programs and the work directory.  The door compresses,
// decompresses and transfers nothing itself: it runs the programs the sysop
// configured, in the work directory (Config.WorkDir), which it prepares
// before and empties after each packet or reply.  The swap subdirectory
// TOLVARN$.SWP inside it holds the download's pointer file TOLVARN$.PTR and
// survives the emptying (its contents do not after an upload: a caller's
// archive may have put files there).
//
// A relative WorkDir is taken from the directory the door was started in
// (Run.StartDirectory), so that every step names the same directory.
#ifndef TOLVARN_CORE_EXTERNAL_PROGRAMS_H_
#define TOLVARN_CORE_EXTERNAL_PROGRAMS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The name of the swap subdirectory and of the pointer file inside it.
inline constexpr const char* kSwapDirName = "TOLVARN$.SWP";
inline constexpr const char* kPointerFileName = "TOLVARN$.PTR";
// The file in the swap subdirectory that marks a directory as the door's
// own work directory.  Only a directory that holds it is ever emptied;
// inside it, every entry is the door's to remove.
inline constexpr const char* kWorkMarkerName = "TOLVARN$.OWN";

struct WorkDirState {
  // The directory current before the work directory was entered (a host
  // path, kept whole: a cut path would return to the wrong place).
  std::string ReturnDirectory;
  // The work directory's host path once it is known to be the door's.
  std::string Host;
  // A caller's files (an upload) are in the work directory: cleaning then
  // empties the swap subdirectory too, and so does the end of the run
  // however it comes.
  bool CallerFiles = false;
  // The directory was prepared for a packet and not cleaned since: the end
  // of the run, however it comes, empties it (unless KEEPTEMP keeps a
  // download's files).
  bool PacketFiles = false;
};
extern WorkDirState WorkDirRun;

// From now on the work directory holds what a caller sent (an upload).
void NoteCallerFiles();

// What the start-up test finds, judged without changing anything (the
// configuration check shows the same).  Reason is empty when the work
// directory may be used; otherwise it is the log's line, and Label and
// Code are what the run ends with ("UTI #4" with code 255 for a directory
// that is not the door's to empty; "TOL #6" / "TOL #7" for one that cannot
// be made, entered or written).
struct WorkDirVerdict {
  std::string Reason;
  std::string Label = "UTI #4";
  uint16_t Code = 255;
  bool Exists = false;
};
WorkDirVerdict JudgeWorkDir();

// Start-up test.  When JudgeWorkDir refuses, its reason is logged and, for
// "UTI #4", false is returned with the reason in *reason (the caller ends
// the run with that label and the same reason; nothing has been changed); the other labels end the run
// here.  Refused: WorkDir is or holds the program directory, the data
// directory, a directory the BBS's files name or one of the door's
// configured directories, or it exists, does not hold the marker and holds
// anything but an empty swap subdirectory.  Lying inside any of them is
// fine.  A missing WorkDir is made with its swap subdirectory and marked,
// and the current directory stays; an existing one becomes the current
// directory and is marked when it was empty.
[[nodiscard]] bool CheckWorkDir(std::string* reason = nullptr);

// Creates (when missing) and enters the work directory, makes its swap
// subdirectory, removes every entry in it but the swap subdirectory and the
// marker (by their names on disk, links never followed, directories with
// all they hold), and sets the launcher's PATH (adds Config.ProgramDir when
// missing) and TMP entries.  It stays the current directory.  "TOL #6" /
// "TOL #7" as for CheckWorkDir; "UTI #4" when the directory is not the
// door's.
void PrepareWorkDir();

// What is held around every external program: the terminal layer gives up
// its timer and break hooks and the console before, and takes them back
// after.  While the program runs, watch is asked every tick (with the bytes
// the door relayed on the caller's line so far) whether the call's own
// limits stop it: the time limit, the idle limit, a lost carrier, the
// sysop's keys, SIGTERM.  When it did, stopped is called after restore and
// ends the run the way a wait for a key would (it returns only when the
// program alone was to stop).  The terminal layer sets them when it opens
// the console or installs a hook; until then none does anything.
struct ProgramHooks {
  void (*release)();
  void (*restore)();
  bool (*watch)(void* context, uint64_t moved) = nullptr;
  void (*stopped)() = nullptr;
};
void SetProgramHooks(const ProgramHooks& hooks);

// Runs a command text: the program name up to its first space, the rest
// (from that space on) as its parameter text.  The program hooks are
// released around the program.  Returns the program's exit code, 0 for
// success, or a non-zero code of the launcher's own (platform/launcher.h).
// A write_limit above 0 bounds in bytes what the program may write into
// the work directory (kLaunchWriteLimit when it was stopped); minutes above
// 0 bounds its running time (kLaunchTimeLimit).  A program the hooks' watch
// stopped gives kLaunchStopped, when the run goes on at all.
[[nodiscard]] uint16_t RunExternal(std::string_view command, int64_t write_limit = 0,
                                   int32_t minutes = 0);

// Enters the work directory ("TOL #8" on failure), empties it as
// PrepareWorkDir does, goes back to the return directory and deletes the
// pointer file ("TOL #9" on a failure other than its absence).
void CleanWorkDir();

// The name on disk of the regular file in the (current) work directory
// whose name is name without regard to case, the exact spelling first;
// empty when there is none.  Links, directories and other entries of that
// name never count.
std::string WorkFileOnDisk(std::string_view name);

// The program name and parameter text of a command text.
struct CommandParts {
  std::string program;
  std::string parameters;  // begins with the separating space, or is empty
};
CommandParts SplitCommand(std::string_view command);

// A program result as the log shows it after "Error #": the number, and
// for the launcher's own codes what they mean ("254 (program not found)").
std::string ProgramResultText(int16_t result);

// Why the work directory at host path work (canonical, ending in "/") must
// not be used, or empty when it may: it is or holds the program directory,
// a directory the BBS's files name or one of the door's configured
// directories.
std::string WorkDirConflict(std::string_view work);

#endif  // TOLVARN_CORE_EXTERNAL_PROGRAMS_H_
