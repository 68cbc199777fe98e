// The tokenizer: keywords through the fixed keyword table (the row index is
// the token number), words, numbers, quoted strings, label definitions and
// operators, with one token of push-back.
#pragma once

#include <cstddef>
#include <cstdint>

struct run_state;

// Token numbers.
enum : int16_t {
  TK_EOF = -1,
  TK_INVALID = 0,  // unknown keyword or unrecognised character
  TK_CLS = 1,
  TK_CRC = 2,
  TK_DEFINEDISK = 3,
  TK_DEFINEPROJECT = 4,
  TK_DESC = 5,
  TK_ENDDISK = 6,
  TK_ENDGROUPS = 7,
  TK_ENDOUTDRIVE = 8,
  TK_ENDPROJECT = 9,
  TK_ENDSUBDIR = 10,
  TK_ENDFINISH = 11,
  TK_ENDWELCOME = 12,
  TK_FILE = 13,
  TK_GETGROUPS = 14,
  TK_GETOUTDRIVE = 15,
  TK_GETSUBDIR = 16,
  TK_GROUP = 17,
  TK_LABEL = 18,
  TK_OUT = 21,
  TK_OUT0K = 22,
  TK_OUT128K = 23,
  TK_OUT360K = 24,
  TK_OUT512K = 25,
  TK_OUT720K = 26,
  TK_ATAT = 27,  // "@@"
  TK_OUT1M = 28,
  TK_OUT1440K = 29,
  TK_OUT5M = 30,
  TK_OUT10M = 31,
  TK_OUT20M = 32,
  TK_OUT30M = 33,
  TK_PAUSE = 35,
  TK_PROMPT = 36,
  TK_SELECT = 37,
  TK_SET = 38,
  TK_FINISH = 40,
  TK_WELCOME = 43,
  TK_STRING = 44,  // a word
  TK_NUMBER = 45,
  TK_SIZE = 46,
  TK_MACRO = 47,
  TK_SETMACRO = 48,
  TK_APPENDTO = 49,
  TK_DECOMPRESS = 50,
  TK_EXECUTE = 52,
  TK_VERIFY = 53,
  TK_BEGINLIB = 54,
  TK_ENDLIB = 55,
  TK_OUTABS = 56,
  TK_REQUIRES = 57,
  TK_CHDIR = 58,
  TK_CHDRIVE = 59,
  TK_GETOPTION = 60,
  TK_OPTION = 61,
  TK_ENDOPTION = 62,
  TK_UNUSEDTOKEN = 64,
  TK_SCRIPTSIZE = 65,
  TK_PATH = 66,
  TK_FILES = 67,
  TK_BUFFERS = 68,
  TK_SHELL = 69,
  TK_LASTDRIVE = 70,
  TK_BREAK = 71,
  TK_STACKS = 72,
  TK_ON = 73,
  TK_OFF = 74,
  TK_SETAUTOEXEC = 75,
  TK_ENDAUTOEXEC = 76,
  TK_SETCONFIG = 77,
  TK_ENDCONFIG = 78,
  TK_VERBATIM = 79,
  TK_DEVICE = 80,
  TK_HARDDISK = 81,
  TK_OVERWRITE = 82,
  TK_ASKOVERWRITE = 83,
  TK_DISKPROTO = 84,
  TK_SCREENPROTO = 85,
  TK_TERSE = 86,
  TK_CHECKBOX = 87,
  TK_IF = 88,
  TK_ELSEIF = 89,
  TK_ELSE = 90,
  TK_ENDIF = 91,
  TK_NOOVERWRITE = 101,
  TK_ABORT = 102,
  TK_DISPLAY = 115,
  TK_ENDDISPLAY = 116,
  TK_INTEGER = 117,
  TK_DIR = 118,
  TK_DRIVE = 119,
  TK_QSTRING = 120,  // a quoted string
  TK_DEFINEVARS = 121,
  TK_ENDVARS = 122,
  TK_DEFAULT = 123,
  TK_SUPPRESS = 124,
  TK_FORMAT = 125,
  TK_BYTE = 126,  // also a word of one letter
  TK_GETSTRING = 127,
  TK_ENDSTRING = 128,
  TK_GETINTEGER = 129,
  TK_ENDINTEGER = 130,
  TK_F = 131,
  TK_S = 132,
  TK_O = 133,
  TK_A = 134,
  TK_GETQSTRING = 135,
  TK_GETDIR = 136,
  TK_CHAIN = 141,
  TK_CHMOD = 142,
  TK_COPY = 143,
  TK_MKDIR = 144,
  TK_RMDIR = 145,
  TK_RENAME = 146,
  TK_DELETE = 147,
  TK_GOTO = 148,
  TK_LABELDEF = 149,  // "NAME:" at the start of a line
  TK_GETCWD = 151,
  TK_SETREPLACE = 152,
  TK_SETAPPEND = 153,
  TK_SETPREPEND = 154,
  TK_BEGINPATCH = 159,
  TK_ENDPATCH = 160,
  TK_SIMULATE = 161,
  TK_ENDSIMULATE = 162,
  TK_FILEATTR = 163,

  TK_LETTER = TK_BYTE,

  // Operators.
  TK_DIV = 292,       // /
  TK_MUL = 293,       // *
  TK_MOD = 294,       // %
  TK_PLUS = 295,      // +
  TK_MINUS = 296,     // -
  TK_GT = 297,        // >
  TK_LT = 298,        // <
  TK_GE = 299,        // >=
  TK_LE = 300,        // <=
  TK_NE = 301,        // !=
  TK_EQ = 302,        // ==
  TK_BITAND = 303,    // &
  TK_BITXOR = 304,    // ^
  TK_BITOR = 305,     // |
  TK_ANDAND = 306,    // &&
  TK_OROR = 307,      // ||
  TK_LPAREN = 308,    // (
  TK_RPAREN = 309,    // )
  TK_INSET = 310,     // [=
  TK_CHARQUOTE = 311, // '
  TK_NOTINSET = 312,  // [!
  TK_NOT = 313,       // !
  TK_QUESTION = 314,  // ?
  TK_COLON = 315,     // :
};


enum : int { KEYWORD_ROWS = 165 };

struct keyword_row {
  const char* name;
  uint8_t length;  // 0: never matches
  uint8_t kind;    // class column (informational)
};
extern const keyword_row keyword_table[KEYWORD_ROWS];

// Text of the last token: keyword in upper case, word, label name, string
// contents, or the first character of an operator; empty for a number.
extern char token_text[256];
// Copies token_text into dest (size bytes), cut to fit and terminated.
void copy_token_text(char* dest, size_t size);
// Value of the last number read.
extern int32_t token_value;

// Next token number; fills token_text (and token_value for numbers).
int16_t token(int handle, run_state* rs);
// The next token of text that is passed over without being executed (a
// branch @If skips, the text a label search reads through): keywords, words
// and label definitions as token() gives them, but nothing is evaluated. A
// quoted string is read up to its closing quote as it stands (its variables,
// escapes and directory values are not looked at), a number is not checked
// against any range, and a character constant ('x') is read whole.
int16_t skim_token(int handle);
// The next token() returns tok without reading; only one may be pending.
void unget_token(int16_t tok);
// Forgets a pending token (for a reader that resumes after an error report).
void discard_pending_token();
// Skips blanks and reads a word up to the next blank into token_text;
// returns a permanent copy (the caller releases it), null at end of file.
char* get_word(int handle);
// Name of keyword row tok ("" for rows without a name or out of range).
const char* keyword_name(int tok);
