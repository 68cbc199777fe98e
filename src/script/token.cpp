// The tokenizer and the keyword table.
#include "script/token.h"

#include <cstring>

#include "script/literal.h"
#include "script/reader.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"

// Turns script text into token numbers, one token per call, with the token's text left in the
// shared buffer token_text. token() and skim_token() both run next_token, which first empties the
// push-back slot, then skips blanks and lets the first character choose the reader: keyword,
// number, word, quoted string or operator. Each reader gives back the character that ended its
// token, so the next call starts exactly there. The buffer and the slot are global, so a caller
// that needs the text after reading another token must copy it first, for which copy_token_text
// exists.
char token_text[256];

void copy_token_text(char* dest, size_t size) {
  // With size 0 there is no room even for the terminator, and size - 1 below would wrap to a huge
  // limit.
  if (size == 0) return;
  size_t n = std::strlen(token_text);
  if (n > size - 1) n = size - 1;
  std::memcpy(dest, token_text, n);
  dest[n] = '\0';
}
int32_t token_value;

namespace {

constexpr uint8_t K_NONE = 9;  // rows without a name, INVALID KEYWORD, @DESC
constexpr uint8_t K_KEY = 5;

// The length leaves out the terminator: "@CLS" occupies 5 bytes and is stored with length 4.
#define ROW(name, kind) {name, static_cast<uint8_t>(sizeof(name) - 1), kind}
#define KEY(name) ROW(name, K_KEY)
#define NONE {"", 0, K_NONE}

}  // namespace

// Rows are found by position, so inserting or removing one shifts every token number after it; a
// NONE row holds the place of an unnamed number. Names are in upper case because read_keyword
// raises its text before the lookup. "STRING", "NUMBER" and "INVALID KEYWORD" cannot match script
// text, since the text looked up begins with '@'.
const keyword_row keyword_table[KEYWORD_ROWS] = {
    ROW("INVALID KEYWORD", K_NONE),  // 0
    KEY("@CLS"),
    KEY("@CRC"),
    KEY("@DEFINEDISK"),
    KEY("@DEFINEPROJECT"),
    ROW("@DESC", K_NONE),  // 5
    KEY("@ENDDISK"),
    KEY("@ENDGROUPS"),
    KEY("@ENDOUTDRIVE"),
    KEY("@ENDPROJECT"),
    KEY("@ENDSUBDIR"),  // 10
    KEY("@ENDFINISH"),
    KEY("@ENDWELCOME"),
    KEY("@FILE"),
    KEY("@GETGROUPS"),
    KEY("@GETOUTDRIVE"),  // 15
    KEY("@GETSUBDIR"),
    ROW("@GROUP", 7),
    KEY("@LABEL"),
    NONE,
    NONE,  // 20
    KEY("@OUT"),
    KEY("@OUT0K"),
    KEY("@OUT128K"),
    KEY("@OUT360K"),
    KEY("@OUT512K"),  // 25
    KEY("@OUT720K"),
    ROW("@@", 6),
    KEY("@OUT1M"),
    KEY("@OUT1440K"),
    KEY("@OUT5M"),  // 30
    KEY("@OUT10M"),
    KEY("@OUT20M"),
    KEY("@OUT30M"),
    NONE,
    KEY("@PAUSE"),  // 35
    KEY("@PROMPT"),
    KEY("@SELECT"),
    KEY("@SET"),
    NONE,
    KEY("@FINISH"),  // 40
    NONE,
    NONE,
    KEY("@WELCOME"),
    ROW("STRING", 0),
    ROW("NUMBER", 0),  // 45
    KEY("@SIZE"),
    KEY("@MACRO"),
    KEY("@SETMACRO"),
    KEY("@APPENDTO"),
    KEY("@DECOMPRESS"),  // 50
    NONE,
    KEY("@EXECUTE"),
    KEY("@VERIFY"),
    KEY("@BEGINLIB"),
    KEY("@ENDLIB"),  // 55
    KEY("@OUTABS"),
    KEY("@REQUIRES"),
    KEY("@CHDIR"),
    KEY("@CHDRIVE"),
    KEY("@GETOPTION"),  // 60
    ROW("@OPTION", 7),
    KEY("@ENDOPTION"),
    NONE,
    {"@UNUSEDTOKEN", 10, K_KEY},  // length never matches
    KEY("@SCRIPTSIZE"),           // 65
    KEY("@PATH"),
    KEY("@FILES"),
    KEY("@BUFFERS"),
    {"@SHELL", 5, K_KEY},  // length never matches
    KEY("@LASTDRIVE"),     // 70
    KEY("@BREAK"),
    KEY("@STACKS"),
    KEY("@ON"),
    KEY("@OFF"),
    KEY("@SETAUTOEXEC"),  // 75
    KEY("@ENDAUTOEXEC"),
    KEY("@SETCONFIG"),
    KEY("@ENDCONFIG"),
    KEY("@VERBATIM"),
    KEY("@DEVICE"),  // 80
    KEY("@HARDDISK"),
    KEY("@OVERWRITE"),
    KEY("@ASKOVERWRITE"),
    KEY("@DISKPROTO"),
    KEY("@SCREENPROTO"),  // 85
    KEY("@TERSE"),
    KEY("@CHECKBOX"),
    KEY("@IF"),
    KEY("@ELSEIF"),
    KEY("@ELSE"),  // 90
    KEY("@ENDIF"),
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,  // 92-100
    KEY("@NOOVERWRITE"),
    KEY("@ABORT"),
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,  // 103-114
    KEY("@DISPLAY"),  // 115
    KEY("@ENDDISPLAY"),
    KEY("@INTEGER"),
    KEY("@DIR"),
    KEY("@DRIVE"),
    KEY("@QSTRING"),  // 120
    KEY("@DEFINEVARS"),
    KEY("@ENDVARS"),
    KEY("@DEFAULT"),
    KEY("@SUPPRESS"),
    KEY("@FORMAT"),  // 125
    KEY("@BYTE"),
    KEY("@GETSTRING"),
    KEY("@ENDSTRING"),
    KEY("@GETINTEGER"),
    KEY("@ENDINTEGER"),  // 130
    KEY("@F"),
    KEY("@S"),
    KEY("@O"),
    KEY("@A"),
    KEY("@GETQSTRING"),  // 135
    KEY("@GETDIR"),
    NONE, NONE, NONE, NONE,  // 137-140
    KEY("@CHAIN"),
    KEY("@CHMOD"),
    KEY("@COPY"),
    KEY("@MKDIR"),
    KEY("@RMDIR"),  // 145
    KEY("@RENAME"),
    KEY("@DELETE"),
    KEY("@GOTO"),
    NONE,
    NONE,  // 150
    KEY("@GETCWD"),
    KEY("@SETREPLACE"),
    KEY("@SETAPPEND"),
    KEY("@SETPREPEND"),
    NONE, NONE, NONE, NONE,  // 155-158
    KEY("@BEGINPATCH"),
    KEY("@ENDPATCH"),  // 160
    KEY("@SIMULATE"),
    KEY("@ENDSIMULATE"),
    KEY("@FILEATTR"),
    NONE,  // 164
};

