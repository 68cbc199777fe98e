// Selection built-ins: @SETGROUP, @CLEARGROUP, @FLUSHGROUPS, @SETOPTION,
// @CLEAROPTION and @FLUSHOPTIONS, on the group text and the option list of
// the run record that the selection menus fill.
#include <cstring>

#include "script/functions.h"
#include "script/literal.h"
#include "support/memory.h"
#include "support/run_state.h"

namespace {

// Only a to z are changed; other characters pass through and are kept in the group text as they
// are.
char upper_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The group text has room for 26 letters and the terminator.
constexpr size_t GROUPS_MAX = 26;

}  // namespace

// ---- groups ------------------------------------------------------------------------

bool group_selected(const run_state* rs, char letter) {
  // A zero letter needs its own test because strchr would find it at the terminator and report it
  // as selected.
  return letter != 0 && rs->groups && std::strchr(rs->groups, upper_letter(letter)) != nullptr;
}

// Letters are stored in upper case and only once, so 26 places are enough for the whole alphabet.
// The text is allocated with the first letter.
void set_group(run_state* rs, char letter) {
  letter = upper_letter(letter);
  if (letter == 0 || group_selected(rs, letter)) return;
  if (!rs->groups) s_calloc(&rs->groups, GROUPS_MAX + 1, 1, "f_setgroups: allocating new group list");
  size_t n = std::strlen(rs->groups);
  if (n >= GROUPS_MAX) return;  // only reachable with characters that are not letters
  rs->groups[n] = letter;
  rs->groups[n + 1] = 0;
}

void clear_group(run_state* rs, char letter) {
  letter = upper_letter(letter);
  if (letter == 0 || !rs->groups) return;
  char* hit = std::strchr(rs->groups, letter);
  if (!hit) return;
  size_t n = std::strlen(rs->groups);
  char* last = rs->groups + n - 1;
  // The last letter fills the gap, so the order is not kept: removing B from "ABCD" gives "ADC".
  if (hit != last) *hit = *last;
  *last = 0;
  // When the only letter goes, the text is released too, since an empty selection is represented
  // by a null pointer.
  if (n == 1) s_free(&rs->groups);
}

void flush_groups(run_state* rs) {
  if (rs->groups) s_free(&rs->groups);
}

void f_setgroup(run_state* rs, int handle, var_rec*) {
  uint8_t letter = 0;
  // An argument of zero leaves the selection unchanged, because set_group ignores it.
  call_args(rs, handle, {{ARG_CHAR, &letter}});
  set_group(rs, static_cast<char>(letter));
}

void f_cleargroup(run_state* rs, int handle, var_rec*) {
  uint8_t letter = 0;
  call_args(rs, handle, {{ARG_CHAR, &letter}});
  clear_group(rs, static_cast<char>(letter));
}

void f_flushgroups(run_state* rs, int handle, var_rec*) {
  skip_empty_parens(handle);
  flush_groups(rs);
}

// ---- options -----------------------------------------------------------------------

bool option_selected(const run_state* rs, uint16_t number) {
  for (const option_rec* o = rs->options; o; o = o->next)
    if (o->number == number) return true;
  return false;
}

void set_option(run_state* rs, uint16_t number) {
  // Each number is listed at most once, so clear_option can stop at the first match.
  if (option_selected(rs, number)) return;
  option_rec* node = nullptr;
  s_calloc(&node, 1, sizeof(option_rec), "set_option: allocating new option");
  node->number = number;
  node->next = rs->options;
  rs->options = node;
}

void clear_option(run_state* rs, uint16_t number) {
  // The link is the pointer that leads to the node, either the list head or a next field, so
  // removing the last node needs no special case for the head.
  option_rec** link = &rs->options;
  while (*link && (*link)->number != number) link = &(*link)->next;
  option_rec* node = *link;
  if (!node) return;
  if (node->next) {
    // The successor moves into this node, and its own node is freed.
    option_rec* successor = node->next;
    // Clearing 5 in the list 5, 7, 9 turns the first node into 7, links it to 9 and frees the old
    // node of 7. A pointer to a node held across this call may therefore show another number or be
    // dangling.
    node->number = successor->number;
    node->next = successor->next;
    s_free(&successor);
  } else {
    *link = nullptr;
    s_free(&node);
  }
}

void flush_options(run_state* rs) {
  while (rs->options) {
    option_rec* node = rs->options;
    // The head moves on before the node is freed, since its next field cannot be read afterwards.
    rs->options = node->next;
    s_free(&node);
  }
}

void f_setoption(run_state* rs, int handle, var_rec*) {
  uint16_t number = 0;
  call_args(rs, handle, {{ARG_WORD, &number}});
  set_option(rs, number);
}

void f_clearoption(run_state* rs, int handle, var_rec*) {
  uint16_t number = 0;
  call_args(rs, handle, {{ARG_WORD, &number}});
  // A number that is not in the list is ignored.
  clear_option(rs, number);
}

void f_flushoptions(run_state* rs, int handle, var_rec*) {
  // Empty parentheses are read first, so that the stream stands behind the call.
  skip_empty_parens(handle);
  flush_options(rs);
}
