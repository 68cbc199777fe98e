// Literal readers: quoted strings with escapes and substitution, file names,
// bounded numbers, fixed text and function argument lists.
#include <gtest/gtest.h>

#include <string>

#include "engine/drives.h"
#include "script/literal.h"
#include "script/token.h"
#include "script/vars.h"
#include "script_child.h"
#include "support/memory.h"

namespace {

// The variables every case can refer to.
void test_vars(run_state* rs) {
  // A directory value ends in a backslash. Quoted strings drop it on substitution, so "@SUBDIR"
  // gives \APP, while file names keep it and show a doubled backslash before F.TXT.
  permanent_copy(&insert_var(rs, "@SUBDIR", VT_DIR, 0)->text_value, "\\APP\\");
  // With its one backslash dropped nothing is left, which covers the case where the backslashes
  // around the variable must not double.
  permanent_copy(&insert_var(rs, "@ROOT", VT_DIR, 0)->text_value, "\\");
  insert_var(rs, "@N", VT_INTEGER, 0)->value = -5;
  permanent_copy(&insert_var(rs, "@STR", VT_STRING, 0)->text_value, "str");
  insert_var(rs, "@DRV", VT_DRIVE, 0)->byte_value = 'C';
  insert_var(rs, "@B", VT_BYTE, 0)->byte_value = 'z';
  insert_var(rs, "@P", VT_PROC, 0);
}

// The error field alone decides how a row is judged; when it is set, want is ignored.
struct expect_case {
  std::string script;
  std::string want;   // the result, when error is empty
  std::string error;  // the reported text
};

// On success the output must be exactly want followed by <end>, so extra output fails the row too.
void check(const expect_case& c, const script_body& body) {
  script_result r = run_script(c.script, body);
  if (c.error.empty()) {
    EXPECT_EQ(r.out, c.want + "<end>") << "script: " << c.script << "\nscreen:\n" << r.screen;
  } else {
    SCOPED_TRACE("script: " + c.script);
    EXPECT_REPORTED(r, c.error);
  }
}

// The caller owns the string from get_str and releases it through its address.
void show_str(run_state* rs, int h) {
  test_vars(rs);
  char* s = get_str(h, rs);
  emit("%s", s);
  s_free(&s);
}

TEST(Literal, QuotedStrings) {
  // The longest text accepted: the row that adds one more character expects the length error.
  const std::string long499(499, 'x');
  const expect_case cases[] = {
      {"\"//not a comment /* either */\"", "//not a comment /* either */", ""},
      {R"~("\x41")~", "A", ""},
      {R"~("\x41G")~", "AG", ""},
      {R"~("\x4a\X4A\x141")~", "JJA", ""},  // only the low 8 bits of the value
      {R"~("\"q\" \@ \\ \t.")~", "\"q\" @ \\ \t.", ""},
      {R"~("\q")~", "", "\"character following \\\" was not expected"},
      {R"~("C:\\@SUBDIR\\README.TXT")~", "C:\\APP\\README.TXT", ""},
      {R"~("C:\\@ROOT\\README.TXT")~", "C:\\README.TXT", ""},
      {R"~("@SUBDIR")~", "\\APP", ""},
      {R"~("n=@N")~", "n=-5", ""},
      {R"~("@STR-@DRV:-@@-@CLS")~", "str-C:-@-@CLS", ""},
      {R"~("@P")~", "@", ""},  // no value to substitute
      {R"~("@NOSUCH")~", "", "\"@NOSUCH\" was not expected"},
      {"\"" + long499 + "\"", long499, ""},
      {"\n\"" + long499 + "x\"", "", "String starting on line 2 exceeds maximum length of 500 bytes"},
      {"\n\n\"open", "", "\"Unterminated quoted string starting on line 3\" was not expected"},
      {"x", "", "\"\"\" expected but not found"},
  };
  for (const auto& c : cases) check(c, show_str);
}

// @ECHO(string) gives its argument: a string read while another is half built.
void echo(run_state* rs, int h, var_rec* v) {
  // A nested @ECHO in the argument runs inside call_args and may leave its own text in v, so the
  // old value is looked at only afterwards.
  char* s = nullptr;
  call_args(rs, h, {{ARG_STRING, &s}});
  if (v->text_value) s_free(&v->text_value);
  // Ownership passes to v, so s is not freed here.
  v->text_value = s;
}

