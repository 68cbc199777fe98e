// Answer files: what each line becomes, what is refused with the line named,
// and records that read back to the same answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/answer_file.h"

namespace {

// Checks the answer file code from both sides: a table of lines it accepts, a table of texts it
// refuses, and answers written out by answer_file_text and parsed again. The parse helper is for
// text that must be accepted; a refusal is recorded as a failure but does not stop the test, so
// callers check the size of the result before they index it. The file name "a.txt" passed here
// comes back in the where field and in the error messages, so the expected strings depend on it.
std::vector<answer_entry> parse(const std::string& text) {
  std::vector<answer_entry> out;
  std::string error;
  EXPECT_TRUE(answer_file_parse(text, "a.txt", &out, &error)) << text << ": " << error;
  return out;
}

TEST(AnswerFile, EachLineBecomesTheNameAndValueTheInstallerTakes) {
  struct {
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"OUTDRIVE = d:", "OUTDRIVE", "D"},
      {"outdrive=c", "OUTDRIVE", "C"},
      {"INDRIVE = B", "INDRIVE", "B"},
      {"SUBDIR = \\GAMES\\STAR", "SUBDIR", "\\GAMES\\STAR"},
      {"SUBDIR = \"\\MY GAMES\"   # quoted for the blank", "SUBDIR", "\\MY GAMES"},
      {"GROUPS = a, c", "GROUPS", "AC"},
      {"GROUPS = \"\"", "GROUPS", ""},
      {"OPTIONS = 1, 03,65535", "OPTIONS", "1,3,65535"},
      {"@PLAYER = \"Ann \"\"the Great\"\"\"", "@PLAYER", "Ann \"the Great\""},
      {"@Count = 12", "@COUNT", "12"},
      {"@NOTE = a # b", "@NOTE", "a"},
      {"AUTOEXEC = yes", "AUTOEXEC", "Y"},
      {"CONFIG = n", "CONFIG", "N"},
      {"BOOTDISK = Y", "BOOTDISK", "Y"},
      {"DAMAGED = NO", "DAMAGED", "N"},
      {"USEDISK = y", "USEDISK", "Y"},
      {"ASSUMESPACE = Y", "ASSUMESPACE", "Y"},
      {"OVERWRITE  c:/star/save.dat = N", "OVERWRITE C:\\STAR\\SAVE.DAT", "N"},
      {"OVERWRITE * = Y", "OVERWRITE *", "Y"},
      {"DISKTYPE d = floppy", "DISKTYPE D:", "FLOPPY"},
      {"PAUSE = continue", "PAUSE", "CONTINUE"},
      {"@NAME = \"Ren\xC3\xA9\"", "@NAME", "Ren\x82"},  // é is 82h in code page 437
  };
  for (const auto& c : cases) {
    // The comment and the blank line in front make the tested line the third one, hence "a.txt:3"
    // below. The CR LF end must not leak into the value: "OUTDRIVE = d:" has to give exactly "D".
    std::vector<answer_entry> got = parse(std::string("# a comment\n\n") + c.line + "\r\n");
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].name, c.name) << c.line;
    EXPECT_EQ(got[0].value, c.value) << c.line;
    EXPECT_EQ(got[0].where, "a.txt:3") << c.line;
  }
}

TEST(AnswerFile, WhatCannotBeAnAnswerIsRefusedNamingTheLine) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"OUTDRIVE C", "a.txt:1: expected NAME = VALUE"},
      {"\n = C", "a.txt:2: no name before ="},
      {"OUTDRIVES = C", "a.txt:1: unknown name OUTDRIVES"},
      {"OUTDRIVE = CD", "a.txt:1: the answer must be a drive letter"},
      {"OUTDRIVE = 1", "a.txt:1: the answer must be a drive letter"},
      {"GROUPS = A1", "a.txt:1: the answer must be group letters"},
      {"OPTIONS = 1;2", "a.txt:1: the answer must be option numbers"},
      {"OPTIONS = 65536", "a.txt:1: the answer must be option numbers"},
      {"AUTOEXEC = maybe", "a.txt:1: the answer must be Y or N"},
      {"OVERWRITE = Y", "a.txt:1: OVERWRITE needs the path of the file or *"},
      {"DISKTYPE D: = RAM", "a.txt:1: the answer must be HARD or FLOPPY"},
      {"DISKTYPE = HARD", "a.txt:1: DISKTYPE needs a drive"},
      {"PAUSE = STOP", "a.txt:1: the answer must be CONTINUE or QUIT"},
      {"SUBDIR = \"\\GAMES", "a.txt:1: the quoted value has no closing quote"},
      {"SUBDIR = \"\\GAMES\" x", "a.txt:1: text after the quoted value"},
      {"SUBDIR =", "a.txt:1: the answer must be a directory"},
      {"@NAME = \"\xE2\x82\xAC\"", "a.txt:1: a character the PC cannot show"},  // the euro sign
      {"@A = 1\n@a = 2", "a.txt:2: @A is answered on line 1 already"},
      {"OVERWRITE c:\\x = Y\nOVERWRITE C:/X = N", "a.txt:2: OVERWRITE C:\\X is answered on line 1 already"},
  };
  for (const auto& c : cases) {
    // The seeded entry shows whether a refused text touched the output. This matters for texts
    // whose first line is good: for "@A = 1" followed by "@a = 2", the accepted first answer must
    // not be left in out.
    std::vector<answer_entry> out{{"KEEP", "1", ""}};
    std::string error;
    EXPECT_FALSE(answer_file_parse(c.text, "a.txt", &out, &error)) << c.text;
    // rfind with position 0 matches at the start alone, so the table holds the beginning of each
    // message and the parser may add more after it.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    EXPECT_EQ(out.size(), 1u) << "output untouched on error: " << c.text;
  }
}

TEST(AnswerFile, ARecordReadsBackToTheSameAnswers) {
  // The where field stays empty and is not compared, because reading back fills it in. The values
  // cover what a plain NAME = VALUE line would lose: an empty value, a trailing blank, quotes, a #
  // and a character outside ASCII.
  std::vector<answer_entry> answers = {
      {"OUTDRIVE", "C", ""},
      {"SUBDIR", "\\GAMES\\STAR", ""},
      {"GROUPS", "", ""},
      {"@PLAYER", "Ann \"A\" #1 ", ""},
      {"@DIR", "\\R\x82SUM\x82", ""},
      {"OVERWRITE C:\\STAR\\SAVE#1.DAT", "N", ""},
      {"OPTIONS", "1,3", ""},
  };
  std::string text = answer_file_text(answers);
  // Unquoted, the # would start a comment and the trailing blank would be dropped. Inside the
  // quotes each quote is doubled, so "A" is written as ""A"".
  EXPECT_NE(text.find("@PLAYER = \"Ann \"\"A\"\" #1 \"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SUBDIR = \\GAMES\\STAR\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@DIR = \"\\R\xC3\xA9SUM\xC3\xA9\"\n"), std::string::npos) << text;  // UTF-8 in the file
  std::vector<answer_entry> back = parse(text);
  // The loop indexes back by the size of answers, so a shorter result has to end the test here.
  ASSERT_EQ(back.size(), answers.size()) << text;
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(back[i].name, answers[i].name);
    EXPECT_EQ(back[i].value, answers[i].value) << answers[i].name;
  }
}

}  // namespace
