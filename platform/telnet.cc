// The telnet codec.  Negotiation follows RFC 1143's Q method: an option's
// state changes only on a message that changes it, an answer to a request
// of ours is told from a request of the peer by the state it meets
// (WANTYES), and nothing is answered that does not change a state or
// refuse one.  Answers are owed in the state, one per option and side, so
// a peer that floods requests costs no memory.
#include "platform/telnet.h"

#include <cstring>

namespace {

// Turns a telnet peer's byte stream into plain data and back, keeping what must last between calls
// in the caller's TelnetState. TelnetStart records its offers in the asked flags; TelnetDecode
// steps through the input byte by byte and hands each verb and option to Negotiate, which uses
// those flags to stay silent on answers. The resulting binary flags decide whether TelnetEncode
// pads a CR and, for transfers, whether TelnetDecode folds one.
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;

// The options this server speaks on each side.
bool LocalSupported(uint8_t opt) {
  return opt == kTelnetBinary || opt == kTelnetEcho || opt == kTelnetSuppressGoAhead;
}
// The peer echoing too would echo every key twice.
bool RemoteSupported(uint8_t opt) { return opt == kTelnetBinary || opt == kTelnetSuppressGoAhead; }

void Put(std::string* out, uint8_t verb, uint8_t opt) {
  out->push_back(static_cast<char>(kTelnetIac));
  out->push_back(static_cast<char>(verb));
  out->push_back(static_cast<char>(opt));
}

// One side of one option: its state (null when the option is not spoken on
// that side), how often it was switched on, the answer slot and the verbs
// that say yes and no on that side.
struct Side {
  TelnetOptionState* state;
  uint8_t* switched_on;
  uint8_t* owed;
  uint8_t yes, no;
};

void Owe(TelnetState* s, const Side& side, uint8_t verb) {
  *side.owed = verb;
  s->owes = true;
}

// The peer asks for the option on (enable) or off on this side, or answers
// a request of ours.
void Receive(TelnetState* s, const Side& side, bool enable) {
  if (side.state == nullptr) {
    if (enable) Owe(s, side, side.no);  // off it stays: say so
    return;
  }
  TelnetOptionState& st = *side.state;
  if (enable) {
    if (st == TelnetOptionState::kYes) return;
    if (st == TelnetOptionState::kWantYes) {
      st = TelnetOptionState::kYes;  // the answer to our request
      if (*side.switched_on < 255) ++*side.switched_on;
    } else if (*side.switched_on < kTelnetMostSwitchesOn) {
      st = TelnetOptionState::kYes;
      ++*side.switched_on;
      Owe(s, side, side.yes);
    } else {
      Owe(s, side, side.no);
    }
  } else {
    if (st == TelnetOptionState::kNo) return;
    // A refusal of our request needs no answer; a change does.
    if (st == TelnetOptionState::kYes) Owe(s, side, side.no);
    st = TelnetOptionState::kNo;
  }
}

void Negotiate(TelnetState* s, uint8_t verb, uint8_t opt) {
  const bool local = verb == kTelnetDo || verb == kTelnetDont;
  const bool enable = verb == kTelnetDo || verb == kTelnetWill;
  Side side{};
  if (local) {
    side = {LocalSupported(opt) ? &s->local[opt] : nullptr,
            LocalSupported(opt) ? &s->local_switched_on[opt] : nullptr, &s->owed_local[opt],
            kTelnetWill, kTelnetWont};
  } else {
    side = {RemoteSupported(opt) ? &s->remote[opt] : nullptr,
            RemoteSupported(opt) ? &s->remote_switched_on[opt] : nullptr, &s->owed_remote[opt],
            kTelnetDo, kTelnetDont};
  }
  Receive(s, side, enable);
}

}  // namespace

