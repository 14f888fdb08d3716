// Remote I/O and the watchdog.  Output goes down the line a whole text at a
// time (the carrier is still watched throughout), the echo goes to the
// local console, and WaitKey polls the keyboard and the line one tick at a
// time while it checks the idle clock, the time limit, Ctrl-Break and the
// carrier.
#include "ui/remote_io.h"

#include "platform/exit_chain.h"
#include "core/log.h"
#include "core/external_programs.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port.h"
#include "ui/line_leftovers.h"
#include "ui/tags.h"

RemoteIoState RemoteIo;

namespace {

constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlK = 11;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;
constexpr uint8_t kCr = 13;
constexpr uint8_t kPreReadMark = 255;
constexpr uint32_t kPollMs = 55;  // one tick
constexpr std::size_t kKeysTakenAtCheck = 16;
// After a transfer program: how long the line must stay quiet before its
// bytes are keys again (half a second), and the longest it is drained.
constexpr uint32_t kQuietTicks = 9;
constexpr uint32_t kMostDrainTicks = 182;
// What the drain looks at; a caller types far less in ten seconds.
constexpr std::size_t kMostKeptBytes = 4096;

// How long the door's last words to a caller whose line takes nothing may
// wait before the run ends without them.
constexpr uint32_t kFarewellTicks = 18;
// How often the carrier of a line lent to a program is looked at.
constexpr uint32_t kCarrierProbeTicks = 18;

struct HookFlags {
  bool timer = false;
  bool brk = false;
  bool released = false;  // an external program runs
  bool exit_step_linked = false;
  bool port_step_linked = false;
  uint16_t port = kLocalPort;  // the line FossilInit opened last
};
HookFlags Hooks;

// However the run ends, the BBS gets its line back in the modes it gave.
void ReleasePortStep(int) {
  if (PortOpen(Hooks.port)) PortDeinit(Hooks.port);
}

// The system or the BBS asked the door to end: the same way out as a lost
// carrier, with its own log line.
void EndIfTerminated() {
  if (ConsoleTerminateRequested()) FatalCheck(255, "  Terminated", "");
}

[[noreturn]] void CarrierLostWhileSending() {
  ConsoleLine("Carrier Lost - Exiting[99]");
  ExitRun(99);
}

// What ended a wait other than a key: the outcomes of a key wait.
// kProgramOnly: the sysop's Ctrl-C stops the program, the call goes on.
enum class CallEnd : uint8_t {
  kNone, kTerminated, kBreak, kInactivity, kTimeLimit, kCarrier, kProgramOnly
};

// The end the watch of a send or of a program found.
CallEnd OutputEnd = CallEnd::kNone;

struct ProgramRun {
  uint32_t start = 0;
  uint32_t moved_at = 0;
  uint32_t carrier_at = 0;
  uint64_t moved = 0;
  CallEnd reason = CallEnd::kNone;
};
ProgramRun Program;

// Ends the run the way WaitKey does for the same cause.
[[noreturn]] void EndCall(CallEnd why) {
  const uint16_t port = Run.PortNumber;
  RemoteIo.Ending = true;
  // Taken back from a program, so that the caller reads why.
  if (why != CallEnd::kCarrier && why != CallEnd::kTerminated && RemoteIo.LineLent) {
    FossilInit(port);
  }
  switch (why) {
    case CallEnd::kTerminated:
      FatalCheck(255, "  Terminated", "");
      break;
    case CallEnd::kBreak:
      SendLine(port, "");
      SendLine(port, "* Ctrl-C *");
      FatalCheck(255, "Ctrl-C pressed.", "");
      break;
    case CallEnd::kInactivity:
      SendLine(port, "");
      SendLine(port, "Inactivity");
      FatalCheck(255, "  TIME - Inactivity", "");
      break;
    case CallEnd::kTimeLimit:
      SendLine(port, "");
      SendLine(port, "Time Limit");
      FatalCheck(255, "  TIME - Time Limit", "");
      break;
    default:
      FatalCheck(255, "  Carrier Lost", "");
      break;
  }
  ExitRun(1);
}

// Whole translated text down the line; a lost carrier ends the run, and
// so does a limit met while the line took nothing.  The door's last words
// are given up when the line does not take them.
void SendBytes(uint16_t port, std::string_view bytes) {
  if (port == kLocalPort) return;
  if (!CarrierPresent(port)) {
    if (RemoteIo.Ending) return;
    CarrierLostWhileSending();
  }
  if (PortSendBlock(port, bytes)) return;
  if (RemoteIo.Ending) return;
  if (OutputEnd != CallEnd::kNone) EndCall(OutputEnd);
  CarrierLostWhileSending();
}

void ReleaseHooksStep(int) {
  TicksHookRelease();
  ConsoleBreakHookRelease();
}

void LinkHooksStep() {
  if (Hooks.exit_step_linked) return;
  Hooks.exit_step_linked = true;
  LinkExitStep(ReleaseHooksStep);
}

bool Printable(uint8_t key) { return key >= 32 && key <= 126; }

void TakeTypedKeys(std::size_t limit);

// The echo of what is being typed looks at the keyboard every time: a
// paste goes on arriving while it is echoed, and a Ctrl-C in it stops.
void EchoTyped(std::string_view text) {
  ConsoleEcho(text);
  TakeTypedKeys(text.size());
}

void EchoKey(uint16_t port, uint8_t key) {
  (void)SendChar(port, key);
  EchoTyped(std::string_view(reinterpret_cast<const char*>(&key), 1));
}

}  // namespace

