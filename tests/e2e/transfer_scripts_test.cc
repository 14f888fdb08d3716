// The transfer scripts zsend and zrecv against the real lrzsz programs on
// the caller's side of a line: a pseudo-terminal the script opens by path,
// or a socket handed over as "fd:N".
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <random>
#include <filesystem>
#include <string>

#include "tests/e2e/transfer_util.h"
#include "tests/testutil.h"

namespace {

constexpr int kTransferMs = 30000;
// lrzsz's rz waits up to three times ten seconds for the sender's closing
// "OO" when it missed them; the file is complete by then.
constexpr int kReceiverEndMs = 35000;

std::string Script(const char* name) { return TransferScriptDir() + "/" + name; }

// Every byte value, in runs and mixed, so that escaping and line modes show.
std::string AllByteValues() {
  std::string data;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
    for (int b = 255; b >= 0; --b) data.push_back(static_cast<char>((b * 7 + round) & 0xff));
  }
  data += "\r\n\n\r\x18\x18\x18\x18\x18\x11\x13\x7f\xff";  // CANs, XON/XOFF, DEL at the end
  return data;
}

struct TransferScriptsTest : ::testing::Test {
  ScopedTempDir tmp;
  std::string Dir(const std::string& name) {
    std::string d = tmp.path + name + "/";
    WriteHostFile(d + ".keep", "");
    return d;
  }
  std::string Err(const char* who) { return ReadHostFile(tmp.path + who + ".err"); }
};

