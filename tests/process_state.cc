// The reset of the door's process-wide state between tests.
#include "tests/process_state.h"

#include <string>

#include "core/external_programs.h"
#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "platform/dos_files_test_helper.h"
#include "platform/exit_sweep.h"
#include "platform/launcher.h"
#include "qwk/blocks.h"
#include "qwk/control_files_test_helper.h"
#include "qwk/download_test_helper.h"
#include "qwk/scan.h"
#include "rep/import.h"
#include "rep/reply_clock_test_helper.h"
#include "tests/test_clock.h"
#include "ui/door_user.h"
#include "ui/remote_io.h"

namespace {

// Keeps the directory current when RecordStartState ran, so that ResetProcessState can return
// there after a test has moved elsewhere. Recording has to come before the first directory change;
// the reset only reads the value, so it can run any number of times.
std::string start_directory;

}  // namespace

void RecordStartState() { start_directory = DosCurrentDir(); }

void ResetProcessState() {
  // Assigning a freshly built object puts every member back to its initial value, so a field added
  // to the struct later needs no line here.
  Config = Settings{};
  ConfigNotes.clear();
  Run = RunValues{};
  BbsUser = BbsUserRecord{};
  DoorUser = DoorUserState{};
  RemoteIo = RemoteIoState{};
  WorkDirRun = WorkDirState{};
  Scan = ScanState{};
  BlockNumber = 0;
  LastImport = ImportOutcome{};

  CloseLog();
  UseHostTicks();
  SetReplyClock(nullptr);
  SetPacketClock(nullptr);
  ForgetTimeZone();
  DosSetWriteSeam(nullptr);
  DosSetStepSeam(nullptr);
  ExitSweepArm(false);
  ExitSweepSetDirectory("", "", "");
  DosSetNoFollowZone("");
  LaunchClearEnvironment();
  // Empty when nothing was recorded; the current directory is then left alone.
  if (!start_directory.empty()) (void)DosChangeDir(start_directory);
  // Stays after the directory change, so that nothing cached during that call outlives the reset.
  DosForgetCache();
}