// The text for the caller's line: the echo's own translation when the
// caller has ANSI too, none in local mode.
std::string LineBytes(uint16_t port, std::string_view text, const std::string& ansi) {
  if (port == kLocalPort) return std::string();
  return Run.OutputMode == kOutputAnsi ? ansi : TranslateTags(text, Run.OutputMode);
}

void SendText(uint16_t port, std::string_view text) {
  EndIfTerminated();
  const std::string ansi = TranslateTags(text, kOutputAnsi);
  SendBytes(port, LineBytes(port, text, ansi));
  LocalWrite(ansi);
}

void SendLine(uint16_t port, std::string_view text) {
  EndIfTerminated();
  std::string ansi = TranslateTags(text, kOutputAnsi);
  SendBytes(port, LineBytes(port, text, ansi) + "\r\n");
  ansi += "\r\n";
  LocalWrite(ansi);
}

bool SendChar(uint16_t port, uint8_t byte) {
  if (port == kLocalPort) return true;
  if (!CarrierPresent(port)) CarrierLostWhileSending();
  PortSend(port, byte);
  return !StatusBit(port, 7);
}

bool CarrierPresent(uint16_t port) { return port == kLocalPort || StatusBit(port, 4); }

bool StatusBit(uint16_t port, int selector) {
  static constexpr uint16_t kBits[8] = {0, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100, 0x2000, 0x8000};
  if (selector < 1 || selector > 7) return false;
  return (PortStatus(port) & kBits[selector]) != 0;
}

namespace {
// Local keys typed while output runs: Ctrl-C or Ctrl-K raise the abort
// flag, the others are kept as type-ahead (a paste); with the store full
// they stay with the keyboard.  At most `limit` keys are taken.
void TakeTypedKeys(std::size_t limit) {
  std::string& ahead = RemoteIo.TypeAhead;
  for (std::size_t i = 0; i < limit && ahead.size() < kMaxText && ConsoleKeyWaiting(); ++i) {
    uint8_t key = ConsoleReadKey();
    if (key == kConsoleEndKey) {
      Run.BreakFlag = 1;  // seen at the next wait, as a break would be
    } else if (key == kCtrlC || key == kCtrlK) {
      Run.AbortFlag = 1;
    } else {
      ahead.push_back(static_cast<char>(key));
    }
  }
}
}  // namespace

void LocalWrite(std::string_view text) {
  ConsoleEcho(text);
  // As many keys as characters were written may have been looked at; the
  // keyboard is looked at every few milliseconds, not for every piece.
  if (ConsoleKeyPollDue()) TakeTypedKeys(text.size());
}

void LocalWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  LocalWrite(line);
}

