// The top level of one run: module start-up in order, the command line, the
// start of the call, the main menu and the orderly end.  Every way out of
// the run goes through ExitRun (platform/exit_chain.h), so the modules' clean-up
// steps run in reverse order however the run ends.
#ifndef TOLVARN_DOOR_RUN_H_
#define TOLVARN_DOOR_RUN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Loads one configuration file (empty: the default beside the program).
using ConfigLoader = void (*)(std::string_view path);

// The command line, taken in order: a word not starting with "-" is a
// configuration file, loaded at once; "-T<n>" sets Run.TaskNumber (as
// ParseTaskWord reads n; -1 when it cannot, which the program never
// starts: CommandLineProblem refuses such a line first); "-K" sets
// Run.ForceLocal; any other "-" word is ignored.  Letters are case-free.
// When no word names a configuration file, the default one is loaded after
// all of them.  load is LoadConfigurationAndSystemFiles in the program.
void ProcessArguments(const std::vector<std::string>& args, ConfigLoader load);

// One configuration file, then the .PRM and SYSFILE.DAT it leads to: the
// loader the run hands to ProcessArguments.
void LoadConfigurationAndSystemFiles(std::string_view path);

// Module initialisation, before anything else: hooks, the launcher's
// environment table, StartDirectory and the exit step, the local output
// channel, ShowMenuOnce.
void InitialiseModules();

// The start of the call, up to the opening screen: run values, command
// line, configuration, log ("UTI #3"), work directory ("UTI #4"), caller's
// record, serial driver, INITIAL.OEC, door record, opening screen.
void StartCall(const std::vector<std::string>& args);

// The caller's minutes after the door's share of the time is charged:
// minutes - used + (used x refund) div 100, never below 0 (a refund above
// 100 charges nothing).
uint16_t ChargedMinutes(uint16_t minutes, uint8_t used, uint16_t refund);

// The orderly end after Quit: time charged, caller's record written back,
// door record saved, closing screen, "End (0)", StartDirectory restored,
// serial driver released, exit code 0.
[[noreturn]] void EndCall();

// The whole run for these arguments (the program's own name excluded).
[[noreturn]] void RunDoor(const std::vector<std::string>& args);

#endif  // TOLVARN_DOOR_RUN_H_
