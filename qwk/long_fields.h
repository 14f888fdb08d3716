// Long names and subjects in a QWK packet.  A QWK header holds 25
// characters of To, From and Subject; the stored message up to 36 and 72.
// With QWKE on, a message whose field is longer gets the whole text as a
// kludge line ("To: ", "From: ", "Subject: ") at the top of its text, then
// an empty line; readers that know the extension show it, plain readers
// show it as text and still find the cut fields in the header.
#ifndef TOLVARN_QWK_LONG_FIELDS_H_
#define TOLVARN_QWK_LONG_FIELDS_H_

#include <string>
#include <vector>

#include "qwk/stored_message.h"

constexpr std::size_t kQwkFieldWidth = 25;

// The kludge lines of a message, each ended by line_end, followed by the
// empty line; none when every field fits its header field.  Names are
// upper-cased as in the header.  A byte that would end or break a line
// (control bytes, 141, 227 and the line-end byte) is shown as a space, and
// the spaces around the value are left out.
std::vector<std::string> LongFieldLines(const StoredMessage& message, char line_end);

#endif  // TOLVARN_QWK_LONG_FIELDS_H_