void UpdateMinuteCounters() {
  uint32_t ticks = TicksHookTake();
  if (ticks == 0) return;
  for (int k = 1; k <= 2; ++k) {
    MinuteCounterWords& c = RemoteIo.MinuteCounter[k];
    uint32_t total = c.Ticks + ticks;
    c.Minutes = static_cast<uint16_t>(c.Minutes + total / kTicksPerMinute);
    c.Ticks = static_cast<uint16_t>(total % kTicksPerMinute);
  }
}

void ResetCounter(int k) {
  if (k != 1 && k != 2) return;
  UpdateMinuteCounters();  // ticks counted so far belong to before the reset
  RemoteIo.MinuteCounter[k] = MinuteCounterWords{};
}

namespace {

// True when the minutes of the time-limit clock, once charged, use the
// caller's time up.  They are charged at the next wait, as always.
bool TimeUsedUp() {
  UpdateMinuteCounters();
  return Run.MinutesLeft - static_cast<int32_t>(RemoteIo.MinuteCounter[1].Minutes) < 0;
}

uint32_t IdleTicks() { return static_cast<uint32_t>(Config.IdleTime) * kTicksPerMinute; }

// The send watch: a caller who stops reading (a full socket, XOFF on a
// tty) holds the door no longer than one who stops typing.
bool OutputStalled(uint32_t stalled_ticks) {
  if (RemoteIo.Ending) return stalled_ticks >= kFarewellTicks;
  if (OutputEnd != CallEnd::kNone) return true;
  if (ConsoleTerminateRequested()) {
    OutputEnd = CallEnd::kTerminated;
  } else {
    if (ConsoleKeyPollDue()) TakeTypedKeys(kKeysTakenAtCheck);
    if (Run.BreakFlag) {
      Run.BreakFlag = 0;
      OutputEnd = CallEnd::kBreak;
    } else if (TimeUsedUp()) {
      OutputEnd = CallEnd::kTimeLimit;
    } else if (stalled_ticks > 0 && stalled_ticks >= IdleTicks()) {
      OutputEnd = CallEnd::kInactivity;
    }
  }
  return OutputEnd != CallEnd::kNone;
}

// The program watch.  The caller's time runs on while a program runs
// (minutes are charged at the next wait, or by the transfer's own
// charge); idle is "no byte moved" by a transfer program: on a line the
// door relays, every byte is seen; on one the program holds itself, the
// launcher's count of what it reads and writes stands for it.
bool WatchProgram(void*, uint64_t moved) {
  ProgramRun& p = Program;
  if (p.reason != CallEnd::kNone) return true;
  const uint32_t now = TicksNow();
  const uint16_t port = Run.PortNumber;
  const uint8_t key = ConsoleProgramKey();
  // Minutes not yet charged count too.
  const uint32_t used = RemoteIo.MinuteCounter[1].Minutes * kTicksPerMinute +
                        RemoteIo.MinuteCounter[1].Ticks + (now - p.start);
  if (ConsoleTerminateRequested()) {
    p.reason = CallEnd::kTerminated;
  } else if (key == kConsoleEndKey) {
    p.reason = CallEnd::kBreak;
  } else if (key == kCtrlC) {
    p.reason = CallEnd::kProgramOnly;
  } else if (Run.MinutesLeft - static_cast<int32_t>(used / kTicksPerMinute) < 0) {
    p.reason = CallEnd::kTimeLimit;
  }
  if (moved != p.moved) {
    p.moved = moved;
    p.moved_at = now;
  }
  if (p.reason == CallEnd::kNone && RemoteIo.LineLent && now - p.moved_at >= IdleTicks()) {
    p.reason = CallEnd::kInactivity;
  }
  if (p.reason == CallEnd::kNone && port != kLocalPort && now - p.carrier_at >= kCarrierProbeTicks) {
    p.carrier_at = now;
    bool alive = RemoteIo.LineLent ? PortLineAlive(port)
                                   : !PortOpen(port) || (PortStatus(port) & Config.CarrierMask) ==
                                                            Config.CarrierMask;
    if (!alive) p.reason = CallEnd::kCarrier;
  }
  return p.reason != CallEnd::kNone;
}

void ProgramStopped() {
  CallEnd why = Program.reason;
  Program.reason = CallEnd::kNone;
  if (why == CallEnd::kNone || why == CallEnd::kProgramOnly) return;
  EndCall(why);
}

}  // namespace