#undef ROW
#undef KEY
#undef NONE

namespace {

// One-token push-back, shared by token() and skim_token(). slot_token has a meaning only while
// slot_full is true.
bool slot_full;
int16_t slot_token;

// Folds synonyms onto one number, so the code behind the tokenizer needs a single case for each
// pair: "@F" is row 131 but comes back as TK_FILE, 13. The numbers on the left therefore never
// leave lookup_keyword.
int16_t alias_of(int16_t row) {
  switch (row) {
    case TK_ENDWELCOME: return TK_ENDDISPLAY;
    case TK_WELCOME: return TK_DISPLAY;
    case TK_F: return TK_FILE;
    case TK_S: return TK_SIZE;
    case TK_O: return TK_OUT;
    case TK_A: return TK_APPENDTO;
    case TK_GETQSTRING: return TK_GETSTRING;
    case TK_GETDIR: return TK_GETSUBDIR;
    case TK_FILEATTR: return TK_CHMOD;
    default: return row;
  }
}

// Linear search in which the length is compared first, so "@OUT" does not match the row "@OUT1M"
// by its beginning. A miss is not an error here: TK_INVALID with the name still in token_text is
// how variable names reach assign_var, source_variable and execute_verb.
int16_t lookup_keyword(const char* text, size_t length) {
  for (int16_t row = 0; row < KEYWORD_ROWS; ++row) {
    const keyword_row& k = keyword_table[row];
    if (k.length == length && std::memcmp(k.name, text, length) == 0) return alias_of(row);
  }
  return TK_INVALID;
}

// An '@' keyword whose '@' has been read. Returns a token number, or
// DISCARDED for "@!" (the caller reads the next token instead).
constexpr int16_t DISCARDED = -2;

int16_t read_keyword(int handle, bool line_start) {
  size_t n = 0;
  token_text[n++] = '@';
  int16_t c = readch(handle, 1);
  if (c == '@') {
    std::strcpy(token_text, "@@");
    return TK_ATAT;
  }
  if (c == '!') {
    token_text[0] = '\0';
    return DISCARDED;
  }
  // A colon joins the name only when the '@' stood first on its line. There "@DIR:" is looked up
  // with its colon and gives TK_INVALID; elsewhere the colon is left for the next token.
  while (c != READ_EOF && (is_alnum_char(c) || (c == ':' && line_start))) {
    if (n >= 255) fatal_error("Unterminated string");
    token_text[n++] = upper(c);
    c = readch(handle, 1);
  }
  // Catches a name that reached 255 characters just as the loop ended, so the longest one accepted
  // is 254 characters including the '@'.
  if (n >= 255) fatal_error("Unterminated string");
  token_text[n] = '\0';
  // "@!" straight after a keyword is swallowed and serves as a separator: "@OUT@!X" gives TK_OUT
  // and then X. For any other '@' both characters go back, the later one first, so that the '@' is
  // read again before it.
  if (c == '@') {
    int16_t next = readch(handle, 1);
    if (next != '!') {
      unreadch(next);
      unreadch(c);
    }
  } else if (c != READ_EOF) {
    unreadch(c);
  }
  return lookup_keyword(token_text, n);
}

// The operator rules for a character that starts no other token.
int16_t read_operator(int handle, int16_t c) {
  token_text[0] = static_cast<char>(c);
  token_text[1] = '\0';
  // Takes the next character only if it completes the pair. "<5" gives TK_LT and leaves the 5 for
  // the next token, while "<=" is consumed whole.
  auto followed_by = [handle](int16_t want) {
    int16_t next = readch(handle, 1);
    if (next == want) return true;
    unreadch(next);
    return false;
  };
  switch (c) {
    case '!': return followed_by('=') ? TK_NE : TK_NOT;
    case '&': return followed_by('&') ? TK_ANDAND : TK_BITAND;
    case '|': return followed_by('|') ? TK_OROR : TK_BITOR;
    case '<': return followed_by('=') ? TK_LE : TK_LT;
    case '>': return followed_by('=') ? TK_GE : TK_GT;
    // A lone '=' is no operator. The assignment statement does not need one, as assign_var looks
    // for its '=' with peek_next.
    case '=': return followed_by('=') ? TK_EQ : TK_INVALID;
    case '[': {
      int16_t next = readch(handle, 1);
      if (next == '!') return TK_NOTINSET;
      if (next == '=') return TK_INSET;
      return TK_INVALID;
    }
    case '%': return TK_MOD;
    case '\'': return TK_CHARQUOTE;
    case '(': return TK_LPAREN;
    case ')': return TK_RPAREN;
    case '*': return TK_MUL;
    case '+': return TK_PLUS;
    case '-': return TK_MINUS;
    case '/': return TK_DIV;
    case ':': return TK_COLON;
    case '?': return TK_QUESTION;
    case '^': return TK_BITXOR;
    default: return TK_INVALID;
  }
}

// A quoted string passed over: the text up to the closing quote, a
// backslash taking the character after it along.
void skim_string(int handle) {
  uint32_t start_line = reader_line();
  readch(handle, 0);  // the opening quote
  size_t n = 0;
  for (;;) {
    int16_t c = readch(handle, 0);
    if (c == READ_EOF)
      syntax_unexpected("Unterminated quoted string starting on line %lu",
                        static_cast<unsigned long>(start_line));
    if (c == '"') break;
    if (c == '\\') {
      int16_t next = readch(handle, 0);
      if (next == READ_EOF) continue;  // reported at the top of the loop
      // The backslash is kept only while there is room for it, the character after it and the
      // terminator; at n = 254 it is dropped.
      if (n + 2 < sizeof token_text) token_text[n++] = static_cast<char>(c);
      c = next;
    }
    // Text beyond 255 characters is read but not stored, so the reader still arrives behind the
    // closing quote.
    if (n + 1 < sizeof token_text) token_text[n++] = static_cast<char>(c);
  }
  token_text[n] = '\0';
}

// A number passed over: its digits and a K or M after them.
void skim_number(int handle) {
  int16_t c = readch(handle, 1);
  while (is_digit_char(c)) c = readch(handle, 1);
  // The suffix belongs to the number, so "128K" is consumed whole; any other character starts the
  // next token.
  if (c != 'K' && c != 'k' && c != 'M' && c != 'm') unreadch(c);
  token_text[0] = '\0';
  // The value is not worked out. Zero replaces the previous number, which token_value would
  // otherwise still show.
  token_value = 0;
}

// The loop repeats only for "@!", which yields no token. rs is null when skim is set; get_str, the
// one call that receives it, is out of reach then because the skim branch for '"' returns earlier.
int16_t next_token(int handle, run_state* rs, bool skim) {
  for (;;) {
    // Only the number was saved. token_text and token_value are whatever the last read left in
    // them.
    if (slot_full) {
      slot_full = false;
      return slot_token;
    }
    token_text[0] = '\0';
    // Whether the token's first character follows a line end directly: the
    // flag as it stood before that character was read.
    bool line_start;
    int16_t c;
    do {
      line_start = reader_at_line_start();
      c = readch(handle, 1);
    } while (c != READ_EOF && is_blank_char(c));
    if (c == READ_EOF) return TK_EOF;

    if (c == '@') {
      int16_t t = read_keyword(handle, line_start);
      if (t == DISCARDED) continue;
      return t;
    }
    // A minus directly before a digit is part of the number: "-5" is one TK_NUMBER, "- 5" is
    // TK_MINUS followed by a number. When skimming, the minus is always its own token.
    if (c == '-' && !skim) {
      int16_t next = readch(handle, 1);
      unreadch(next);
      if (is_digit_char(next)) {
        // The digit went back first, so read_number meets the '-' and then the digits.
        unreadch(c);
        read_number(handle, "Token", INT32_MIN, INT32_MAX);
        return TK_NUMBER;
      }
      return read_operator(handle, c);
    }
    if (is_digit_char(c)) {
      unreadch(c);
      if (skim)
        skim_number(handle);
      else
        read_number(handle, "Token", INT32_MIN, INT32_MAX);
      return TK_NUMBER;
    }
    if (is_alpha_char(c)) {
      unreadch(c);
      char* word = get_word(handle);
      size_t n = std::strlen(token_text);
      // Only the text that get_word left in token_text is wanted; the copy it returns belongs to
      // the caller and is released at once.
      s_free(&word);
      if (n == 1) return TK_LETTER;
      // get_word stops only at a blank, so the colon is still the word's last character. "START:"
      // at a line start becomes the label START; further along the line it stays a TK_STRING with
      // its colon.
      if (line_start && token_text[n - 1] == ':') {
        token_text[n - 1] = '\0';
        return TK_LABELDEF;
      }
      return TK_STRING;
    }
    if (c == '"' && skim) {
      unreadch(c);
      skim_string(handle);
      return TK_QSTRING;
    }
    // Reading the constant whole keeps the quote in '"' from being taken for the start of a
    // string, which would swallow the text up to the next quote.
    if (c == '\'' && skim) {
      // The character and its closing quote, whatever the character is.
      if (readch(handle, 0) != READ_EOF) {
        int16_t close = readch(handle, 0);
        if (close != '\'') unreadch(close);
      }
      token_text[0] = '\'';
      token_text[1] = '\0';
      return TK_CHARQUOTE;
    }
    if (c == '"') {
      unreadch(c);
      char* text = get_str(handle, rs);
      std::strncpy(token_text, text, sizeof token_text - 1);
      // strncpy writes no terminator when it has to cut the text at 255 characters.
      token_text[sizeof token_text - 1] = '\0';
      s_free(&text);
      return TK_QSTRING;
    }
    return read_operator(handle, c);
  }
}

}  // namespace

