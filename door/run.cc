// The run of one call, from module start-up to the exit code.  The order of
// the steps matters: the log is open before anything that may fail with a
// label the sysop should find in it, and the caller's record is written back
// only on the orderly end.
#include "door/run.h"

#include <algorithm>
#include <new>

#include "door/call_screens.h"
#include "door/options.h"
#include "door/startup_tests.h"
#include "platform/exit_chain.h"
#include "core/external_programs.h"
#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "platform/launcher.h"
#include "text/text.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"

namespace {

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void RestoreStartDirectory() {
  if (!Run.StartDirectory.empty()) (void)DosChangeDir(Run.StartDirectory);
}

}  // namespace

void ProcessArguments(const std::vector<std::string>& args, ConfigLoader load) {
  // (A DOS build switches local output to BIOS calls here; this console
  // needs nothing.)
  bool loaded = false;
  for (const std::string& arg : args) {
    if (arg.empty()) continue;  // DOS never passes an empty word
    if (arg[0] != '-') {
      // Loaded at once, so "##" in it takes the task number known so far.
      load(arg);
      loaded = true;
      continue;
    }
    char letter = arg.size() > 1 ? UpperLetter(arg[1]) : '\0';
    if (letter == 'T') {
      int16_t task;
      Run.TaskNumber = ParseTaskWord(std::string_view(arg).substr(2), &task) ? task : int16_t{-1};
    } else if (letter == 'K') {
      Run.ForceLocal = true;
    }
  }
  if (!loaded) load("");
}

void InitialiseModules() {
  InstallTimerHook();
  LaunchClearEnvironment();
  Run.StartDirectory = DosCurrentDir();
  LinkExitStep(LogExitStep);
  // Memory that runs out ends the run through the clean-up chain too (the
  // work directory emptied), not by an abort.
  std::set_new_handler([] { RunTimeError(kFaultOutOfMemory); });
  InstallBreakHook();
  OpenLocalOutput();
  Run.ShowMenuOnce = false;
}

void LoadConfigurationAndSystemFiles(std::string_view path) {
  LoadConfiguration(path);
  ReadSystemFiles();
}

void StartCall(const std::vector<std::string>& args) {
  // Every file is opened shared by the DOS layer; Ctrl-Break checking has
  // no counterpart on this host.
  ResetRunValues();
  ProcessArguments(args, LoadConfigurationAndSystemFiles);
  // The same tests as "tolvarn --check": the call stops where it says "!".
  const std::vector<StartupRow> tests = StartupTests();
  StopAtFirstProblem(tests, false);
  OpenLog(Config.LogFile.str());
  StopAtFirstProblem(tests, true);
  std::string refused;
  if (!CheckWorkDir(&refused)) {
    FatalReport(FatalMessage(255, "UTI #4", Config.WorkDir.str()), "  " + refused);
  }
  ReadCaller();
  FossilInit(Run.PortNumber);
  SetFlowControl(Run.PortNumber, true);
  ShowTextFile(Run.PortNumber, false, Config.HelpPath + "INITIAL.OEC");
  LoadDoorUser();
  OpeningScreen();
}

uint16_t ChargedMinutes(uint16_t minutes, uint8_t used, uint16_t refund) {
  // Wider than the record's 16 bits on purpose: a long transfer can charge
  // more minutes than are left, and a wrapped difference would hand the
  // caller some 65000 minutes.  A refund above 100 % charges nothing.
  int32_t given_back = static_cast<int32_t>(used) * refund / 100;
  int32_t charge = std::max<int32_t>(0, used - given_back);
  return static_cast<uint16_t>(std::max<int32_t>(0, minutes - charge));
}

void EndCall() {
  BbsUser.SetMinutesLeft(ChargedMinutes(BbsUser.MinutesLeft(), Run.MinutesUsed, Config.Refund));
  WriteCaller();
  SaveDoorUser();
  CloseDoorUser();
  ClosingScreen();  // ends with the "End (0)" log line
  CloseLog();
  RestoreStartDirectory();
  FossilDeinit(Run.PortNumber);
  ExitRun(0);
}

void RunDoor(const std::vector<std::string>& args) {
  InitialiseModules();
  StartCall(args);
  MainMenu();
  EndCall();
}