std::string TelnetStart(TelnetState* s) {
  std::string out;
  if (s->started) return out;
  s->started = true;
  for (uint8_t opt : {kTelnetEcho, kTelnetSuppressGoAhead, kTelnetBinary}) {
    if (s->local[opt] != TelnetOptionState::kNo) continue;  // the peer asked first
    s->local[opt] = TelnetOptionState::kWantYes;
    Put(&out, kTelnetWill, opt);
  }
  for (uint8_t opt : {kTelnetSuppressGoAhead, kTelnetBinary}) {
    if (s->remote[opt] != TelnetOptionState::kNo) continue;
    s->remote[opt] = TelnetOptionState::kWantYes;
    Put(&out, kTelnetDo, opt);
  }
  return out;
}

void TelnetDecode(TelnetState* s, TelnetInput mode, std::string_view in, std::string* data) {
  using Rx = TelnetState::Rx;
  // A run of plain data goes over whole: only IAC and CR need a look.  The
  // next of each is found once per pass over it, not once per run.
  auto next = [in](char c, std::size_t from) {
    const void* p = std::memchr(in.data() + from, c, in.size() - from);
    return p == nullptr ? in.size() : static_cast<std::size_t>(static_cast<const char*>(p) - in.data());
  };
  std::size_t next_iac = in.empty() ? 0 : next('\xff', 0);
  std::size_t next_cr = in.empty() ? 0 : next('\r', 0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (s->rx == Rx::kData) {
      if (next_iac < i) next_iac = next('\xff', i);
      if (next_cr < i) next_cr = next('\r', i);
      const std::size_t end = next_iac < next_cr ? next_iac : next_cr;
      if (end > i) {
        data->append(in.data() + i, end - i);
        i = end;
        if (i == in.size()) break;
      }
    }
    const char ch = in[i];
    const uint8_t b = static_cast<uint8_t>(ch);
    switch (s->rx) {
      case Rx::kCr:
        s->rx = Rx::kData;
        if (b == kNul || (b == kLf && mode == TelnetInput::kKeys)) break;  // folded into the CR
        [[fallthrough]];
      case Rx::kData:
        if (b == kTelnetIac) {
          s->rx = Rx::kIac;
        } else {
          data->push_back(ch);
          // Decided here, for this CR: a WILL BINARY earlier in the same
          // read counts from where it stands, not from the read's start.
          if (b == kCr && (mode == TelnetInput::kKeys || !TelnetReceivesBinary(*s))) s->rx = Rx::kCr;
        }
        break;
      case Rx::kIac:
        if (b == kTelnetIac) {
          data->push_back(ch);
          s->rx = Rx::kData;
        } else if (b >= kTelnetWill) {
          s->verb = b;
          s->rx = Rx::kVerb;
        } else if (b == kTelnetSb) {
          s->rx = Rx::kSub;
        } else {
          s->rx = Rx::kData;  // NOP, GA, BRK, IP, AYT, ...: nothing to pass on
        }
        break;
      case Rx::kVerb:
        Negotiate(s, s->verb, b);
        s->rx = Rx::kData;
        break;
      case Rx::kSub:
        if (b == kTelnetIac) s->rx = Rx::kSubIac;
        break;
      case Rx::kSubIac:
        s->rx = b == kTelnetSe ? Rx::kData : Rx::kSub;
        break;
    }
  }
}

void TelnetTakeAnswers(TelnetState* s, std::string* out) {
  if (!s->owes) return;
  s->owes = false;
  for (int opt = 0; opt < 256; ++opt) {
    for (uint8_t* owed : {&s->owed_local[opt], &s->owed_remote[opt]}) {
      if (*owed == 0) continue;
      Put(out, *owed, static_cast<uint8_t>(opt));
      *owed = 0;
    }
  }
}

void TelnetEncode(const TelnetState& s, std::string_view in, std::string* out) {
  const bool binary = TelnetSendsBinary(s);
  out->reserve(out->size() + in.size() + in.size() / 64 + 4);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    out->push_back(in[i]);
    if (b == kTelnetIac) {
      out->push_back(in[i]);
    } else if (b == kCr && !binary && (i + 1 >= in.size() || in[i + 1] != '\n')) {
      // The next call's text is unknown here, so a CR that ends this one is padded too: 65 13
      // becomes 65 13 0.
      out->push_back('\0');
    }
  }
}
