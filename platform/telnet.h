// The telnet protocol of a caller's line, as a pure codec: the option
// negotiation of a server that echoes, suppresses go-ahead and speaks
// binary both ways, the removal of every command and subnegotiation from
// the input, and the escaping of output.  No I/O here: the port layer
// feeds it the bytes it read and sends what it gives back.
#ifndef TOLVARN_PLATFORM_TELNET_H_
#define TOLVARN_PLATFORM_TELNET_H_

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

struct TelnetState {
  // Per option: enabled on our side (we WILL) / the peer's side (it DOes),
  // and whether we asked and wait for the answer.  Index: option number,
  // only the three options above are ever enabled.
  bool local[4] = {};
  bool remote[4] = {};
  bool local_asked[4] = {};
  bool remote_asked[4] = {};
  bool started = false;

  // Receive parser.
  enum class Rx : uint8_t { kData, kIac, kVerb, kSub, kSubIac, kCr } rx = Rx::kData;
  uint8_t verb = 0;
};

// The opening offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO
// SUPPRESS-GO-AHEAD, DO BINARY), once per line: empty when already started.
std::string TelnetStart(TelnetState* state);

// Decodes bytes from the peer.  Data goes to *data; answers to the peer's
// negotiation go to *reply (to be sent at once).  Commands (NOP, GA, BRK,
// ...) and subnegotiations vanish; IAC IAC is one 255.  The parser's state
// carries over between calls, so a sequence may be split anywhere.
void TelnetDecode(TelnetState* state, TelnetInput mode, std::string_view in, std::string* data,
                  std::string* reply);

// Escapes bytes for the peer, appended to *out: 255 is doubled, and while
// our side is not binary a CR not followed by LF in the same text is sent
// as CR NUL.
void TelnetEncode(const TelnetState& state, std::string_view in, std::string* out);

// Whether each direction is binary (both sides agreed).
inline bool TelnetSendsBinary(const TelnetState& s) { return s.local[kTelnetBinary]; }
inline bool TelnetReceivesBinary(const TelnetState& s) { return s.remote[kTelnetBinary]; }

#endif  // TOLVARN_PLATFORM_TELNET_H_
