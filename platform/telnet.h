// The telnet protocol of a caller's line, as a pure codec: the option
// negotiation of a server that echoes, suppresses go-ahead and speaks
// binary both ways, the removal of every command and subnegotiation from
// the input, and the escaping of output.  No I/O here: the port layer
// feeds it the bytes it read and sends what it gives back.
#ifndef TOLVARN_PLATFORM_TELNET_H_
#define TOLVARN_PLATFORM_TELNET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum TelnetCommand : uint8_t {
  kTelnetSe = 240,
  kTelnetNop = 241,
  kTelnetGa = 249,
  kTelnetSb = 250,
  kTelnetWill = 251,
  kTelnetWont = 252,
  kTelnetDo = 253,
  kTelnetDont = 254,
  kTelnetIac = 255,
};

enum TelnetOption : uint8_t {
  kTelnetBinary = 0,
  kTelnetEcho = 1,
  kTelnetSuppressGoAhead = 3,
};

// How received CR is folded.  Keys: CR NUL and CR LF are one CR (Enter, as
// clients send it).  Data (a transfer): only CR NUL is folded, and only
// while the peer does not send binary; in binary everything is data.
enum class TelnetInput { kKeys, kData };

// One side of one option, as RFC 1143's Q method keeps it: off, on, or
// asked for and waiting for the answer.  The server never asks to switch
// an option off, so no other state is needed.
enum class TelnetOptionState : uint8_t { kNo, kYes, kWantYes };

// Times an option may be switched on per side and line.  Two ends whose
// views of an option got out of step (a message lost, forged or crossing
// one that changed it) can otherwise trade WILL/WONT and DO/DONT for ever;
// past the limit a request to switch it on is refused, which ends that.
constexpr uint8_t kTelnetMostSwitchesOn = 4;

// The answers owed are kept one per option and side, the latest: three
// bytes each at most, whatever the peer sends.
constexpr std::size_t kTelnetMostAnswerBytes = 2 * 256 * 3;

struct TelnetState {
  // Per option: our side (we WILL) and the peer's side (it DOes).  Index:
  // option number; only the three options above are ever switched on.
  TelnetOptionState local[4] = {};
  TelnetOptionState remote[4] = {};
  uint8_t local_switched_on[4] = {};
  uint8_t remote_switched_on[4] = {};
  bool started = false;

  // The answer owed per option: the verb to send, 0 for none.
  uint8_t owed_local[256] = {};   // WILL or WONT
  uint8_t owed_remote[256] = {};  // DO or DONT
  bool owes = false;

  // Receive parser.
  enum class Rx : uint8_t { kData, kIac, kVerb, kSub, kSubIac, kCr } rx = Rx::kData;
  uint8_t verb = 0;
};

// The opening offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO
// SUPPRESS-GO-AHEAD, DO BINARY), once per line: empty when already started.
std::string TelnetStart(TelnetState* state);

// Decodes bytes from the peer into *data.  Commands (NOP, GA, BRK, ...)
// and subnegotiations vanish; IAC IAC is one 255.  Answers to the peer's
// negotiation are owed in the state until TelnetTakeAnswers.  The parser's
// state carries over between calls and every decision is taken per byte,
// so the same bytes give the same result however they are split.
void TelnetDecode(TelnetState* state, TelnetInput mode, std::string_view in, std::string* data);

// Appends the answers owed (at most kTelnetMostAnswerBytes) to *out and
// forgets them.  A writer takes them only where an answer may stand: never
// between the halves of an escaped pair.
void TelnetTakeAnswers(TelnetState* state, std::string* out);
inline bool TelnetOwesAnswers(const TelnetState& s) { return s.owes; }

// Escapes bytes for the peer, appended to *out: 255 is doubled, and while
// our side is not binary a CR not followed by LF in the same text is sent
// as CR NUL.
void TelnetEncode(const TelnetState& state, std::string_view in, std::string* out);

// Whether each direction is binary (both sides agreed).
inline bool TelnetSendsBinary(const TelnetState& s) {
  return s.local[kTelnetBinary] == TelnetOptionState::kYes;
}
inline bool TelnetReceivesBinary(const TelnetState& s) {
  return s.remote[kTelnetBinary] == TelnetOptionState::kYes;
}

#endif  // TOLVARN_PLATFORM_TELNET_H_