void DiscardLineUntilQuiet(uint16_t port) {
  if (port == kLocalPort || Run.LocalMode) return;
  const uint8_t mask = Config.CarrierMask;
  const uint32_t start = TicksNow();
  uint32_t last = start;
  std::string came;
  for (;;) {
    EndIfTerminated();
    const uint32_t now = TicksNow();
    // A line that never goes quiet is noise; the watchdog takes over then.
    if (now - last >= kQuietTicks || now - start >= kMostDrainTicks) break;
    if ((PortStatus(port) & mask) != mask) break;  // WaitKey reports it
    if (PortPeek(port) == kPortNoByte) {
      PortAwaitInput(port, kPollMs);
      continue;
    }
    const uint8_t byte = PortReceive(port);
    if (came.size() < kMostKeptBytes) came.push_back(static_cast<char>(byte));
    last = TicksNow();
  }
  // The caller's keys typed meanwhile are kept for the menus.
  RemoteIo.LineKept += KeysAfterTransfer(came);
}

uint8_t WaitKey(uint16_t port) {
  uint8_t key = 0;
  ConsoleFlush();  // the caller answers what the screen shows
  if (RemoteIo.DrainPending) {
    // The caller's transfer program may still be talking: lrzsz's rz
    // repeats its closing header when it missed the sender's last bytes,
    // and the door's own text after the transfer makes it do so at once.
    // What the line brings until it is quiet is looked at: the program's
    // frames go, the caller's keys stay.
    RemoteIo.DrainPending = false;
    DiscardLineUntilQuiet(port);
  }
  ResetCounter(2);
  while (key == 0) {
    EndIfTerminated();
    if (OutputEnd != CallEnd::kNone) EndCall(OutputEnd);
    UpdateMinuteCounters();
    if (static_cast<int32_t>(RemoteIo.MinuteCounter[2].Minutes) >= static_cast<int32_t>(Config.IdleTime)) {
      EndCall(CallEnd::kInactivity);
    }
    uint16_t minutes = RemoteIo.MinuteCounter[1].Minutes;
    if (minutes != 0) {
      Run.MinutesLeft = static_cast<int16_t>(Run.MinutesLeft - minutes);
      Run.MinutesUsed = static_cast<uint8_t>(Run.MinutesUsed + (minutes & 0xff));
      ResetCounter(1);
      if (Run.MinutesLeft < 0) EndCall(CallEnd::kTimeLimit);
    }
    if (Run.BreakFlag) {
      Run.BreakFlag = 0;
      EndCall(CallEnd::kBreak);
    }
    if (!RemoteIo.TypeAhead.empty()) {
      key = static_cast<uint8_t>(RemoteIo.TypeAhead[0]);
      RemoteIo.TypeAhead.erase(0, 1);
    } else if (!RemoteIo.LineKept.empty()) {
      key = static_cast<uint8_t>(RemoteIo.LineKept[0]);
      RemoteIo.LineKept.erase(0, 1);
    } else if (ConsoleKeyWaiting()) {
      key = ConsoleReadKey();
      // The raw keyboard takes ^C as a key, so the sysop's break is a key
      // of its own.
      if (key == kConsoleEndKey) {
        Run.BreakFlag = 1;
        key = 0;
        continue;
      }
    }
    if (Run.LocalMode) {
      if (key == 0) PortAwaitInput(kLocalPort, kPollMs);
      continue;
    }
    uint8_t mask = Config.CarrierMask;
    if ((PortStatus(port) & mask) != mask) EndCall(CallEnd::kCarrier);
    if (key != 0) continue;
    if (PortPeek(port) == kPortNoByte) {
      PortAwaitInput(port, kPollMs);
      continue;
    }
    key = PortReceive(port);
  }
  return key;
}

std::string PreReadKey(uint8_t key) {
  return std::string{static_cast<char>(kPreReadMark), static_cast<char>(kPreReadMark),
                     static_cast<char>(key)};
}

