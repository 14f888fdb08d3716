// The QWKE extension both ways.  The first byte picks the part:
// - the writer of MESSAGES.DAT's kludge lines against the reader of
//   replies: for any stored To, From and Subject and either line end, the
//   reader takes back every line the writer emitted, whole, as written;
// - the reader alone on any reply text: what it takes is lines of its
//   own kind, values trimmed, without NUL or line ends;
// - TODOOR.EXT in the work directory read and carried out.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "qwk/long_fields.h"
#include "qwk/stored_message.h"
#include "rep/qwke_replies.h"

namespace {

void Fail(const std::string& what) {
  std::fprintf(stderr, "QWKE property broken: %s\n", what.c_str());
  std::abort();
}

void WriterAndReader(uint8_t knobs, std::string_view in) {
  StoredMessage m;
  auto field = [&](std::size_t at, std::size_t n) {
    return at < in.size() ? in.substr(at, n) : std::string_view();
  };
  SetFieldText(&m.ToName, field(0, kStoredNameWidth));
  SetFieldText(&m.FromName, field(kStoredNameWidth, kStoredNameWidth));
  SetFieldText(&m.Subject, field(2 * kStoredNameWidth, kStoredSubjectWidth));
  const char line_end = (knobs & 1) ? '\r' : static_cast<char>(227);
  std::map<std::string, std::string> wrote;
  std::string raw;
  const std::vector<std::string> lines = LongFieldLines(m, line_end);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.back() != line_end) Fail("a line without its line end");
    std::string body = line.substr(0, line.size() - 1);
    if (body.find_first_of(std::string("\r\xe3\x8d") + line_end) != std::string::npos) {
      Fail("a byte that ends a line inside \"" + body + "\"");
    }
    if (i + 1 == lines.size()) {
      if (!body.empty()) Fail("no empty line after the kludges");
      break;
    }
    std::size_t colon = body.find(": ");
    if (colon == std::string::npos) Fail("a line of no key: " + body);
    wrote[body.substr(0, colon)] = body.substr(colon + 2);
    raw += line;
  }
  if (!lines.empty()) raw += lines.back();
  const std::size_t written = raw.size();
  raw += std::string(in.size() > 2 * kStoredNameWidth + kStoredSubjectWidth
                         ? in.substr(2 * kStoredNameWidth + kStoredSubjectWidth)
                         : std::string_view());
  raw += line_end;
  ReplyKludges k;
  std::size_t taken = TakeReplyKludges(raw, &k);
  if (written > 0 && taken != written) Fail("the reader did not take the writer's lines, no more");
  auto check = [&](const char* key, bool has, const std::string& value) {
    auto it = wrote.find(key);
    if (it == wrote.end()) return;
    if (!has || value != it->second) Fail(std::string(key) + " not taken back whole");
  };
  check("To", k.HasTo, k.To);
  check("From", k.HasFrom, k.From);
  check("Subject", k.HasSubject, k.Subject);
}

void ReaderAlone(std::string_view in) {
  ReplyKludges k;
  std::size_t taken = TakeReplyKludges(in, &k);
  if (taken > in.size()) Fail("took more than the text");
  if ((taken > 0) != (k.HasTo || k.HasFrom || k.HasSubject)) Fail("took bytes but no kludge");
  for (const std::string* v : {&k.To, &k.From, &k.Subject}) {
    if (v->size() > in.size() || v->find_first_of(std::string("\r\xe3", 2) + '\0') != std::string::npos ||
        (!v->empty() && (v->front() == ' ' || v->back() == ' '))) {
      Fail("a value that is no value: " + *v);
    }
  }
}

void DoorFile(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  Config.Qwke = true;
  fuzz::WriteFile("C:\\WORK\\TODOOR.EXT",
                  std::string_view(reinterpret_cast<const char*>(data), size));
  std::string commands;
  if (ReadDoorCommands(&commands)) ImportDoorCommands(commands);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
    case 1:
      WriterAndReader(bytes[0] >> 2, in);
      break;
    case 2:
      ReaderAlone(in);
      break;
    case 3:
      fuzz::Guarded(DoorFile, bytes + 1, size - 1);
      break;
  }
  return 0;
}