int16_t token(int handle, run_state* rs) { return next_token(handle, rs, false); }

int16_t skim_token(int handle) { return next_token(handle, nullptr, true); }

void unget_token(int16_t tok) {
  // A second token would overwrite the first and lose it silently, so this ends the run.
  if (slot_full) fatal_error("diagnostic: unget_token");
  slot_full = true;
  slot_token = tok;
}

void discard_pending_token() { slot_full = false; }

char* get_word(int handle) {
  skip_blanks(handle);
  size_t n = 0;
  int16_t c = READ_EOF;
  // A word longer than 255 characters is split: the rest stays unread and begins the next word.
  while (n < 255) {
    c = readch(handle, 1);
    if (c == READ_EOF || is_blank_char(c)) {
      unreadch(c);
      break;
    }
    token_text[n++] = static_cast<char>(c);
  }
  token_text[n] = '\0';
  // A word cut off by the end of the file is still a word.
  if (n == 0 && c == READ_EOF) return nullptr;
  char* copy = nullptr;
  permanent_copy(&copy, token_text);
  return copy;
}

const char* keyword_name(int tok) {
  // Operators (292 and up) and TK_EOF (-1) lie outside the table and get the empty name.
  if (tok < 0 || tok >= KEYWORD_ROWS) return "";
  return keyword_table[tok].name;
}
