// Debian's telnet client against the door on a telnet line: a TCP
// connection on the loopback, the client driven under tmux as a caller
// types, its screen read back from the pane.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

bool OnPath(const std::string& program) {
  Child which;
  return which.Start({.argv = {"sh", "-c", "command -v " + program + " >/dev/null"}}) &&
         which.Wait(10000) && which.code() == 0;
}

// A tmux server of our own, with the telnet client in its one window.
struct Tmux {
  std::string label;
  std::string dir;
  ~Tmux() {
    if (!label.empty()) Run({"kill-server"});  // our own server only
  }
  bool Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", label});
    Child tmux;
    if (!tmux.Start({.argv = args, .env = {"TERM=xterm"}, .stderr_path = dir + "tmux.err"})) {
      return false;
    }
    return tmux.Wait(10000) && tmux.code() == 0;
  }
  std::string Pane() {
    Child tmux;
    const std::string file = dir + "pane.txt";
    // The pane's text, through a shell only for the redirection of our own
    // fixed command.
    if (!tmux.Start({.argv = {"sh", "-c", "tmux -L " + label + " capture-pane -p -t call > " + file}})) {
      return {};
    }
    tmux.Wait(10000);
    return ReadHostFile(file);
  }
  bool WaitFor(const std::string& text, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void Keys(const std::string& keys) { Run({"send-keys", "-t", "call", keys, "Enter"}); }
};

TEST(TelnetClientTest, MenusWorkWithDebiansTelnetClient) {
  if (!OnPath("telnet") || !OnPath("tmux")) GTEST_SKIP() << "telnet or tmux is not installed";
  ScopedTempDir dir;
  E2eOptions options = TransferOptions(true);
  options.telnet_line = true;
  E2eInstall install;
  std::string error;
  ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
  WriteKnownCaller(install, options.caller, {1});

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 1));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string port = std::to_string(ntohs(addr.sin_port));

  Tmux tmux;
  tmux.label = "tolvarn-test-" + std::to_string(getpid());
  tmux.dir = dir.path;
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "call", "-x", "100", "-y", "40", "telnet",
                        "127.0.0.1", port}))
      << ReadHostFile(dir.path + "tmux.err");
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 10000)) << "the client did not connect";
  int call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(call, 0);
  install.line_socket = call;

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  close(call);
  ASSERT_TRUE(tmux.WaitFor("Press Enter to Continue")) << tmux.Pane();  // the opening screen
  ASSERT_TRUE(tmux.Run({"send-keys", "-t", "call", "Enter"}));
  ASSERT_TRUE(tmux.WaitFor("Select:")) << tmux.Pane();
  EXPECT_NE(std::string::npos, tmux.Pane().find("Tolvarn Main Menu:"));
  tmux.Keys("C");
  ASSERT_TRUE(tmux.WaitFor("Tolvarn Configuration Menu:")) << tmux.Pane();
  tmux.Keys("Q");
  ASSERT_TRUE(tmux.WaitFor("Tolvarn Main Menu:")) << tmux.Pane();
  tmux.Keys("Q");
  EXPECT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole) << tmux.Pane();
  const std::string pane = tmux.Pane();
  // Option bytes taken for keys showed as stray characters after prompts.
  for (const char* stray : {"!\"'", "\xff", "^@"}) {
    EXPECT_EQ(std::string::npos, pane.find(stray)) << stray << "\n" << pane;
  }
  EXPECT_EQ(std::string::npos, ReadHostFile(install.log_file).find("Carrier Lost"));
}

}  // namespace
