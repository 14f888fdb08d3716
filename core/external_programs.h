// External programs and the work directory.  The door compresses,
// decompresses and transfers nothing itself: it runs the programs the sysop
// configured, in the work directory (Config.WorkDir), which it prepares
// before and empties after each packet or reply.  The swap subdirectory
// TOLVARN$.SWP inside it holds the download's pointer file TOLVARN$.PTR and
// survives every emptying.
//
// A relative WorkDir is taken from the directory the door was started in
// (Run.StartDirectory), so that every step names the same directory.
#ifndef TOLVARN_CORE_EXTERNAL_PROGRAMS_H_
#define TOLVARN_CORE_EXTERNAL_PROGRAMS_H_

#include <cstdint>
#include <string>
#include <string_view>

// The name of the swap subdirectory and of the pointer file inside it.
inline constexpr const char* kSwapDirName = "TOLVARN$.SWP";
inline constexpr const char* kPointerFileName = "TOLVARN$.PTR";

struct WorkDirState {
  // The directory current before the work directory was entered (a host
  // path, kept whole: a cut path would return to the wrong place).
  std::string ReturnDirectory;
};
extern WorkDirState WorkDirRun;

// Start-up test.  A WorkDir that can be created is new and usable (true;
// the current directory is unchanged).  An existing one becomes the current
// directory, gets its swap subdirectory and gives false when one of its
// ordinary files is a program file (a name holding ".EXE", ".BAT", ".COM",
// ".BTM" or ".CMD"), which the caller reports as "UTI #4"; nothing is
// deleted.  Ends the run with "TOL #6" / "TOL #7" when it cannot be entered
// or the swap subdirectory can neither be made nor found.
[[nodiscard]] bool CheckWorkDir();

// Creates (when missing) and enters the work directory, makes its swap
// subdirectory, deletes every ordinary file in it (subdirectories are left
// alone; a file that cannot be deleted stays), and sets the launcher's PATH
// (adds Config.ProgramDir when missing) and TMP entries.  It stays the
// current directory.  "TOL #6" / "TOL #7" as for CheckWorkDir.
void PrepareWorkDir();

// What is held around every external program: the terminal layer gives up
// its timer and break hooks and the console before, and takes them back
// after.  The terminal layer sets them when it opens the console or installs
// a hook; until then both do nothing.
struct ProgramHooks {
  void (*release)();
  void (*restore)();
};
void SetProgramHooks(const ProgramHooks& hooks);

// Runs a command text: the program name up to its first space, the rest
// (from that space on) as its parameter text.  The program hooks are
// released around the program.  Returns the program's exit code, 0 for
// success, or a non-zero code of the launcher's own (platform/launcher.h).
[[nodiscard]] uint16_t RunExternal(std::string_view command);

// Enters the work directory ("TOL #8" on failure), deletes every ordinary
// file in it, goes back to the return directory and deletes the pointer
// file ("TOL #9" on a failure other than its absence).
void CleanWorkDir();

// The program name and parameter text of a command text.
struct CommandParts {
  std::string program;
  std::string parameters;  // begins with the separating space, or is empty
};
CommandParts SplitCommand(std::string_view command);

// A program result as the log shows it after "Error #": the number, and
// for the launcher's own codes what they mean ("254 (program not found)").
std::string ProgramResultText(int16_t result);

// True when a file name marks its directory as one not to empty.
bool IsProgramFileName(std::string_view name);

#endif  // TOLVARN_CORE_EXTERNAL_PROGRAMS_H_