void ReadLine(uint16_t port, std::string* line) {
  if (line->size() == 3 && static_cast<uint8_t>((*line)[0]) == kPreReadMark &&
      static_cast<uint8_t>((*line)[1]) == kPreReadMark) {
    uint8_t key = static_cast<uint8_t>((*line)[2]);
    line->clear();
    if (key == kCr) return;
    if (Printable(key)) {
      EchoKey(port, key);
      line->push_back(static_cast<char>(key));
    }
  } else {
    line->clear();
  }
  for (uint8_t key = WaitKey(port); key != kCr; key = WaitKey(port)) {
    if (Printable(key)) {
      EchoKey(port, key);
      if (line->size() < kMaxText) line->push_back(static_cast<char>(key));
    } else if ((key == kBackspace || key == kDelete) && !line->empty()) {
      // DEL too: the Backspace key of most Unix terminals sends it.
      line->pop_back();
      for (uint8_t b : {kBackspace, uint8_t{' '}, kBackspace}) (void)SendChar(port, b);
      EchoTyped("\b \b");
    }
  }
}

bool CheckAbort(uint16_t port) {
  EndIfTerminated();
  bool stop = false;
  if (port != kLocalPort) {
    uint16_t next = PortPeek(port);
    stop = next == kCtrlC || next == kCtrlK;
  }
  // The sysop's own Ctrl-C or Ctrl-K counts as well, also one typed since
  // the output last looked (the keyboard is looked at every few
  // milliseconds: a scan checks after every message).
  if (ConsoleKeyPollDue()) TakeTypedKeys(kKeysTakenAtCheck);
  if (!stop) stop = Run.AbortFlag != 0;
  Run.AbortFlag = 0;
  return stop;
}

void FossilInit(uint16_t port) {
  if (port == kLocalPort) return;
  // The caller is on our own standard input and output: no local console.
  // Detached first, so that the console hands back the terminal's modes
  // before the line saves them and goes raw; the other way round, the
  // console's restore would undo the raw line.
  if (PortIsStdio(port)) ConsoleDetach();
  if (PortInit(port, Run.BaudRate) != kPortSignature) {
    ConsoleLine("");
    ConsoleLine("Fossil not activated, Driver not found!!!");
    ExitRun(1);
  }
  Hooks.port = port;
  if (RemoteIo.LineLent) {
    RemoteIo.LineLent = false;
    RemoteIo.DrainPending = true;
  }
  if (!Hooks.port_step_linked) {
    Hooks.port_step_linked = true;
    LinkExitStep(ReleasePortStep);
  }
}

void FossilDeinit(uint16_t port) {
  if (port == kLocalPort) return;
  PortDeinit(port);
  RemoteIo.LineLent = true;
}

void SetFlowControl(uint16_t port, bool on) {
  if (port == kLocalPort) return;
  PortFlowControl(port, on ? 0xFF : 0x00);
}

void OpenLocalOutput() {
  SetProgramHooks({ReleaseHooks, RestoreHooks, WatchProgram, ProgramStopped});
  PortSetSendWatch(OutputStalled);
  ConsoleOpen();
  ConsoleTerminateHookInstall();
  Run.AbortFlag = 0;
}

void InstallTimerHook() {
  TicksHookInstall();
  Hooks.timer = true;
  SetProgramHooks({ReleaseHooks, RestoreHooks, WatchProgram, ProgramStopped});
  PortSetSendWatch(OutputStalled);
  LinkHooksStep();
}

void InstallBreakHook() {
  ConsoleBreakHookInstall(&Run.BreakFlag);
  Hooks.brk = true;
  SetProgramHooks({ReleaseHooks, RestoreHooks, WatchProgram, ProgramStopped});
  PortSetSendWatch(OutputStalled);
  LinkHooksStep();
}

void InstallHooks() {
  InstallTimerHook();
  InstallBreakHook();
}

void ReleaseHooks() {
  if (!Hooks.released) {
    Hooks.released = true;
    Program = ProgramRun{};
    Program.start = Program.moved_at = Program.carrier_at = TicksNow();
  }
  if (Hooks.timer) TicksHookRelease();
  if (Hooks.brk) ConsoleBreakHookRelease();
  ConsoleSuspend();
}

void RestoreHooks() {
  Hooks.released = false;
  if (Hooks.timer) TicksHookInstall();
  if (Hooks.brk) ConsoleBreakHookInstall(&Run.BreakFlag);
  ConsoleResume();
}