// Runs the door's side and the caller's side until both end.
struct Pair {
  Child door, caller;
  bool Run() {
    bool door_done = door.Wait(kTransferMs);
    bool caller_done = caller.Wait(door_done ? kReceiverEndMs : 0);
    return door_done && caller_done;
  }
  // The caller's rz as a terminal starts it: after the sender's first
  // header has come, which rz is handed first.  A receiver started ahead
  // of the sender never answers that header twice, and hides what the
  // double answer does to the sender.
  bool StartLateReceiver(int caller_fd, const std::string& dir, const std::string& err) {
    static const std::string kHeader = "**\x18" "B00";
    std::string seen;
    for (int waited = 0; seen.find(kHeader) == std::string::npos; waited += 10) {
      if (waited > kTransferMs) return false;
      pollfd p = {caller_fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      ssize_t n = read(caller_fd, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return caller.Start({.argv = {"rz", "-b"}, .dir = dir, .line_fd = caller_fd, .relayed = true,
                         .relay_first = seen.substr(seen.find(kHeader)), .stderr_path = err});
  }
};

TEST_F(TransferScriptsTest, ZsendDeliversEveryByteValueOverAPty) {
  TestLine line;
  ASSERT_TRUE(line.OpenPty());
  const std::string data = AllByteValues();
  std::string out = Dir("out"), in = Dir("in");
  WriteHostFile(out + "SAMPLE.QWK", data);
  Pair p;
  ASSERT_TRUE(p.door.Start({.argv = {Script("zsend"), "1", "38400", "SAMPLE.QWK"},
                            .dir = out,
                            .env = {"TOLVARN_PORT0=" + line.door_path},
                            .stderr_path = tmp.path + "zsend.err"}));
  ASSERT_TRUE(p.StartLateReceiver(line.caller_fd, in, tmp.path + "rz.err"));
  ASSERT_TRUE(p.Run()) << Err("zsend") << Err("rz");
  EXPECT_EQ(0, p.door.code()) << Err("zsend");
  EXPECT_EQ(0, p.caller.code()) << Err("rz");
  EXPECT_TRUE(ReadHostFile(in + "SAMPLE.QWK") == data) << "received bytes differ";
}

TEST_F(TransferScriptsTest, ZsendFailsWhenTheReceiverSkipsTheFile) {
  TestLine line;
  ASSERT_TRUE(line.OpenPty());
  std::string out = Dir("out"), in = Dir("in");
  WriteHostFile(out + "SAMPLE.QWK", "new packet");
  WriteHostFile(in + "SAMPLE.QWK", "old packet");
  Pair p;
  ASSERT_TRUE(p.door.Start({.argv = {Script("zsend"), "1", "2400", "SAMPLE.QWK"},
                            .dir = out,
                            .env = {"TOLVARN_PORT0=" + line.door_path},
                            .stderr_path = tmp.path + "zsend.err"}));
  ASSERT_TRUE(p.StartLateReceiver(line.caller_fd, in, tmp.path + "rz.err"));
  ASSERT_TRUE(p.Run()) << Err("zsend") << Err("rz");
  EXPECT_NE(0, p.door.code()) << Err("zsend");
  EXPECT_NE(std::string::npos, Err("zsend").find("zsend: the receiver skipped SAMPLE.QWK")) << Err("zsend");
  EXPECT_EQ("old packet", ReadHostFile(in + "SAMPLE.QWK"));
}

// Every whole delivery counts as one and nothing else does, whatever the
// size (sz prints counts of seven digits with no space after "Bytes
// Sent:"), the line and the moment the caller's rz starts.  Each run is
// counted: the script's verdict against the bytes that arrived.
TEST_F(TransferScriptsTest, ZsendCountsEveryWholeDeliveryAsDelivered) {
  std::mt19937 random(11);
  const std::string small = AllByteValues();
  const std::string big = RandomBytes(&random, 1300 * 1024);
  constexpr int kRuns = 10;
  for (bool socket : {false, true}) {
    for (const std::string* data : {&small, &big}) {
      int counted = 0, whole = 0;
      for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(std::string(socket ? "socket" : "pty") + " " + std::to_string(data->size()) +
                     " bytes, run " + std::to_string(run));
        TestLine line;
        ASSERT_TRUE(socket ? line.OpenSocketPair() : line.OpenPty());
        std::string tag = (socket ? "s" : "p") + std::to_string(data->size()) + "-" + std::to_string(run);
        std::string out = Dir(tag + "-out"), in = Dir(tag + "-in");
        WriteHostFile(out + "SAMPLE.QWK", *data);
        Pair p;
        ChildPlan door = {.argv = {Script("zsend"), "1", "38400", "SAMPLE.QWK"}, .dir = out,
                          .stderr_path = tmp.path + "zsend.err"};
        if (socket) {
          door.env = {"TOLVARN_PORT0=fd:9"};
          door.pass_fd = line.door_fd;
          door.pass_as = 9;
        } else {
          door.env = {"TOLVARN_PORT0=" + line.door_path};
        }
        ASSERT_TRUE(p.door.Start(door));
        ASSERT_TRUE(p.StartLateReceiver(line.caller_fd, in, tmp.path + "rz.err"));
        ASSERT_TRUE(p.Run()) << Err("zsend") << Err("rz");
        const bool arrived = ReadHostFile(in + "SAMPLE.QWK") == *data;
        whole += arrived;
        counted += p.door.code() == 0;
        EXPECT_TRUE(arrived) << Err("rz");
        EXPECT_EQ(arrived, p.door.code() == 0) << Err("zsend");
      }
      EXPECT_EQ(kRuns, whole);
      EXPECT_EQ(kRuns, counted);
    }
  }
}

// A caller's program that never sends the closing "OO" (lrzsz's rz waits
// three times ten seconds for them): once the packet is whole zrecv ends
// in a few seconds, and counts it as received.
TEST_F(TransferScriptsTest, ZrecvDoesNotWaitForAMissingOO) {
  TestLine line;
  ASSERT_TRUE(line.OpenPty());
  std::string out = Dir("out"), in = Dir("in");
  const std::string data = AllByteValues();
  WriteHostFile(out + "SAMPLE.REP", data);
  // sz's output with its last two bytes, the "OO", held back and dropped.
  const char* filter =
      "import os\n"
      "held = b''\n"
      "while True:\n"
      "    d = os.read(0, 65536)\n"
      "    if not d: break\n"
      "    d = held + d; held = b''\n"
      "    if d.endswith(b'OO'): held = b'OO'; d = d[:-2]\n"
      "    os.write(1, d)\n";
  Pair p;
  ASSERT_TRUE(p.door.Start({.argv = {Script("zrecv"), "1", "38400", "SAMPLE.REP"},
                            .dir = in,
                            .env = {"TOLVARN_PORT0=" + line.door_path},
                            .stderr_path = tmp.path + "zrecv.err"}));
  ASSERT_TRUE(p.caller.Start({.argv = {"sh", "-c", std::string("sz -b SAMPLE.REP | python3 -c \"") +
                                                        filter + "\""},
                              .dir = out, .line_fd = line.caller_fd, .relayed = true,
                              .stderr_path = tmp.path + "sz.err"}));
  // Well below the thirty seconds rz would wait.
  ASSERT_TRUE(p.door.Wait(15000)) << Err("zrecv");
  EXPECT_EQ(0, p.door.code()) << Err("zrecv");
  EXPECT_TRUE(ReadHostFile(in + "SAMPLE.REP") == data) << "received bytes differ";
  p.caller.Wait(5000);
}

TEST_F(TransferScriptsTest, ZrecvReceivesIntoTheCurrentDirectory) {
  // The caller's program may send the name in another case; the door's
  // programs are handed the name the door asked for.
  struct Case {
    const char* sent;
  };
  static const Case kCases[] = {{"SAMPLE.REP"}, {"sample.rep"}, {"Sample.Rep"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sent);
    TestLine line;
    ASSERT_TRUE(line.OpenPty());
    std::string out = Dir(std::string("out-") + c.sent), in = Dir(std::string("in-") + c.sent);
    const std::string data = AllByteValues();
    WriteHostFile(out + c.sent, data);
    Pair p;
    ASSERT_TRUE(p.door.Start({.argv = {Script("zrecv"), "1", "38400", "SAMPLE.REP"},
                              .dir = in,
                              .env = {"TOLVARN_PORT0=" + line.door_path},
                              .stderr_path = tmp.path + "zrecv.err"}));
    ASSERT_TRUE(p.caller.Start({.argv = {"sz", "-b", c.sent}, .dir = out,
                                .line_fd = line.caller_fd, .relayed = true, .stderr_path = tmp.path + "sz.err"}));
    ASSERT_TRUE(p.Run()) << Err("zrecv") << Err("sz");
    EXPECT_EQ(0, p.door.code()) << Err("zrecv");
    EXPECT_EQ(0, p.caller.code()) << Err("sz");
    EXPECT_TRUE(ReadHostFile(in + "SAMPLE.REP") == data) << "received bytes differ";
  }
}

// The caller's program may send a whole batch, with names the door would
// once have taken for DOS paths; only the packet asked for is kept, and a
// batch without it is a failed transfer.
TEST_F(TransferScriptsTest, ZrecvKeepsOnlyThePacketOfABatch) {
  struct Case {
    std::vector<std::string> sent;
    bool packet;
  };
  const Case kCases[] = {
      // (rz itself refuses a name holding ".." or beginning with ".", and
      // ends the batch.)
      {{"\\...\\DOOR\\TOLVARN.DAT", "X.EXE", "SAMPLE.REP", "zip.bat"}, true},
      {{"\\OPUS\\SAMPLE.REP", "X.EXE"}, false},
  };
  int run = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sent[0]);
    TestLine line;
    ASSERT_TRUE(line.OpenPty());
    std::string out = Dir("batch-out" + std::to_string(run)), in = Dir("batch-in" + std::to_string(run));
    ++run;
    std::vector<std::string> argv = {"sz", "-b"};
    for (const std::string& name : c.sent) {
      WriteHostFile(out + name, name == "SAMPLE.REP" ? AllByteValues() : "junk");
      argv.push_back(name);
    }
    Pair p;
    ASSERT_TRUE(p.door.Start({.argv = {Script("zrecv"), "1", "38400", "SAMPLE.REP"},
                              .dir = in,
                              .env = {"TOLVARN_PORT0=" + line.door_path},
                              .stderr_path = tmp.path + "zrecv.err"}));
    ASSERT_TRUE(p.caller.Start({.argv = argv, .dir = out, .line_fd = line.caller_fd,
                                .relayed = true, .stderr_path = tmp.path + "sz.err"}));
    ASSERT_TRUE(p.Run()) << Err("zrecv") << Err("sz");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(in)) {
      if (e.path().filename() != ".keep") left.push_back(e.path().filename());
    }
    if (c.packet) {
      EXPECT_EQ(0, p.door.code()) << Err("zrecv");
      EXPECT_EQ(std::vector<std::string>{"SAMPLE.REP"}, left);
      EXPECT_TRUE(ReadHostFile(in + "SAMPLE.REP") == AllByteValues());
    } else {
      EXPECT_NE(0, p.door.code()) << Err("zrecv");
      EXPECT_TRUE(left.empty()) << left[0];
    }
  }
}

