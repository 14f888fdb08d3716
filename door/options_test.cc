// The command line the door takes before a call: node words and the
// single "-" words it knows.
#include "door/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The limits are tested from both sides and in both bases: "255" and "$ff" pass, "256" and "$100"
// fail. "10" must give 10 and not 16, because only a leading "$" selects hexadecimal.
TEST(ParseTaskWord, Table) {
  struct Case {
    const char* text;
    bool ok;
    int16_t task;
    const char* why;
  } cases[] = {
      {"3", true, 3, "decimal"},
      {"10", true, 10, "decimal, never hexadecimal (LASTUS0a.DAT)"},
      {"255", true, 255, "the last node the record names can tell apart"},
      {"0", true, 0, "node 0"},
      {"$1F", true, 31, "$ and hexadecimal"},
      {"$ff", true, 255, "hexadecimal digits in either case"},
      {"256", false, 0, "would wrap to LASTUS00.DAT"},
      {"300", false, 0, "would wrap to LASTUS2c.DAT"},
      {"$100", false, 0, "hexadecimal out of range too"},
      {"", false, 0, "-T alone"},
      {"x", false, 0, "not a number: never the sysop's local call"},
      {"3x", false, 0, "trailing garbage"},
      {"-3", false, 0, "no sign"},
      {" 3", false, 0, "no blanks"},
      {"0003", false, 0, "four digits"},
      {"$", false, 0, "$ alone"},
  };
  for (const Case& c : cases) {
    // No row expects -7, so a parser that returns true without storing a number fails the
    // comparison below.
    int16_t task = -7;
    EXPECT_EQ(c.ok, ParseTaskWord(c.text, &task)) << c.text << ": " << c.why;
    // After a refusal the stored value is not compared; the 0 in those rows is only filler.
    if (c.ok) {
      EXPECT_EQ(c.task, task) << c.text;
    }
  }
}

// "-Kx" must be refused here because ProcessArguments looks only at the letter after "-" and would
// take it as "-K".
TEST(CommandLineProblem, Table) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;  // a part of the message, or "" for none
  } cases[] = {
      {{}, ""},
      {{"-T3", "MY.CFG", "-K"}, ""},
      {{"-t3", "-k"}, ""},
      {{"-Tx", "MY.CFG"}, "-Tx: the node number after -T must be a decimal number from 0 to 255"},
      {{"-T300"}, "-T300: the node number"},
      {{"-T"}, "-T: the node number"},
      {{"-h"}, "unknown option -h"},
      {{"-?"}, "unknown option -?"},
      {{"MY.CFG", "-x"}, "unknown option -x"},
      {{"-"}, "unknown option -"},
      {{"-Kx"}, "unknown option -Kx"},
  };
  for (const Case& c : cases) {
    std::string problem = CommandLineProblem(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // An empty expectation needs its own equality test: find("") succeeds at position 0 in every
    // string, so the search below would accept an unwanted message.
    if (*c.problem == '\0') {
      EXPECT_EQ("", problem) << joined;
    } else {
      // A substring is enough, so "-T300: the node number" pins the offending word without
      // repeating the full sentence.
      EXPECT_NE(std::string::npos, problem.find(c.problem)) << joined << "-> " << problem;
    }
  }
}

}  // namespace
