// The telnet codec.  Negotiation follows the usual loop-free rule: an
// option's state changes only on a request that changes it, and the answer
// to a request we made ourselves is not answered again.
#include "platform/telnet.h"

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

void Negotiate(TelnetState* s, uint8_t verb, uint8_t opt, std::string* reply) {
  switch (verb) {
    case kTelnetDo:
      if (!LocalSupported(opt)) {
        Put(reply, kTelnetWont, opt);
      } else if (!s->local[opt]) {
        s->local[opt] = true;
        if (!s->local_asked[opt]) Put(reply, kTelnetWill, opt);
      }
      // The arrays hold four entries but opt can be any byte the peer sends: option 31 gets its
      // WONT and must not be used as an index here.
      if (opt < 4) s->local_asked[opt] = false;
      break;
    case kTelnetDont:
      if (opt < 4 && s->local[opt]) {
        s->local[opt] = false;
        if (!s->local_asked[opt]) Put(reply, kTelnetWont, opt);
      }
      if (opt < 4) s->local_asked[opt] = false;
      break;
    case kTelnetWill:
      if (!RemoteSupported(opt)) {
        Put(reply, kTelnetDont, opt);
      } else if (!s->remote[opt]) {
        s->remote[opt] = true;
        if (!s->remote_asked[opt]) Put(reply, kTelnetDo, opt);
      }
      if (opt < 4) s->remote_asked[opt] = false;
      break;
    case kTelnetWont:
      if (opt < 4 && s->remote[opt]) {
        s->remote[opt] = false;
        if (!s->remote_asked[opt]) Put(reply, kTelnetDont, opt);
      }
      if (opt < 4) s->remote_asked[opt] = false;
      break;
  }
}

}  // namespace

std::string TelnetStart(TelnetState* s) {
  std::string out;
  if (s->started) return out;
  s->started = true;
  for (uint8_t opt : {kTelnetEcho, kTelnetSuppressGoAhead, kTelnetBinary}) {
    // Marked so that the answer is recognised: a later DO ECHO sets local[1] and clears this flag
    // without sending a second WILL.
    s->local_asked[opt] = true;
    Put(&out, kTelnetWill, opt);
  }
  for (uint8_t opt : {kTelnetSuppressGoAhead, kTelnetBinary}) {
    s->remote_asked[opt] = true;
    Put(&out, kTelnetDo, opt);
  }
  return out;
}

void TelnetDecode(TelnetState* s, TelnetInput mode, std::string_view in, std::string* data,
                  std::string* reply) {
  using Rx = TelnetState::Rx;
  const bool fold_cr = mode == TelnetInput::kKeys || !TelnetReceivesBinary(*s);
  for (char ch : in) {
    const uint8_t b = static_cast<uint8_t>(ch);
    switch (s->rx) {
      case Rx::kCr:
        s->rx = Rx::kData;
        // The state is already back to data, so a byte that is not folded goes on as ordinary
        // input: 13 10 as keys gives one 13, while 13 255 still starts a command.
        if (b == kNul || (b == kLf && mode == TelnetInput::kKeys)) break;  // folded into the CR
        [[fallthrough]];
      case Rx::kData:
        if (b == kTelnetIac) {
          s->rx = Rx::kIac;
        } else {
          data->push_back(ch);
          if (b == kCr && fold_cr) s->rx = Rx::kCr;
        }
        break;
      case Rx::kIac:
        if (b == kTelnetIac) {
          data->push_back(ch);
          s->rx = Rx::kData;
        } else if (b >= kTelnetWill) {
          // IAC was tested above, so only 251 to 254 get here; the verb is kept in the state
          // because its option byte may come in the next call.
          s->verb = b;
          s->rx = Rx::kVerb;
        } else if (b == kTelnetSb) {
          s->rx = Rx::kSub;
        } else {
          s->rx = Rx::kData;  // NOP, GA, BRK, IP, AYT, ...: nothing to pass on
        }
        break;
      case Rx::kVerb:
        Negotiate(s, s->verb, b, reply);
        s->rx = Rx::kData;
        break;
      case Rx::kSub:
        if (b == kTelnetIac) s->rx = Rx::kSubIac;
        break;
      case Rx::kSubIac:
        // Only IAC SE ends the subnegotiation: in 255 255 240 the second 255 leads back to kSub
        // and the 240 is skipped as content.
        s->rx = b == kTelnetSe ? Rx::kData : Rx::kSub;
        break;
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
