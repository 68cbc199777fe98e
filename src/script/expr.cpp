// The expression evaluator: precedence climbing straight over the token
// stream, in wrapping 32-bit arithmetic; and the @IF condition handling.
#include "script/expr.h"

#include <cstring>

#include "platform/machine.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"

namespace {

constexpr int FULL = 255;
constexpr uint16_t LEFT_SIZE = 255;
// Deepest nesting of an expression: each '(', prefix '-' or '!', and each
// expression argument of a function opens a level. The limit keeps hostile
// scripts from exhausting the host stack; real scripts nest a few levels.
constexpr int MAX_NESTING = 255;

char* left_text;  // left-hand string of a string comparison
int nesting;      // levels open now

// One nesting level for the lifetime of the object; the level past the
// limit is a syntax error on the current line.
struct nesting_level {
  nesting_level() {
    if (nesting == MAX_NESTING)
      syntax_unexpected("Nesting deeper than %d levels in an expression", MAX_NESTING);
    ++nesting;
  }
  ~nesting_level() { --nesting; }
  nesting_level(const nesting_level&) = delete;
  nesting_level& operator=(const nesting_level&) = delete;
};

// Binding level of a binary operator token; 0 when tok is none.
int level_of(int16_t tok) {
  switch (tok) {
    case TK_MUL:
    case TK_DIV:
    case TK_MOD: return 4;
    case TK_PLUS:
    case TK_MINUS: return 5;
    case TK_LT:
    case TK_GT:
    case TK_LE:
    case TK_GE: return 7;
    case TK_EQ:
    case TK_NE: return 8;
    case TK_BITAND: return 9;
    case TK_BITXOR: return 10;
    case TK_BITOR: return 11;
    case TK_INSET:
    case TK_NOTINSET: return 12;
    case TK_ANDAND: return 13;
    case TK_OROR: return 14;
    case TK_QUESTION: return 15;
    default: return 0;
  }
}

int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

int32_t combine(int16_t op, int32_t a, int32_t b) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case TK_MUL: return wrap(ua * ub);
    case TK_DIV:
    case TK_MOD:
      if (b == 0) fatal_error("attempted division by zero");
      // The one quotient that does not fit wraps, as 32-bit arithmetic does.
      if (a == INT32_MIN && b == -1) return op == TK_DIV ? INT32_MIN : 0;
      return op == TK_DIV ? a / b : a % b;
    case TK_PLUS: return wrap(ua + ub);
    case TK_MINUS: return wrap(ua - ub);
    case TK_LT: return a < b;
    case TK_GT: return a > b;
    case TK_LE: return a <= b;
    case TK_GE: return a >= b;
    case TK_EQ: return a == b;
    case TK_NE: return a != b;
    case TK_BITAND: return a & b;
    case TK_BITXOR: return a ^ b;
    case TK_BITOR: return a | b;
    default: return 0;
  }
}

// Gives a token back to the stream: an unrecognised character as its text,
// anything else through the token slot.
void give_back(int16_t t) {
  if (t == TK_INVALID)
    unreadstr(token_text);
  else
    unget_token(t);
}

// The expanded-memory figures may change while the script runs (a program
// it started may have taken pages); the built-ins hold them as variables.
void refresh_ems(run_state* rs) {
  if (!ems_present() || ems_version() < 0x30) return;
  char avail[] = "@EMMAVAIL";
  char total[] = "@EMMTOTAL";
  if (var_rec* v = find_var(rs, avail)) v->value = static_cast<int32_t>(ems_free_pages()) * 16384;
  if (var_rec* v = find_var(rs, total)) v->value = static_cast<int32_t>(ems_total_pages()) * 16384;
}

bool equal_ignoring_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
}

