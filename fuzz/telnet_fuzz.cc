// The telnet codec, by its properties.  The first byte of an input sets
// the knobs (folding mode, opening offers, the reads it is split into),
// the rest is what the peer sends:
// - split anywhere, it decodes to the same bytes and owes the same answers
//   as in one read;
// - what is owed never exceeds kTelnetMostAnswerBytes, the data never the
//   input, also inside a subnegotiation that never ends;
// - escaped by one codec and decoded by another with the same binary
//   state, any bytes come back as they were;
// - two codecs connected to each other, one of them having taken the
//   input as if from the other, go quiet within a few rounds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/telnet.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "telnet property broken: %s\n", what);
  std::abort();
}

bool SameState(const TelnetState& a, const TelnetState& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.local[i] != b.local[i] || a.remote[i] != b.remote[i] ||
        a.local_switched_on[i] != b.local_switched_on[i] ||
        a.remote_switched_on[i] != b.remote_switched_on[i]) {
      return false;
    }
  }
  return a.rx == b.rx && a.verb == b.verb;
}

TelnetState Fresh(bool started, std::string* sent) {
  TelnetState s;
  std::string offers;
  if (started) offers = TelnetStart(&s);
  if (sent != nullptr) *sent = offers;
  return s;
}

void Splits(uint8_t knobs, TelnetInput mode, std::string_view in) {
  const bool started = knobs & 2;
  TelnetState whole = Fresh(started, nullptr);
  std::string data, answers;
  TelnetDecode(&whole, mode, in, &data);
  TelnetTakeAnswers(&whole, &answers);
  if (answers.size() > kTelnetMostAnswerBytes) Fail("answers beyond the bound");
  if (data.size() > in.size()) Fail("more data than input");

  // Reads of 1 to 16 bytes, their lengths drawn from the input itself.
  TelnetState split = Fresh(started, nullptr);
  std::string split_data, split_answers;
  std::size_t at = 0, k = 0;
  while (at < in.size()) {
    std::size_t n = 1 + (static_cast<uint8_t>(in[k++ % in.size()]) + knobs) % 16;
    if (n > in.size() - at) n = in.size() - at;
    TelnetDecode(&split, mode, in.substr(at, n), &split_data);
    at += n;
  }
  TelnetTakeAnswers(&split, &split_answers);
  if (split_data != data) Fail("the data depends on the split");
  if (split_answers != answers) Fail("the answers depend on the split");
  if (!SameState(split, whole)) Fail("the state depends on the split");
}

void EndlessSubnegotiation(TelnetInput mode, std::string_view in) {
  TelnetState s = Fresh(true, nullptr);
  std::string data, answers;
  TelnetDecode(&s, mode, "\xff\xfa\x18", &data);
  std::string body(in);
  // IAC SE would end it; anything else, however long, stays inside.
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] == '\xff' && body[i + 1] == '\xf0') body[i + 1] = 'x';
  }
  if (!body.empty() && body.back() == '\xff') body.back() = 'x';
  for (int i = 0; i < 64; ++i) TelnetDecode(&s, mode, body, &data);
  TelnetTakeAnswers(&s, &answers);
  if (!data.empty() || !answers.empty()) Fail("a subnegotiation gave data or answers");
}

void RoundTrip(uint8_t knobs, std::string_view in) {
  TelnetState sender = Fresh(true, nullptr);
  TelnetState receiver = Fresh(true, nullptr);
  if (knobs & 8) {
    sender.local[kTelnetBinary] = TelnetOptionState::kYes;
    receiver.remote[kTelnetBinary] = TelnetOptionState::kYes;
  }
  std::string wire, data;
  TelnetEncode(sender, in, &wire);
  TelnetDecode(&receiver, TelnetInput::kData, wire, &data);
  if (data != in) Fail("escaped and decoded, the bytes changed");
  if (TelnetOwesAnswers(receiver)) Fail("escaped data called for an answer");
}

// A message per read, each answered at once; what both send in a round
// crosses.  Rounds until quiet.
int Converse(TelnetState* a, TelnetState* b, std::string a_sends, std::string b_sends) {
  std::string data;
  for (int round = 0; round < 1000; ++round) {
    if (a_sends.empty() && b_sends.empty()) return round;
    std::string a_next, b_next;
    for (std::size_t at = 0; at < a_sends.size(); at += 3) {
      TelnetDecode(b, TelnetInput::kData, std::string_view(a_sends).substr(at, 3), &data);
      TelnetTakeAnswers(b, &b_next);
    }
    for (std::size_t at = 0; at < b_sends.size(); at += 3) {
      TelnetDecode(a, TelnetInput::kData, std::string_view(b_sends).substr(at, 3), &data);
      TelnetTakeAnswers(a, &a_next);
    }
    if (a_next.size() > kTelnetMostAnswerBytes * 4 || b_next.size() > kTelnetMostAnswerBytes * 4) {
      Fail("a round's answers beyond the bound");
    }
    a_sends = a_next;
    b_sends = b_next;
  }
  return 1000;
}

void Connected(uint8_t knobs, std::string_view in) {
  std::string a_sends, b_sends, data;
  TelnetState a = Fresh(knobs & 16, &a_sends);
  TelnetState b = Fresh(knobs & 32, &b_sends);
  // The input reaches a as if b had sent it (and b never did), in reads
  // of its messages or whole.
  if (knobs & 64) {
    for (std::size_t at = 0; at < in.size(); at += 3) {
      TelnetDecode(&a, TelnetInput::kData, in.substr(at, 3), &data);
      TelnetTakeAnswers(&a, &a_sends);
    }
  } else {
    TelnetDecode(&a, TelnetInput::kData, in, &data);
    TelnetTakeAnswers(&a, &a_sends);
  }
  // A parser left inside a command would read the other's first bytes
  // as its rest: the line starts clean for both.
  a.rx = TelnetState::Rx::kData;
  // Every switch on costs each side one of its few; the exchange after
  // that is a refusal and at most one answer to it.
  const int most = 4 * kTelnetMostSwitchesOn + 8;
  if (Converse(&a, &b, a_sends, b_sends) > most) Fail("two codecs do not go quiet");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t knobs = bytes[0];
  std::string_view in(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const TelnetInput mode = (knobs & 1) ? TelnetInput::kKeys : TelnetInput::kData;
  Splits(knobs, mode, in);
  if (knobs & 4) EndlessSubnegotiation(mode, in);
  RoundTrip(knobs, in);
  Connected(knobs, in);
  return 0;
}