TEST_F(TransferScriptsTest, ZrecvRefusesAPathLeavingTheCurrentDirectory) {
  TestLine line;
  ASSERT_TRUE(line.OpenPty());
  // The sender sends "../EVIL.REP" from out/sub; relative to in/ that is
  // the temporary directory itself.
  std::string out = Dir("out"), sub = Dir("out/sub"), in = Dir("in");
  WriteHostFile(out + "EVIL.REP", "planted");
  Pair p;
  ASSERT_TRUE(p.door.Start({.argv = {Script("zrecv"), "1", "38400", "SAMPLE.REP"},
                            .dir = in,
                            .env = {"TOLVARN_PORT0=" + line.door_path},
                            .stderr_path = tmp.path + "zrecv.err"}));
  ASSERT_TRUE(p.caller.Start({.argv = {"sz", "-b", "-f", "../EVIL.REP"}, .dir = sub,
                              .line_fd = line.caller_fd, .relayed = true, .stderr_path = tmp.path + "sz.err"}));
  ASSERT_TRUE(p.door.Wait(kTransferMs)) << Err("zrecv");
  p.caller.Kill();  // the sender waits on for a receiver that has gone
  EXPECT_NE(0, p.door.code()) << Err("zrecv");
  EXPECT_FALSE(HostFileExists(tmp.path + "EVIL.REP"));
  EXPECT_FALSE(HostFileExists(in + "EVIL.REP"));
}

