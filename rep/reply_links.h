// Reply threads: the message a reply answers, named by the Reference field
// of its header, and the link back from that message to its first reply.
// The Reference is the caller's text: it is only ever read as a number, and
// the file it leads to is named from that number, never from the text.
#ifndef TOLVARN_REP_REPLY_LINKS_H_
#define TOLVARN_REP_REPLY_LINKS_H_

#include <cstdint>
#include <string_view>

// The Reference of a reply header (bytes 108-115) as a message number:
// decimal digits, with the field's spaces and NULs around them, 1 to 65535
// (what a ReplyTo holds).  0 for anything else: 0, a sign, other bytes, a
// number too large.
uint16_t ReplyReference(const uint8_t* header);

// The number a reply stored in the area directory gets as ReplyTo: the
// reference when directory + reference + ".MSG" is a message (a file of a
// whole header at least), else 0.  In an echomail area message 1 is the
// tosser's, never mail, and gives 0.
uint16_t AnsweredMessage(std::string_view directory, uint16_t reference, bool echomail);

// After the reply numbered reply is stored in directory as an answer to
// answered: the answered message's NextReply becomes reply when it holds 0
// (a chain the BBS already keeps is left alone).  A reply number that a
// NextReply cannot hold links nothing.
void LinkAnsweredMessage(std::string_view directory, uint16_t answered, int32_t reply);

#endif  // TOLVARN_REP_REPLY_LINKS_H_
