// The caller's side of a telnet connection, as a telnet client speaks it:
// it answers the door's negotiation (binary accepted or refused), removes
// the door's commands from what it shows, and sends Enter as CR NUL and
// 255 doubled.  Written apart from the door's own codec, so that a fault
// shared by both cannot hide.
#ifndef TOLVARN_TESTS_E2E_TELNET_PEER_H_
#define TOLVARN_TESTS_E2E_TELNET_PEER_H_

#include <cstdint>
#include <string>
#include <string_view>

struct TelnetPeer {
  static constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                           SE = 240;
  static constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3;

  bool accept_binary = true;
  bool we[256] = {};    // options on our side
  bool they[256] = {};  // options on the door's side
  int state = 0;        // 0 data, 1 after IAC, 2 after a verb, 3 in SB, 4 IAC in SB
  uint8_t verb = 0;
  bool after_cr = false;
  int commands_seen = 0;

  bool DoorSendsBinary() const { return they[BINARY]; }
  bool WeSendBinary() const { return we[BINARY]; }

  static void Put(std::string* out, uint8_t v, uint8_t o) {
    out->push_back(static_cast<char>(IAC));
    out->push_back(static_cast<char>(v));
    out->push_back(static_cast<char>(o));
  }

  void Answer(uint8_t v, uint8_t o, std::string* reply) {
    const bool local_ok = o == SGA || (o == BINARY && accept_binary);
    const bool remote_ok = o == ECHO || o == SGA || (o == BINARY && accept_binary);
    if (v == DO) {
      if (!local_ok) {
        Put(reply, WONT, o);
      } else if (!we[o]) {
        we[o] = true;
        Put(reply, WILL, o);
      }
    } else if (v == DONT && we[o]) {
      we[o] = false;
      Put(reply, WONT, o);
    } else if (v == WILL) {
      if (!remote_ok) {
        Put(reply, DONT, o);
      } else if (!they[o]) {
        they[o] = true;
        Put(reply, DO, o);
      }
    } else if (v == WONT && they[o]) {
      they[o] = false;
      Put(reply, DONT, o);
    }
  }

  // Bytes from the door: what a terminal shows to *data, answers to *reply.
  void Decode(std::string_view in, std::string* data, std::string* reply) {
    for (char ch : in) {
      const uint8_t b = static_cast<uint8_t>(ch);
      if (state == 0) {
        if (after_cr && b == 0 && !DoorSendsBinary()) {
          after_cr = false;
          continue;
        }
        after_cr = b == '\r';
        if (b == IAC) {
          state = 1;
        } else {
          data->push_back(ch);
        }
      } else if (state == 1) {
        after_cr = false;
        if (b == IAC) {
          data->push_back(ch);
          state = 0;
        } else if (b >= WILL) {
          verb = b;
          state = 2;
        } else {
          ++commands_seen;
          state = b == SB ? 3 : 0;
        }
      } else if (state == 2) {
        ++commands_seen;
        Answer(verb, b, reply);
        state = 0;
      } else if (state == 3) {
        if (b == IAC) state = 4;
      } else {
        state = b == SE ? 0 : 3;
      }
    }
  }

  // Data for the door (a transfer program's output): 255 doubled, CR as
  // CR NUL unless we send binary.
  void Encode(std::string_view in, std::string* out) const {
    for (char ch : in) {
      out->push_back(ch);
      if (static_cast<uint8_t>(ch) == IAC) out->push_back(ch);
      if (ch == '\r' && !WeSendBinary()) out->push_back('\0');
    }
  }

  // Typed keys: Enter as CR NUL, whatever the mode, as telnet clients do.
  static std::string Keys(std::string_view keys) {
    std::string out;
    for (char ch : keys) {
      out.push_back(ch);
      if (static_cast<uint8_t>(ch) == IAC) out.push_back(ch);
      if (ch == '\r') out.push_back('\0');
    }
    return out;
  }
};

#endif  // TOLVARN_TESTS_E2E_TELNET_PEER_H_
