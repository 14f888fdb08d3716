// Table tests of the telnet codec: negotiation answers, input cleaning in
// both folding modes (also split at every byte), and output escaping.
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds literal byte strings to TelnetStart, TelnetDecode and TelnetEncode and compares what comes
// back. Most negotiation cases begin just after the opening offers, while the cleaning and
// escaping cases begin from Agreed and clear one binary flag where the case asks for it.
// TelnetStart has to run before the peer's answers are decoded, because the state remembers which
// offers were made and so decides between silence and a reply. Byte values are given as ints, so 0
// and 255 can share a list with letters.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The tables write option numbers bare: 0 is binary, 1 echo and 3 suppress go-ahead.
constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;

// A server past its opening offers, with every offer accepted.
TelnetState Agreed() {
  TelnetState s;
  (void)TelnetStart(&s);
  std::string data, reply;
  // Decoding the five answers settles the options; data and reply stay empty here, as the first
  // Negotiation case checks, so both are dropped.
  TelnetDecode(&s, TelnetInput::kKeys,
               Bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 0}), &data, &reply);
  return s;
}

TEST(Telnet, OpeningOffersOnce) {
  TelnetState s;
  EXPECT_EQ(Bytes({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 3, IAC, DO, 0}), TelnetStart(&s));
  EXPECT_EQ("", TelnetStart(&s)) << "a line taken back after a transfer is not offered again";
}

TEST(Telnet, Negotiation) {
  struct Case {
    std::string in;
    std::string reply;
    // The two directions are agreed separately: DO 0 from the peer lets this side send binary,
    // WILL 0 lets it receive binary. Hence DO 0 alone gives true, false.
    bool sends_binary, receives_binary;
    const char* why;
  } cases[] = {
      {Bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 0}), "", true, true,
       "answers to our own offers are not answered again"},
      {Bytes({IAC, DONT, 0, IAC, WONT, 0}), "", false, false, "binary refused both ways: no reply"},
      {Bytes({IAC, DO, 24}), Bytes({IAC, WONT, 24}), false, false, "terminal type: refused"},
      {Bytes({IAC, WILL, 31}), Bytes({IAC, DONT, 31}), false, false, "window size offered: refused"},
      {Bytes({IAC, WILL, 1}), Bytes({IAC, DONT, 1}), false, false, "the client must not echo too"},
      {Bytes({IAC, DO, 0, IAC, DO, 0, IAC, DO, 0}), "", true, false, "repeats change nothing"},
      {Bytes({IAC, DO, 0, IAC, DONT, 0}), Bytes({IAC, WONT, 0}), false, false,
       "a change after agreement is acknowledged"},
  };
  for (const Case& c : cases) {
    TelnetState s;
    (void)TelnetStart(&s);
    std::string data, reply;
    TelnetDecode(&s, TelnetInput::kKeys, c.in, &data, &reply);
    EXPECT_EQ(c.reply, reply) << c.why;
    EXPECT_EQ("", data) << c.why;
    EXPECT_EQ(c.sends_binary, TelnetSendsBinary(s)) << c.why;
    EXPECT_EQ(c.receives_binary, TelnetReceivesBinary(s)) << c.why;
  }
  // Without TelnetStart the same DO 0 that is an answer above counts as a request, so it draws
  // WILL 0.
  TelnetState fresh;  // no offers made: the client's requests are answered
  std::string data, reply;
  TelnetDecode(&fresh, TelnetInput::kKeys, Bytes({IAC, DO, 0, IAC, WILL, 3}), &data, &reply);
  EXPECT_EQ(Bytes({IAC, WILL, 0, IAC, DO, 3}), reply);
}

TEST(Telnet, InputIsCleaned) {
  struct Case {
    TelnetInput mode;
    bool binary;  // the peer sends binary
    std::string in;
    std::string data;
    const char* why;
  } cases[] = {
      {TelnetInput::kKeys, true, "Q\r" + Bytes({0}), "Q\r", "Enter as CR NUL"},
      {TelnetInput::kKeys, true, "Q\r\nX", "Q\rX", "Enter as CR LF"},
      {TelnetInput::kKeys, false, "\r\r" + Bytes({0}) + "\n", "\r\r\n", "CR CR NUL LF: the NUL goes"},
      {TelnetInput::kKeys, true, "a" + Bytes({IAC, IAC}) + "b", "a" + Bytes({255}) + "b", "doubled 255"},
      {TelnetInput::kKeys, true, Bytes({'a', IAC, 241, 'b', IAC, 249, IAC, 244}), "ab", "NOP, GA, IP"},
      {TelnetInput::kKeys, true, Bytes({'a', IAC, SB, 24, 0, 'x', IAC, IAC, 'y', IAC, SE, 'b'}), "ab",
       "subnegotiation with an escaped 255 inside"},
      {TelnetInput::kKeys, true, Bytes({'\r', IAC, 241, 0}), "\r" + Bytes({0}),
       "a NUL after a command is data"},
      {TelnetInput::kData, true, "\r" + Bytes({0}) + "\r\n" + Bytes({IAC, IAC}), "\r" + Bytes({0}) + "\r\n" + Bytes({255}),
       "binary data: nothing folded"},
      {TelnetInput::kData, false, "\r" + Bytes({0}) + "\r\n", "\r\r\n",
       "plain data: CR NUL is CR, CR LF stays"},
  };
  for (const Case& c : cases) {
    // Both ends are included, so one of the two calls may get an empty input. Splitting "Q\r\nX"
    // at 2 puts the LF in the second call, which must still know that a CR came before it.
    for (std::size_t split = 0; split <= c.in.size(); ++split) {
      TelnetState s = Agreed();
      if (!c.binary) s.remote[kTelnetBinary] = false;
      std::string data, reply;
      // Both calls share data and reply: the decoder appends, and the joined result must not
      // depend on the split.
      TelnetDecode(&s, c.mode, c.in.substr(0, split), &data, &reply);
      TelnetDecode(&s, c.mode, c.in.substr(split), &data, &reply);
      EXPECT_EQ(c.data, data) << c.why << ", split at " << split;
      EXPECT_EQ("", reply) << c.why;
    }
  }
}

TEST(Telnet, OutputIsEscaped) {
  struct Case {
    bool binary;
    std::string in;
    std::string out;
  } cases[] = {
      {true, Bytes({'a', 255, 255, 'b'}), Bytes({'a', 255, 255, 255, 255, 'b'})},
      {true, "x\ry\r\n", "x\ry\r\n"},
      {false, "x\ry\r\n", "x\r" + Bytes({0}) + "y\r\n"},
      {false, "end\r", "end\r" + Bytes({0})},
      {false, Bytes({255, '\r'}), Bytes({255, 255, '\r', 0})},
  };
  for (const Case& c : cases) {
    TelnetState s = Agreed();
    // Clearing the local flag turns on the NUL after a bare CR, also for a CR that ends the text;
    // 255 is doubled in both modes.
    if (!c.binary) s.local[kTelnetBinary] = false;
    std::string out;
    TelnetEncode(s, c.in, &out);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

}  // namespace
