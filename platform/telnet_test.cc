// Table tests of the telnet codec: negotiation answers, input cleaning in
// both folding modes (also split at every byte), output escaping, and two
// codecs talking to each other.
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

// Decodes and takes the answers the input called for.
void Decode(TelnetState* s, TelnetInput mode, std::string_view in, std::string* data,
            std::string* reply) {
  TelnetDecode(s, mode, in, data);
  TelnetTakeAnswers(s, reply);
}

// A server past its opening offers, with every offer accepted; binary as
// asked for each way.
TelnetState Agreed(bool sends_binary = true, bool receives_binary = true) {
  TelnetState s;
  (void)TelnetStart(&s);
  std::string data, reply;
  Decode(&s, TelnetInput::kKeys,
         Bytes({IAC, DO, 1, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 0}), &data, &reply);
  if (!sends_binary) Decode(&s, TelnetInput::kKeys, Bytes({IAC, DONT, 0}), &data, &reply);
  if (!receives_binary) Decode(&s, TelnetInput::kKeys, Bytes({IAC, WONT, 0}), &data, &reply);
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
    Decode(&s, TelnetInput::kKeys, c.in, &data, &reply);
    EXPECT_EQ(c.reply, reply) << c.why;
    EXPECT_EQ("", data) << c.why;
    EXPECT_EQ(c.sends_binary, TelnetSendsBinary(s)) << c.why;
    EXPECT_EQ(c.receives_binary, TelnetReceivesBinary(s)) << c.why;
  }
  TelnetState fresh;  // no offers made: the client's requests are answered
  std::string data, reply;
  Decode(&fresh, TelnetInput::kKeys, Bytes({IAC, DO, 0, IAC, WILL, 3}), &data, &reply);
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
    for (std::size_t split = 0; split <= c.in.size(); ++split) {
      TelnetState s = Agreed(true, c.binary);
      std::string data, reply;
      Decode(&s, c.mode, c.in.substr(0, split), &data, &reply);
      Decode(&s, c.mode, c.in.substr(split), &data, &reply);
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
    TelnetState s = Agreed(c.binary, true);
    std::string out;
    TelnetEncode(s, c.in, &out);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

TEST(Telnet, AnswersAreOwedOncePerOptionHoweverManyRequests) {
  // A caller that floods requests while nothing is written to it (a full
  // line, a block being sent) costs three bytes per option, not a queue.
  TelnetState s = Agreed();
  std::string flood;
  for (int i = 0; i < 4096; ++i) flood += Bytes({IAC, DO, 5});
  std::string data;
  for (int i = 0; i < 256; ++i) TelnetDecode(&s, TelnetInput::kData, flood, &data);
  EXPECT_TRUE(TelnetOwesAnswers(s));
  std::string reply;
  TelnetTakeAnswers(&s, &reply);
  EXPECT_EQ(Bytes({IAC, WONT, 5}), reply);
  EXPECT_EQ("", data);
  reply.clear();
  TelnetTakeAnswers(&s, &reply);
  EXPECT_EQ("", reply) << "taken answers are forgotten";

  // Every verb for every option, over and over: bounded all the same.
  std::string all;
  for (int round = 0; round < 4; ++round) {
    for (int opt = 0; opt < 256; ++opt) {
      for (int verb : {WILL, WONT, DO, DONT}) all += Bytes({IAC, verb, opt});
    }
  }
  TelnetDecode(&s, TelnetInput::kData, all, &data);
  TelnetTakeAnswers(&s, &reply);
  EXPECT_LE(reply.size(), kTelnetMostAnswerBytes);
  EXPECT_EQ("", data);

  // The latest answer of an option stands for the ones before it.
  TelnetState t = Agreed();
  TelnetDecode(&t, TelnetInput::kKeys, Bytes({IAC, DONT, 0, IAC, DO, 0}), &data);
  reply.clear();
  TelnetTakeAnswers(&t, &reply);
  EXPECT_EQ(Bytes({IAC, WILL, 0}), reply);
  EXPECT_TRUE(TelnetSendsBinary(t));
}

TEST(Telnet, DecodingDoesNotDependOnTheSplit) {
  struct Case {
    TelnetInput mode;
    bool started;
    std::string in;
    const char* why;
  } cases[] = {
      {TelnetInput::kData, false, Bytes({IAC, WILL, 0, '\r', 0}), "binary from the WILL on"},
      {TelnetInput::kData, false, Bytes({'\r', 0, IAC, WILL, 0, '\r', 0, IAC, WONT, 0, '\r', 0}),
       "binary on and off again"},
      {TelnetInput::kData, true, Bytes({'\r', IAC, WONT, 0, 0, '\r', IAC, IAC, 0}),
       "commands between CR and NUL"},
      {TelnetInput::kKeys, true, Bytes({'a', '\r', IAC, SB, 1, '\r', IAC, SE, '\n', '\r', 0}),
       "keys around a subnegotiation"},
  };
  for (const Case& c : cases) {
    TelnetState whole_state;
    if (c.started) (void)TelnetStart(&whole_state);
    std::string whole, whole_reply;
    Decode(&whole_state, c.mode, c.in, &whole, &whole_reply);
    for (std::size_t a = 0; a <= c.in.size(); ++a) {
      for (std::size_t b = a; b <= c.in.size(); ++b) {
        TelnetState s;
        if (c.started) (void)TelnetStart(&s);
        std::string data, reply;
        Decode(&s, c.mode, c.in.substr(0, a), &data, &reply);
        Decode(&s, c.mode, c.in.substr(a, b - a), &data, &reply);
        Decode(&s, c.mode, c.in.substr(b), &data, &reply);
        EXPECT_EQ(whole, data) << c.why << ", split at " << a << " and " << b;
      }
    }
  }
  TelnetState s;
  std::string data, reply;
  Decode(&s, TelnetInput::kData, Bytes({IAC, WILL, 0, '\r', 0}), &data, &reply);
  EXPECT_EQ(Bytes({'\r', 0}), data) << "in binary a CR NUL is two bytes of data";
}

// Two servers on one connection, each answering every message of the
// other's at once (a message per read); what they send in a round crosses
// what the other sends.  Rounds until both are quiet, or -1.
int RoundsToQuiet(TelnetState* a, TelnetState* b, std::string a_sends, int most) {
  std::string b_sends, data;
  for (int round = 0; round < most; ++round) {
    if (a_sends.empty() && b_sends.empty()) return round;
    std::string a_next, b_next;
    for (std::size_t at = 0; at < a_sends.size(); at += 3) {
      TelnetDecode(b, TelnetInput::kData, a_sends.substr(at, 3), &data);
      TelnetTakeAnswers(b, &b_next);
    }
    for (std::size_t at = 0; at < b_sends.size(); at += 3) {
      TelnetDecode(a, TelnetInput::kData, b_sends.substr(at, 3), &data);
      TelnetTakeAnswers(a, &a_next);
    }
    a_sends = a_next;
    b_sends = b_next;
  }
  return -1;
}

TEST(Telnet, TwoCodecsGoQuiet) {
  // Both offer at once: the requests cross and each is taken as the answer.
  TelnetState a, b;
  std::string from_a = TelnetStart(&a), from_b = TelnetStart(&b), data;
  TelnetDecode(&a, TelnetInput::kData, from_b, &data);
  std::string a_sends;
  TelnetTakeAnswers(&a, &a_sends);
  EXPECT_GE(RoundsToQuiet(&a, &b, from_a + a_sends, 8), 0);
  EXPECT_TRUE(TelnetSendsBinary(a) && TelnetReceivesBinary(a));
  EXPECT_TRUE(TelnetSendsBinary(b) && TelnetReceivesBinary(b));

  // One side's view of binary forged (WILL BINARY, WONT BINARY that the
  // other never sent): answers and requests in flight cross; before, the
  // two traded DONT/DO/WILL/WONT BINARY for ever.
  TelnetState c, d;
  std::string opening = TelnetStart(&c);
  TelnetDecode(&c, TelnetInput::kData, Bytes({IAC, WILL, 0, IAC, WONT, 0}), &data);
  std::string c_sends = opening;
  TelnetTakeAnswers(&c, &c_sends);
  int rounds = RoundsToQuiet(&c, &d, c_sends, 100);
  EXPECT_GE(rounds, 0);
  EXPECT_LE(rounds, 2 * kTelnetMostSwitchesOn + 4);

  // The same, every message of the forged pair in a read of its own.
  TelnetState e, f;
  opening = TelnetStart(&e);
  std::string e_sends = opening;
  for (std::string one : {Bytes({IAC, WILL, 0}), Bytes({IAC, WONT, 0})}) {
    TelnetDecode(&e, TelnetInput::kData, one, &data);
    TelnetTakeAnswers(&e, &e_sends);
  }
  rounds = RoundsToQuiet(&e, &f, e_sends, 100);
  EXPECT_GE(rounds, 0);
  EXPECT_LE(rounds, 2 * kTelnetMostSwitchesOn + 4);
}

}  // namespace