// In the first row the outer "a" must survive while "b" and then "c" are read, and each level
// resumes after its call: c, bcd, abcde.
TEST(Literal, NestedStringsKeepTheOuterText) {
  auto body = [](run_state* rs, int h) {
    insert_func(rs, "@ECHO", VT_STRING, echo);
    show_str(rs, h);
  };
  // One piece fits the 500-byte limit but two do not. In the four-level row the innermost piece
  // grows to 451 characters, and the next one out would need 901, hence the length error.
  const std::string p450(450, 'p');
  // The raw strings need the ~ delimiter because the scripts themselves contain a parenthesis
  // followed by a quote.
  const expect_case cases[] = {
      {R"~("a@ECHO("b@ECHO("c")d")e")~", "abcde", ""},
      {R"~("C:\\@ECHO("@SUBDIR")")~", "C:\\\\APP", ""},  // a string value keeps its backslash
      // Four nested levels of 450 characters fit the save area (the result is
      // then too long); a fifth does not.
      {"\"" + p450 + "@ECHO(\"" + p450 + "@ECHO(\"" + p450 + "@ECHO(\"" + p450 +
           "@ECHO(\"x\")\")\")\")\"",
       "", "String starting on line 1 exceeds maximum length of 500 bytes"},
      {"\"" + p450 + "@ECHO(\"" + p450 + "@ECHO(\"" + p450 + "@ECHO(\"" + p450 + "@ECHO(\"" +
           p450 + "@ECHO(\"x\")\")\")\")\")\"",
       "", "Exceeded maximum recursion space for argument processing"},
  };
  for (const auto& c : cases) check(c, body);
}

TEST(Literal, CurrentDirectoryInStrings) {
  auto body = [](run_state* rs, int h) {
    // Drives are numbered from 0 for A, so 2 is C. Q is a drive letter but is not marked as
    // existing, so it gives a different error from 5, which is no drive at all.
    drive_table(2)->drive_flags = DRV_EXISTS;
    dos_mkdir("C:\\WORK");
    dos_chdir("C:\\WORK");
    show_str(rs, h);
  };
  const expect_case cases[] = {
      {R"~("@GETCWD")~", "C:\\WORK", ""},
      {R"~("@GETCWD()")~", "C:\\WORK", ""},
      {R"~("@GETCWD('c')\\X")~", "C:\\WORK\\X", ""},
      {R"~("[@GETCWD(67)]")~", "[C:\\WORK]", ""},
      {R"~("@GETCWD('Q')")~", "", "Drive specified in @GetCwd() is not available"},
      {R"~("@GETCWD(5)")~", "", "Drive specified in @GetCwd() is not a valid drive"},
  };
  for (const auto& c : cases) check(c, body);
}

TEST(Literal, FileNames) {
  auto body = [](run_state* rs, int h) {
    test_vars(rs);
    char* s = get_fname(rs, h);
    // Reading one more character shows that get_fname stopped at the delimiter without consuming
    // it.
    emit("%s|%c", s, readch(h, 1));
    s_free(&s);
  };
  const expect_case cases[] = {
      {"  A:\\DIR\\NAME.EXT\n", "A:\\DIR\\NAME.EXT|\n", ""},
      {"NAME.EXT,REST", "NAME.EXT|,", ""},
      {"readme.txt;", "readme.txt|;", ""},
      {"@SUBDIR\\F.TXT ", "\\APP\\\\F.TXT| ", ""},
      {"@STR@@X.~1 ", "str@X.~1| ", ""},
      {",NAME", "", "\"\" was not expected"},
      {"@N.TXT", "", "\"@N\" was not expected"},
      {"@CLS", "", "\"@CLS\" was not expected"},
      {std::string(256, 'F') + " ", std::string(256, 'F') + "| ", ""},
      {std::string(257, 'F'), "", "filename too long"},
  };
  for (const auto& c : cases) check(c, body);
}

TEST(Literal, Numbers) {
  auto body = [](run_state*, int h) {
    // Both bounds are inclusive: -100 passes and -101 is refused. The suffix is applied before the
    // check; k multiplies by 1024 and M by 1024000, so 12M is 12288000.
    int32_t v = read_number(h, "Widgets", -100, 100000000);
    emit("%ld/%ld", static_cast<long>(v), static_cast<long>(token_value));
  };
  const expect_case cases[] = {
      {" 12M", "12288000/12288000", ""},
      {"-100", "-100/-100", ""},
      {"64k", "65536/65536", ""},
      {"42", "42/42", ""},  // digits that end the file
      {"200000000", "", "200000000 is too high for Widgets -- number may be at most 100000000"},
      {"-101", "", "-101 is too low for Widgets -- number must be at least -100"},
      {"x", "", "\"a number\" expected but not found"},
      {"- 5", "", "\"a number\" expected but not found"},
  };
  for (const auto& c : cases) check(c, body);
}

