// Expressions: binding levels, wrapping arithmetic, logical and membership
// operators, string comparison, character constants, errors; and the
// branches chosen by @IF ... @ELSEIF ... @ELSE ... @ENDIF.
#include <gtest/gtest.h>

#include <string>

#include "script/expr.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/token.h"
#include "script/vars.h"
#include "script_child.h"
#include "support/memory.h"

namespace {

int calls;
// @FN(n) counts its calls and gives n.
void f_count(run_state* rs, int h, var_rec* v) {
  int32_t n = 0;
  call_args(rs, h, {{ARG_LONG, &n}});
  v->value = n;
  ++calls;
}

void declare(run_state* rs) {
  insert_var(rs, "@N", VT_INTEGER, 0)->value = -5;
  insert_var(rs, "@DRV", VT_DRIVE, 0)->byte_value = 'C';
  insert_var(rs, "@B", VT_BYTE, 0)->byte_value = 200;
  permanent_copy(&insert_var(rs, "@STR", VT_STRING, 0)->text_value, "Abc");
  insert_func(rs, "@FN", VT_INTEGER, f_count);
  set_group(rs, 'A');
  set_option(rs, 3);
}

// Evaluates "(" expression, then shows the value, the calls of @FN and the
// token that ended the expression.
void evaluate(run_state* rs, int h) {
  declare(rs);
  expect_literal(h, "(");
  int32_t v = eval_expr(rs, h);
  int16_t end = token(h, rs);
  emit("%ld", static_cast<long>(v));
  if (calls) emit(" calls=%d", calls);
  if (end != TK_RPAREN) emit(" then %d:%s", end, token_text);
}

TEST(Expr, Values) {
  struct {
    const char* expr;
    const char* want;  // value, or the reported text
  } cases[] = {
      {"2 + 3 * 4 == 14", "1"},
      {"(2 + 3) * 4", "20"},
      {"1 - 2 - 3", "-4"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"0 - 7 / 2", "-3"},
      {"-7 % 3", "-1"},  // the remainder takes the dividend's sign
      {"-1 + 2", "1"},      // a number token keeps its own sign
      {"- 1 + 2", "-3"},    // the prefix minus takes the whole rest
      {"!0 + 1", "0"},
      {"(!0) + 1", "2"},
      {"2147483647 + 1", "-2147483648"},
      {"65536 * 65536", "0"},
      {"-2147483648 / -1", "-2147483648"},
      {"-2147483648 % -1", "0"},
      {"-1 < 0", "1"},
      {"3 <= 3 == 1", "1"},
      {"2 > 3 != 1", "1"},
      {"6 & 3", "2"},
      {"6 ^ 3", "5"},
      {"6 | 3", "7"},
      {"1 | 2 == 2", "1"},
      {"5 || 0", "5"},
      {"0 || 5", "1"},
      {"0 || 0", "0"},
      {"2 && 3", "1"},
      {"1 || 0 && 0", "1"},
      {"0 && @FN(1)", "0 calls=1"},  // the right side still runs
      {"@FN(4) + @FN(5)", "9 calls=2"},
      {"1 ? 2 : 3", "2"},
      {"0 ? 2 : 3", "3"},
      {"1 ? 2 : 3 ? 4 : 5", "2 then 314:?"},  // the second ? is left for the next statement
      {"0 ? 2 : (0 ? 4 : 5)", "5"},
      {"'A' [= @GROUP", "1"},
      {"'B' [= @GROUP", "0"},
      {"'A' [! @GROUP", "0"},
      {"3 [= @OPTION", "1"},
      {"3 [! @OPTION", "0"},
      {"4 [! @OPTION", "1"},
      {"\"abc\" == \"ABC\"", "1"},
      {"\"abc\" != \"ABC\"", "0"},
      {"\"@STR\" == \"abc\"", "1"},
      {"'A'", "65"},
      {"' '", "32"},
      {"A ", "65"},
      {"a ", "97"},   // a one-letter word: the letter as written
      {"a", "65"},    // the word "a)": its letter in upper case, then the ")"
      {"@N * 2", "-10"},
      {"@DRV", "67"},
      {"@B", "200"},
      {"7 / 0", "attempted division by zero"},
      {"7 % 0", "attempted division by zero"},
      {"1 @CLS", "\"@CLS\" was not expected"},
      {"3 4", "\"number\" was not expected"},
      {"@STR", "\"variable type\" was not expected"},
      {"@NOSUCH", "\"@NOSUCH\" was not expected"},
      {"\"a\" 5", "\"a == or != operator\" expected but not found"},
      {"\"a\" == 5", "\"a quoted string\" expected but not found"},
      {"1 ? 2 ", "\"A ':' to finish the ternary operator; got )\" expected but not found"},
      {"1 [= @CLS", "\"@Group or @Option\" expected but not found"},
      {"300 [= @GROUP", "\"a letter\" expected but not found"},
      {"70000 [= @OPTION", "\"a 16-bit integer\" expected but not found"},
      {"1 +", "\")\" was not expected"},
  };
  for (const auto& c : cases) {
    script_result r = run_script(std::string("(") + c.expr + ")", evaluate);
    std::string want = c.want;
    bool error = want.find("expected") != std::string::npos || want.find("division") != std::string::npos;
    if (error) {
      SCOPED_TRACE(c.expr);
      EXPECT_REPORTED(r, want);
    } else {
      EXPECT_EQ(r.out, want + "<end>") << "expression: " << c.expr << "\n" << r.screen;
    }
  }
}

TEST(Expr, EndsAtComma) {
  script_result r = run_script("1 + 2, 3", [](run_state* rs, int h) {
    emit("%ld", static_cast<long>(eval_expr(rs, h)));
    emit("%c", readch(h, 1));
  });
  EXPECT_EQ(r.out, "3,<end>");
}

// Runs @IF statements as the compiler does and shows the words executed.
void run_ifs(run_state* rs, int h) {
  declare(rs);
  for (int16_t t; (t = token(h, rs)) != TK_EOF;) {
    if (t == TK_IF) parse_if(h, rs);
    else if (t == TK_ELSEIF || t == TK_ELSE) skip_if(h, rs);
    else if (t == TK_ENDIF) continue;
    else emit("%s ", token_text);
  }
}

TEST(Expr, IfBranches) {
  struct {
    const char* script;
    const char* want;
  } cases[] = {
      {"@IF (2 + 3 * 4 == 14) A @ENDIF Z", "A Z "},
      {"@IF (1) A @ELSE B @ENDIF Z", "A Z "},
      {"@IF (0) A @ELSE B @ENDIF Z", "B Z "},
      {"@IF (0) A @ENDIF Z", "Z "},
      {"@IF (0) A @ELSEIF (1) B @ELSE C @ENDIF Z", "B Z "},
      {"@IF (0) A @ELSEIF (0) B @ELSE C @ENDIF Z", "C Z "},
      {"@IF (1) A @ELSEIF (1) B @ELSE C @ENDIF Z", "A Z "},
      {"@IF (0) @IF (1) X @ELSE Y @ENDIF A @ELSE B @ENDIF Z", "B Z "},
      {"@IF (1) A @IF (0) X @ELSE Y @ENDIF @ELSE B @ENDIF Z", "A Y Z "},
      {"@if (\"x\" == \"X\") yes @else no @endif", "yes "},
  };
  for (const auto& c : cases) {
    script_result r = run_script(c.script, run_ifs);
    EXPECT_EQ(r.out, std::string(c.want) + "<end>") << c.script << "\n" << r.screen;
  }
  for (const char* unterminated : {"@IF (0) A", "@IF (1) A @ELSE B", "@IF (0) A @ELSEIF (0) B"}) {
    SCOPED_TRACE(unterminated);
    EXPECT_REPORTED(run_script(unterminated, run_ifs), "\"end of file\" was not expected");
  }
}

}  // namespace