TEST_F(TransferScriptsTest, ADescriptorLineCarriesBothDirections) {
  // One-digit descriptors are redirected by sh itself, longer ones not.
  struct Case {
    const char* script;
    int fd;
  };
  static const Case kCases[] = {{"zsend", 5}, {"zsend", 12}, {"zrecv", 7}, {"zrecv", 23}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.script) + " fd:" + std::to_string(c.fd));
    TestLine line;
    ASSERT_TRUE(line.OpenSocketPair());
    const bool sending = std::string(c.script) == "zsend";
    std::string tag = std::string(c.script) + std::to_string(c.fd);
    std::string door_dir = Dir(tag + "-door"), caller_dir = Dir(tag + "-caller");
    const std::string data = AllByteValues();
    WriteHostFile((sending ? door_dir : caller_dir) + "SAMPLE.DAT", data);
    Pair p;
    ASSERT_TRUE(p.door.Start({.argv = {Script(c.script), "1", "38400", "SAMPLE.DAT"},
                              .dir = door_dir,
                              .env = {"TOLVARN_PORT0=fd:" + std::to_string(c.fd)},
                              .pass_fd = line.door_fd,
                              .pass_as = c.fd,
                              .stderr_path = tmp.path + "door.err"}));
    std::vector<std::string> caller_args = sending ? std::vector<std::string>{"rz", "-b"}
                                                   : std::vector<std::string>{"sz", "-b", "SAMPLE.DAT"};
    ASSERT_TRUE(p.caller.Start({.argv = caller_args, .dir = caller_dir,
                                .line_fd = line.caller_fd, .relayed = true, .stderr_path = tmp.path + "caller.err"}));
    ASSERT_TRUE(p.Run()) << Err("door") << Err("caller");
    EXPECT_EQ(0, p.door.code()) << Err("door");
    EXPECT_EQ(0, p.caller.code()) << Err("caller");
    EXPECT_TRUE(ReadHostFile((sending ? caller_dir : door_dir) + "SAMPLE.DAT") == data);
  }
}

TEST_F(TransferScriptsTest, BadArgumentsAreRefusedBeforeTheLineIsTouched) {
  struct Case {
    const char* script;
    std::vector<std::string> args;
  };
  static const Case kCases[] = {
      {"zsend", {"0", "2400", "F.QWK"}},
      {"zsend", {"1", "2400"}},
      {"zsend", {"1", "2400", "F.QWK", "extra"}},
      {"zsend", {"1x", "2400", "F.QWK"}},
      {"zrecv", {"-1", "2400", "F.REP"}},
      {"zrecv", {"1", "2400", "../F.REP"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.script) + " " + (c.args.empty() ? "" : c.args[0]));
    Child run;
    std::vector<std::string> argv = {Script(c.script)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(run.Start({.argv = argv, .dir = tmp.path,
                           .env = {"TOLVARN_PORT0=" + tmp.path + "no-such-line"},
                           .stderr_path = tmp.path + "bad.err"}));
    ASSERT_TRUE(run.Wait(10000));
    EXPECT_EQ(64, run.code()) << Err("bad");
  }
  EXPECT_FALSE(HostFileExists(tmp.path + "no-such-line"));
}

TEST_F(TransferScriptsTest, AMissingDeviceFailsWithoutCreatingIt) {
  for (const char* script : {"zsend", "zrecv"}) {
    SCOPED_TRACE(script);
    WriteHostFile(tmp.path + "F.QWK", "x");
    Child run;
    ASSERT_TRUE(run.Start({.argv = {Script(script), "1", "2400", "F.QWK"}, .dir = tmp.path,
                           .env = {"TOLVARN_PORT0=" + tmp.path + "no-such-line"},
                           .stderr_path = tmp.path + "missing.err"}));
    ASSERT_TRUE(run.Wait(10000));
    EXPECT_NE(0, run.code());
    EXPECT_FALSE(HostFileExists(tmp.path + "no-such-line"));
  }
}

}  // namespace