// Blanks before a literal are skipped. In the failing script the first = matches but x does not,
// and the report names the whole literal.
TEST(Literal, ExpectLiteral) {
  script_result ok = run_script("  ( , )", [](run_state*, int h) {
    expect_literal(h, "(");
    expect_literal(h, ",");
    expect_literal(h, ")");
  });
  EXPECT_TRUE(ok.finished());
  EXPECT_REPORTED(run_script(" =x", [](run_state*, int h) { expect_literal(h, "=="); }),
                  "\"==\" expected but not found");
}

// @TESTFN reads (string, optional long) and reports what it got.
void testfn(run_state* rs, int h, var_rec*) {
  char* s = nullptr;
  // Stays -1 when the optional argument is left out, which the output then shows.
  int32_t n = -1;
  // ARG_OPTIONAL is a marker that makes the entries after it optional. It has no target and is not
  // included in the returned count.
  int count = call_args(rs, h, {{ARG_STRING, &s}, {ARG_OPTIONAL, nullptr}, {ARG_LONG, &n}});
  emit("%d [%s] %ld", count, s ? s : "null", static_cast<long>(n));
  s_free(&s);
}

// @TESTK reads (char, word, optional char, optional word).
void testk(run_state* rs, int h, var_rec*) {
  // Start values that no row passes for the optional arguments, so an untouched target can be
  // recognised. For (x, 1, , 7) c2 stays ? and the count is 3: it tells how many arguments were
  // given, not the position of the last one.
  uint8_t c1 = '?', c2 = '?';
  uint16_t w1 = 9, w2 = 9;
  int count = call_args(rs, h,
                        {{ARG_CHAR, &c1}, {ARG_WORD, &w1}, {ARG_OPTIONAL, nullptr}, {ARG_CHAR, &c2},
                         {ARG_WORD, &w2}});
  emit("%d %c %u %c %u", count, c1, w1, c2, w2);
}

void call_body(run_state* rs, int h) {
  test_vars(rs);
  insert_func(rs, "@TESTFN", VT_INTEGER, testfn);
  insert_func(rs, "@TESTK", VT_INTEGER, testk);
  // Leaves the function's name in token_text; looking that name up is what runs the handler, so
  // both functions must be registered before.
  token(h, rs);
  lookup_var(rs, h, token_text);
  // Shows where argument reading stopped. At the end of the script the character prints as \xff.
  emit("|%c", skip_blanks(h));
}

// An argument is read as a whole expression, so 3 + 4 arrives as 7, but in 3 4 the second number
// cannot continue it and is refused. A word argument must lie within 0 to 65535; values outside
// are reported, not wrapped.
TEST(Literal, CallArgs) {
  const expect_case cases[] = {
      {R"~(@TESTFN("A"))~", "1 [A] -1|\xff", ""},
      {R"~(@TESTFN("A", 3) ;)~", "2 [A] 3|;", ""},
      {R"~(@TESTFN( "A"  3 + 4 ) ;)~", "2 [A] 7|;", ""},  // the comma may be left out
      {R"~(@TESTFN(@STR, (2) * -1))~", "2 [str] -2|\xff", ""},
      {R"~(@TESTFN(5))~", "", "Quoted string or @QString variable for argument 1 in @TESTFN()"},
      {R"~(@TESTFN(@N))~", "", "Unquoted string constant or @QString variable\nfor argument 1 in @TESTFN()"},
      {R"~(@TESTFN "A")~", "", "\"(\" expected but not found"},
      {R"~(@TESTFN("A" 3 4))~", "", "\"number\" was not expected"},
      {R"~(@TESTK(x, 65535))~", "2 x 65535 ? 9|\xff", ""},
      {R"~(@TESTK(@DRV 1, @B 2))~", "4 C 1 z 2|\xff", ""},
      {R"~(@TESTK(x, 1, , 7))~", "3 x 1 ? 7|\xff", ""},  // an optional argument left out
      {R"~(@TESTK(@N, 1))~", "", "Single letter or @Drive or @Byte variable\nfor argument 1 in @TESTK()"},
      {R"~(@TESTK(x, 65536))~", "", "Argument 2 in @TESTK():\nInteger expression result 65536 out of range"},
      {R"~(@TESTK(x, -1))~", "", "Argument 2 in @TESTK():\nInteger expression result -1 out of range"},
  };
  for (const auto& c : cases) check(c, call_body);
}

}  // namespace
