// The tokenizer: keyword rows and aliases, '@' forms, numbers, words,
// labels, operators, push-back and the line numbers of tokens.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "script/token.h"
#include "script_child.h"

namespace {

// Every token up to the end: "number:text", numbers as "45=value".
void dump_tokens(run_state* rs, int handle) {
  // Keeps the blank between tokens and off both ends of the output, which the exact string
  // comparisons in the tests below depend on.
  bool first = true;
  // token_text and token_value are shared by all tokens, so each token has to be emitted before
  // the next call to token replaces them.
  for (int16_t t; (t = token(handle, rs)) != TK_EOF; first = false) {
    if (!first) emit(" ");
    if (t == TK_NUMBER)
      emit("45=%ld", static_cast<long>(token_value));
    else
      emit("%d:%s", t, token_text);
  }
}

// The rows pin down how context picks the token. A word of one letter gives 126 and a longer one
// 44. START: gives label 149 without its colon when it begins a line, but with a blank before it
// the same text is an ordinary word, 44, and keeps the colon.
TEST(Token, Table) {
  struct {
    const char* script;
    // One entry per token, joined by single blanks. A K suffix multiplies by 1024 and an M suffix
    // by 1024000, in either case: 12K is 12 * 1024 = 12288 and 2M is 2048000. In @OUT1.44M the
    // keyword stops at the dot, so 44M is read as a number of its own, 44 * 1024000 = 45056000.
    const char* want;
  } cases[] = {
      {"@getsubdir @GETSUBDIR @GETDIR @GetDir", "16:@GETSUBDIR 16:@GETSUBDIR 16:@GETDIR 16:@GETDIR"},
      {"@WELCOME @ENDWELCOME @DISPLAY", "115:@WELCOME 116:@ENDWELCOME 115:@DISPLAY"},
      {"@F @S @O @A @GETQSTRING @FILEATTR", "13:@F 46:@S 21:@O 49:@A 127:@GETQSTRING 142:@FILEATTR"},
      {"@SHELL @UNUSEDTOKEN", "0:@SHELL 0:@UNUSEDTOKEN"},
      {"@@", "27:@@"},
      {"@!@FILE", "13:@FILE"},
      {"@FILE@!X", "13:@FILE 126:X"},
      {"@FILE@X", "13:@FILE 0:@X"},
      {"@NAME", "0:@NAME"},
      {"@OUT1440K", "29:@OUT1440K"},
      {"@OUT1.44M", "0:@OUT1 0:. 45=45056000"},
      {"@IF(", "88:@IF 308:("},
      {"-12", "45=-12"},
      {"- 12", "296:- 45=12"},
      {"12K 2M 3k 1m", "45=12288 45=2048000 45=3072 45=1024000"},
      {"A AB", "126:A 44:AB"},
      {"START:", "149:START"},
      {" START:", "44:START:"},
      {"x\nSTART:\n  END:", "126:x 149:START 44:END:"},
      {"a==b", "44:a==b"},
      {"a == b", "126:a 302:= 126:b"},
      {"[x y", "0:[ 126:y"},
      {"[= [!", "310:[ 312:["},
      {"! != & && | || < <= > >=", "313:! 301:! 303:& 306:& 305:| 307:| 298:< 300:< 297:> 299:>"},
      {"% ' ( ) * + / : ? ^", "294:% 311:' 308:( 309:) 293:* 295:+ 292:/ 315:: 314:? 304:^"},
      {"= ~ ,", "0:= 0:~ 0:,"},
      {"\"two words\" @CLS", "120:two words 1:@CLS"},
      {"a/**/b", "126:a 126:b"},
      {"word // comment\n@CLS // end", "44:word 1:@CLS"},
      {"last", "44:last"},  // a word the end of the file cuts off
  };
  for (const auto& c : cases) {
    // A row runs in its own child process, so a pushed-back token or reader state left by one
    // script cannot reach the next.
    script_result r = run_script(c.script, dump_tokens);
    // run_script adds <end> after the body returns, so a match also shows that no error report cut
    // the run short.
    EXPECT_EQ(r.out, std::string(c.want) + "<end>") << "script: " << c.script;
  }
}

// The keyword rows as numbered in the language's reference list.
const char* const reference_rows =
    "1 @CLS 2 @CRC 3 @DEFINEDISK 4 @DEFINEPROJECT 5 @DESC 6 @ENDDISK 7 @ENDGROUPS "
    "8 @ENDOUTDRIVE 9 @ENDPROJECT 10 @ENDSUBDIR 11 @ENDFINISH 13 @FILE 14 @GETGROUPS "
    "15 @GETOUTDRIVE 16 @GETSUBDIR 17 @GROUP 18 @LABEL 21 @OUT 22 @OUT0K 23 @OUT128K "
    "24 @OUT360K 25 @OUT512K 26 @OUT720K 28 @OUT1M 29 @OUT1440K 30 @OUT5M 31 @OUT10M "
    "32 @OUT20M 33 @OUT30M 35 @PAUSE 36 @PROMPT 37 @SELECT 38 @SET 40 @FINISH 46 @SIZE "
    "47 @MACRO 48 @SETMACRO 49 @APPENDTO 50 @DECOMPRESS 52 @EXECUTE 53 @VERIFY 54 @BEGINLIB "
    "55 @ENDLIB 56 @OUTABS 57 @REQUIRES 58 @CHDIR 59 @CHDRIVE 60 @GETOPTION 61 @OPTION "
    "62 @ENDOPTION 65 @SCRIPTSIZE 66 @PATH 67 @FILES 68 @BUFFERS 70 @LASTDRIVE 71 @BREAK "
    "72 @STACKS 73 @ON 74 @OFF 75 @SETAUTOEXEC 76 @ENDAUTOEXEC 77 @SETCONFIG 78 @ENDCONFIG "
    "79 @VERBATIM 80 @DEVICE 81 @HARDDISK 82 @OVERWRITE 83 @ASKOVERWRITE 84 @DISKPROTO "
    "85 @SCREENPROTO 86 @TERSE 87 @CHECKBOX 88 @IF 89 @ELSEIF 90 @ELSE 91 @ENDIF "
    "101 @NOOVERWRITE 102 @ABORT 115 @DISPLAY 116 @ENDDISPLAY 117 @INTEGER 118 @DIR "
    "119 @DRIVE 120 @QSTRING 121 @DEFINEVARS 122 @ENDVARS 123 @DEFAULT 124 @SUPPRESS "
    "125 @FORMAT 126 @BYTE 127 @GETSTRING 128 @ENDSTRING 129 @GETINTEGER 130 @ENDINTEGER "
    "141 @CHAIN 142 @CHMOD 143 @COPY 144 @MKDIR 145 @RMDIR 146 @RENAME 147 @DELETE "
    "148 @GOTO 151 @GETCWD 152 @SETREPLACE 153 @SETAPPEND 154 @SETPREPEND 159 @BEGINPATCH "
    "160 @ENDPATCH 161 @SIMULATE 162 @ENDSIMULATE";

// Script and expected text are built from the same list: "1 @CLS" adds the line @CLS to the script
// and 1:@CLS to the expectation. The numbers are literals rather than TK_ constants, so a row that
// shifts in the keyword table fails here.
TEST(Token, EveryKeywordRow) {
  std::istringstream in(reference_rows);
  std::string script, want;
  int row;
  std::string name;
  while (in >> row >> name) {
    script += name + "\n";
    if (!want.empty()) want += ' ';
    want += std::to_string(row);
    want += ':';
    want += name;
  }
  // Lower case is matched too.
  script += "@endif";
  // The text is expected in capitals although the script spells it @endif.
  want += " 91:@ENDIF";
  EXPECT_EQ(run_script(script, dump_tokens).out, want + "<end>");
}

TEST(Token, KeywordNamesForMessages) {
  EXPECT_STREQ(keyword_name(TK_GETSUBDIR), "@GETSUBDIR");
  EXPECT_STREQ(keyword_name(TK_STRING), "STRING");
  EXPECT_STREQ(keyword_name(TK_INVALID), "INVALID KEYWORD");
  // EXPECT_STREQ tells an empty string from a null pointer, so these two lines also require a
  // printable result for a number without a name.
  EXPECT_STREQ(keyword_name(TK_LABELDEF), "");
  EXPECT_STREQ(keyword_name(400), "");
  EXPECT_EQ(keyword_table[TK_SHELL].length, 5);
  EXPECT_EQ(keyword_table[TK_UNUSEDTOKEN].length, 10);
}

TEST(Token, LineNumbersOfTokens) {
  script_result r = run_script("@CLS\n\n@CRC /* a\nb */ X\r\n// c\nY", [](run_state* rs, int h) {
    // The line is taken right after token returns. The line end that closes a word must not be
    // counted by then, or @CLS would report 2.
    for (int16_t t; (t = token(h, rs)) != TK_EOF;)
      emit("%s@%lu ", token_text, static_cast<unsigned long>(reader_line()));
  });
  EXPECT_EQ(r.out, "@CLS@1 @CRC@3 X@4 Y@6 <end>");
}

TEST(Token, UngetToken) {
  script_result r = run_script("@CLS X", [](run_state* rs, int h) {
    int16_t t = token(h, rs);
    // The next call must hand back this token again, 1, before X is read from the script.
    unget_token(t);
    emit("%d ", token(h, rs));
    emit("%d %s", token(h, rs), token_text);
  });
  EXPECT_EQ(r.out, "1 126 X<end>");
  EXPECT_REPORTED(run_script("", [](run_state*, int) {
                    unget_token(TK_CLS);
                    // There is room for one pushed-back token. TK_CLS has not been taken back yet,
                    // so this second push ends the run with a report.
                    unget_token(TK_CRC);
                  }),
                  "diagnostic: unget_token");
}

TEST(Token, OverlongKeyword) {
  // 255 characters with the '@' are too many; 254 are accepted.
  EXPECT_REPORTED(run_script("@" + std::string(254, 'K'), dump_tokens), "Unterminated string");
  // The blank and the x after the word show that the report comes from the length and not from
  // reaching the end of the file.
  EXPECT_REPORTED(run_script("@" + std::string(300, 'K') + " x", dump_tokens),
                  "Unterminated string");
  script_result ok = run_script("@" + std::string(253, 'K'), dump_tokens);
  EXPECT_TRUE(ok.finished()) << ok.screen;
}

TEST(Token, GetWord) {
  script_result r = run_script("  first second\tthird", [](run_state*, int h) {
    // One call more than there are words: the fourth must return null, which the test prints by
    // name because %s needs a real string.
    for (int i = 0; i < 4; ++i) {
      char* w = get_word(h);
      emit("[%s]", w ? w : "null");
    }
  });
  EXPECT_EQ(r.out, "[first][second][third][null]<end>");
}

}  // namespace