int32_t primary(run_state* rs, int handle) {
  refresh_ems(rs);
  int16_t t = token(handle, rs);
  switch (t) {
    case TK_INVALID: {
      char name[256];
      copy_token_text(name, sizeof name);
      var_rec* var = lookup_var(rs, handle, name);
      if (!var) syntax_unexpected("%s", name);
      if (var->type == VT_INTEGER) return var->value;
      if (var->type == VT_DRIVE || var->type == VT_BYTE) return var->byte_value;
      syntax_unexpected("variable type");
    }
    case TK_NUMBER: return token_value;
    case TK_QSTRING: {
      if (!left_text) s_calloc(&left_text, LEFT_SIZE, 1, "parse_if");
      copy_token_text(left_text, LEFT_SIZE);
      int16_t op = token(handle, rs);
      if (op != TK_EQ && op != TK_NE) syntax_expected("a == or != operator");
      if (token(handle, rs) != TK_QSTRING) syntax_expected("a quoted string");
      bool same = equal_ignoring_case(left_text, token_text);
      return op == TK_EQ ? same : !same;
    }
    case TK_LETTER: return static_cast<uint8_t>(token_text[0]);
    case TK_MINUS: {
      nesting_level level;
      return wrap(0u - static_cast<uint32_t>(parse_expr(rs, handle, FULL)));
    }
    case TK_NOT: {
      nesting_level level;
      return parse_expr(rs, handle, FULL) == 0;
    }
    case TK_LPAREN: {
      nesting_level level;
      int32_t value = parse_expr(rs, handle, FULL - 1);
      int16_t end = token(handle, rs);
      if (end != TK_RPAREN) give_back(end);
      return value;
    }
    case TK_CHARQUOTE: {
      int16_t c = readch(handle, 0);
      expect_literal(handle, "'");
      return c;
    }
    case TK_STRING:
      // "A)" and the like: the letter, and the rest read again.
      if (is_alpha_char(static_cast<uint8_t>(token_text[0])) &&
          !is_alpha_char(static_cast<uint8_t>(token_text[1]))) {
        char letter = token_text[0];
        unreadstr(token_text + 1);
        return letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter;
      }
      [[fallthrough]];
    default: syntax_unexpected("%s", token_text);
  }
}

// "[=" or "[!" after the left value: membership of a group or an option.
int32_t membership(run_state* rs, int handle, int32_t left, bool negate) {
  int16_t what = token(handle, rs);
  bool selected;
  if (what == TK_GROUP) {
    if (left < 0 || left > 255) syntax_expected("a letter");
    selected = group_selected(rs, static_cast<char>(left));
  } else if (what == TK_OPTION) {
    if (left < 0 || left > 65535) syntax_expected("a 16-bit integer");
    selected = option_selected(rs, static_cast<uint16_t>(left));
  } else {
    syntax_expected("@Group or @Option");
  }
  return negate ? !selected : selected;
}

}  // namespace

int32_t parse_expr(run_state* rs, int handle, int limit) {
  int32_t left = primary(rs, handle);
  for (;;) {
    int16_t t = token(handle, rs);
    if (t == TK_RPAREN || t == TK_COLON) {
      unget_token(t);
      return left;
    }
    if (t == TK_INVALID && std::strcmp(token_text, ",") == 0) {
      unreadstr(",");
      return left;
    }
    if (t == TK_NUMBER) syntax_unexpected("number");
    int level = level_of(t);
    if (level == 0) syntax_unexpected("%s", token_text);
    if (level > limit) {
      unget_token(t);
      return left;
    }
    switch (t) {
      case TK_ANDAND: {
        int32_t right = parse_expr(rs, handle, 12);
        left = left != 0 && right != 0;
        break;
      }
      case TK_OROR: {
        int32_t right = parse_expr(rs, handle, 13);
        left = left != 0 ? left : right != 0;
        break;
      }
      case TK_INSET:
      case TK_NOTINSET: left = membership(rs, handle, left, t == TK_NOTINSET); break;
      case TK_QUESTION: {
        int32_t then_value = parse_expr(rs, handle, 14);
        if (token(handle, rs) != TK_COLON)
          syntax_expected("A ':' to finish the ternary operator; got %s", token_text);
        int32_t else_value = parse_expr(rs, handle, 14);
        return left != 0 ? then_value : else_value;
      }
      default: left = combine(t, left, parse_expr(rs, handle, level - 1)); break;
    }
  }
}

int32_t eval_expr(run_state* rs, int handle) {
  nesting_level level;
  return parse_expr(rs, handle, FULL);
}

namespace {

// After a condition: drops the ')' that closes it (anything else is left).
void close_condition(run_state* rs, int handle) {
  int16_t t = token(handle, rs);
  if (t != TK_RPAREN) unget_token(t);
}

}  // namespace

void parse_if(int handle, run_state* rs) {
  if (!left_text) s_calloc(&left_text, LEFT_SIZE, 1, "parse_if");
  expect_literal(handle, "(");
  int32_t condition = eval_expr(rs, handle);
  close_condition(rs, handle);
  if (condition != 0) return;
  for (;;) {
    int16_t t = skim_token(handle);
    switch (t) {
      case TK_IF: skip_if(handle, rs); break;
      case TK_ELSEIF:
        expect_literal(handle, "(");
        condition = eval_expr(rs, handle);
        close_condition(rs, handle);
        if (condition != 0) return;
        break;
      case TK_ELSE:
      case TK_ENDIF: return;
      case TK_EOF: syntax_unexpected("end of file");
      default: break;
    }
  }
}

void skip_if(int handle, run_state*) {
  // Counted, not recursive: any depth of nested blocks is skipped.
  for (uint32_t open = 1; open > 0;) {
    int16_t t = skim_token(handle);
    if (t == TK_IF) ++open;
    else if (t == TK_ENDIF) --open;
    else if (t == TK_EOF) syntax_unexpected("end of file");
  }
}
