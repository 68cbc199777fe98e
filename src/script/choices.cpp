// The @GetGroups and @GetOption blocks: items read from the script, a
// selection list to choose from, and the choice applied to the group and
// option selections of the run.
#include "script/choices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/answers.h"
#include "platform/runtime.h"
#include "script/compile.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/verbs.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"
#include "ui/select.h"

namespace {

// Reads the @GetGroups and @GetOption blocks of a script, lets the user or a prepared answer
// choose among their items, and applies the result to the run's group and option selections. Both
// blocks work alike: raw_block_token fetches tokens, choice_statement takes those that describe
// items, and other_block_item runs the rest. The finished list goes to answer_lookup first and to
// the on-screen list only when there is no answer. choice_statement reaches its caller's storage
// only through callbacks. The marks of check-box menus are shared by all menus, and the chosen
// groups and options add up over the blocks of a run.
enum : int {
  ITEM_SIZE = ITEM_TEXT_SIZE,
  MAX_GROUPS = 26,
  MAX_OPTIONS = 600,
  MAX_ROWS = 13,
  TEXT_MAX = 76,           // longest item text
  CHECKBOX_TEXT_MAX = 73,  // with room for the mark
  WIDTH_LIMIT = 76,
  // The widest menu that still fits on the screen with its frame wherever
  // it is placed.
  MENU_MAX_WIDTH = 75,
};

// The quoted item text after "=", checked against the length limit.
void read_item_text(int handle, run_state* rs, bool checkbox, char* item, int* longest) {
  char* text = block_string(handle, rs);
  int length = static_cast<int>(std::strlen(text));
  if (length > (checkbox ? CHECKBOX_TEXT_MAX : TEXT_MAX)) fatal_error("string too long");
  // The length was checked just above, and the extra byte copies the terminator.
  std::memcpy(item, text, static_cast<size_t>(length) + 1);
  if (length > *longest) *longest = length;
  s_free(&text);
  skip_blanks(handle);
}

// `count` must be the number of items read so far; entries past it were never allocated.
void release_items(char** items, int count) {
  for (int i = 0; i < count; ++i) s_free(&items[i]);
}

// ---- answers: GROUPS = AC, OPTIONS = 1,3 ------------------------------------------
// Every block takes from the answer the choices it offers: a one-choice
// block needs exactly one of them, a check-box block takes any number. The
// record holds the choices of all blocks so far, so one answer serves them
// all when replayed.

// The group letters chosen by the blocks so far, and the option numbers.
std::string chosen_groups;
// Kept for the whole run and sorted after each block, so that the recorded answer does not depend
// on the order of choosing.
std::vector<uint16_t> chosen_options;

// Option numbers of an answer ("1,3"); the host has checked the form.
std::vector<uint16_t> option_numbers(const char* text) {
  // Skips anything that is not a digit and lets strtol move `p` past each number, so every pass
  // advances: "1,3" gives 1 and 3, and an empty text gives no numbers.
  std::vector<uint16_t> numbers;
  for (const char* p = text; *p;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    long n = std::strtol(p, const_cast<char**>(&p), 10);
    numbers.push_back(static_cast<uint16_t>(n));
  }
  return numbers;
}

// The reverse of option_numbers: 1 and 3 become "1,3", and no numbers become an empty text.
std::string option_text(const std::vector<uint16_t>& numbers) {
  std::string text;
  for (uint16_t n : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

// Applies the answer to a block's items: `wanted(i)` says whether item i is
// in the answer. Marks the items in check-box mode; returns the one item of a
// one-choice block.
template <typename in_answer_fn>
int answered_choice(const char* name, bool checkbox, int count, in_answer_fn wanted) {
  // `hits` counts all matches while `found` keeps the first. For a one-choice menu offering A, B
  // and C, the answer "AC" gives two hits and is refused; a menu offering only C and D accepts it
  // and returns C.
  int found = -1, hits = 0;
  for (int i = 0; i < count; ++i) {
    bool on = wanted(i);
    if (checkbox) list_mark(i, on);
    if (on && hits++ == 0) found = i;
  }
  if (!checkbox && hits != 1)
    answer_unfit(name, hits ? "this menu takes one choice, the answer has several of its"
                            : "the answer has none of this menu's choices");
  // A check-box menu carries its result in the marks. 0 is returned even when nothing is marked,
  // because the callers take a negative value as the user giving up.
  return checkbox ? 0 : found;
}

}  // namespace

// Text between the statements of a block is echoed to the console. The '@' is pushed back because
// token needs to read the whole word itself.
int16_t raw_block_token(int handle, run_state* rs) {
  for (;;) {
    int16_t c = readch(handle, 1);
    if (c == READ_EOF) syntax_unexpected("end of file");
    if (c != '@') {
      con_putc(c);
      continue;
    }
    unreadch(c);
    return token(handle, rs);
  }
}

// Handles what may stand in a block besides its items. True means the statement was carried out
// and the block goes on; false means a jump leaves the block, and the caller must free its items
// and return without applying a choice.
bool other_block_item(int handle, run_state* rs, int16_t tok) {
  if (tok == TK_GOTO) {
    // The token is handed back so that the code that carries out the pending jump can read it
    // again.
    unget_token(tok);
    set_goto_pending();
    return false;
  }
  if (tok == TK_EOF) syntax_unexpected("end of file");
  if (execute_verb(handle, rs, tok, true)) return true;
  if (if_statement(handle, rs, tok)) return true;
  syntax_unexpected("%s", token_text);
}

// The string returned belongs to the caller, who frees it with s_free.
char* block_string(int handle, run_state* rs) {
  expect_literal(handle, "=");
  return get_str(handle, rs);
}

// Shows at most 13 rows, however many items there are. With no local window, 20 items of width 40
// give top 5, bottom 17, left 20 and right 60.
menu_box menu_geometry(int items, int width) {
  int rows = items < MAX_ROWS ? items : MAX_ROWS;
  menu_box b;
  if (local_window.row || local_window.col) {
    // Centres the box on the local window's position, then keeps rows within 2 to 22 and columns
    // within 2 to 77. At width 75 the left edge can only be 2, which is why MENU_MAX_WIDTH is the
    // widest that fits.
    b.top = local_window.row - (rows - 1) / 2;
    if (b.top < 2) b.top = 2;
    if (b.top > 22 - (rows - 1)) b.top = 22 - (rows - 1);
    b.left = local_window.col - width / 2;
    if (b.left < 2) b.left = 2;
    if (b.left > 77 - width) b.left = 77 - width;
  } else {
    b.top = 5;
    b.left = (80 - width) / 2;
  }
  b.bottom = b.top + rows - 1;
  b.right = b.left + width;
  return b;
}

// Returns false for a token that is no item of this kind of block, which the caller then passes to
// other_block_item. For an item, the buffer for index n->items is requested and filled first, and
// the count goes up only when the letter or number is reported.
bool choice_statement(int handle, run_state* rs, int16_t block, int16_t t, const choice_actions* a,
                      void* context, choice_counts* n) {
  if (t == TK_CHECKBOX) {
    // Affects the items read after it: their length limit and their starting marks depend on this
    // flag.
    n->checkbox = true;
    return true;
  }
  if (block == TK_GETGROUPS) {
    if (t == TK_SELECT) {
      // Checked before the item is stored, since the caller's letter array has exactly 26 places.
      if (n->items == MAX_GROUPS) fatal_error("only 26 groups are allowed");
      skip_blanks(handle);
      char letter = upper(readch(handle, 1));
      if (letter < 'A' || letter > 'Z') syntax_expected("a group designation letter");
      read_item_text(handle, rs, n->checkbox, a->item_buffer(context, n->items), &n->longest);
      a->group(context, n->items++, letter, n->checkbox);
      return true;
    }
    if (t == TK_PROMPT) {
      // The prompt text has to be read to get past it, but it is not used.
      char* discarded = block_string(handle, rs);
      s_free(&discarded);
      return true;
    }
    return false;
  }
  if (t == TK_OPTION) {
    if (n->items == MAX_OPTIONS) fatal_error("Too many options in one @GetOption block; limit is %d", MAX_OPTIONS);
    uint16_t number = static_cast<uint16_t>(read_number(handle, "@Option", 0, 65535));
    read_item_text(handle, rs, n->checkbox, a->item_buffer(context, n->items), &n->longest);
    a->option(context, n->items++, number, n->checkbox);
    return true;
  }
  return false;
}

void choice_block_end(int16_t block, const choice_counts* n) {
  if (block == TK_GETGROUPS) {
    if (n->items == 0) syntax_expected("@SELECT");
    return;
  }
  if (n->items == 0) syntax_expected("@OPTION");
  // The frame and margin take 4 columns and the check-box mark 4 more, so the longest option text
  // may have 71 characters, or 67 with check boxes. Group texts are not refused here; get_groups
  // narrows the menu instead.
  if (n->longest + 4 + (n->checkbox ? 4 : 0) >= WIDTH_LIMIT) fatal_error("%s string too long", "@OPTION");
}

namespace {

// The installer's menus: the items' texts, letters and numbers, and the
// marks of a check-box menu from the run's selections.
struct menu_items {
  // Points to arrays owned by get_groups or get_options. Exactly one of `letters` and `numbers` is
  // set, which also tells new_item which block it works for.
  run_state* rs;
  char** items;
  char* letters;
  uint16_t* numbers;
};

char* new_item(void* context, int index) {
  auto* m = static_cast<menu_items*>(context);
  s_calloc(&m->items[index], ITEM_SIZE, 1, m->letters ? "get_groups" : "get_options");
  return m->items[index];
}

// A check-box menu starts with the groups already selected in the run marked, so a block can build
// on earlier ones.
void group_item(void* context, int index, char letter, bool checkbox) {
  auto* m = static_cast<menu_items*>(context);
  m->letters[index] = letter;
  if (checkbox) list_mark(index, group_selected(m->rs, letter));
}

void option_item(void* context, int index, uint16_t number, bool checkbox) {
  auto* m = static_cast<menu_items*>(context);
  m->numbers[index] = number;
  if (checkbox) list_mark(index, option_selected(m->rs, number));
}

constexpr choice_actions menu_actions = {new_item, group_item, option_item};

}  // namespace

// Marks left by an earlier menu are cleared first, as items mark themselves while they are read.
void get_groups(int handle, run_state* rs) {
  list_clear_marks();
  char* items[MAX_GROUPS] = {};
  char letters[MAX_GROUPS];
  menu_items menu{rs, items, letters, nullptr};
  choice_counts n{};
  for (;;) {
    int16_t t = raw_block_token(handle, rs);
    if (t == TK_ENDGROUPS) break;
    if (choice_statement(handle, rs, TK_GETGROUPS, t, &menu_actions, &menu, &n)) continue;
    if (!other_block_item(handle, rs, t)) {
      release_items(items, n.items);
      return;
    }
  }
  choice_block_end(TK_GETGROUPS, &n);
  int count = n.items, longest = n.longest;
  bool checkbox = n.checkbox;
  int width = longest - 1 + 4 + (checkbox ? 4 : 0);
  // A plain text of 73 characters gives 73 - 1 + 4 = 76, so the user is warned and the menu drawn
  // 75 wide instead of ending the run.
  if (width >= WIDTH_LIMIT) {
    wputs(insert_win, "WARNING: %s string too long", "@SELECT");
    wait_window(insert_win);
    width = MENU_MAX_WIDTH;
  }
  menu_box b = menu_geometry(count, width);
  int chosen;
  // The choice the menu offers first: the first item, or the marks a
  // check-box menu starts with.
  std::string offered;
  for (int i = 0; i < count; ++i)
    if (checkbox ? list_marked(i) : i == 0) offered += letters[i];
  std::sort(offered.begin(), offered.end());
  if (const char* answer = answer_lookup("GROUPS", offered.c_str())) {
    chosen = answered_choice("GROUPS", checkbox, count,
                             [&](int i) { return std::strchr(answer, letters[i]) != nullptr; });
  } else {
    answer_asking("GROUPS", list_text(items, count - 1).c_str());
    chosen = list(items, b.top, b.left, b.bottom, b.right, count - 1, 0, checkbox);
  }
  if (chosen < 0) {
    // Records that the user ended the run, which has to happen before terminate_run.
    rt_set_end_cause(RT_END_USER);
    wputs(insert_win, "Aborting installation");
    wait_window(insert_win);
    terminate_run();
  }
  for (int i = 0; i < count; ++i) {
    bool on = checkbox ? list_marked(i) : i == chosen;
    // Removing each offered letter before adding the chosen ones avoids duplicates and drops an
    // earlier choice now withdrawn: with "AC" recorded, a block offering C and D where D is chosen
    // leaves "AD". Letters this block did not offer stay.
    std::erase(chosen_groups, letters[i]);
    if (on) chosen_groups += letters[i];
    if (on)
      set_group(rs, letters[i]);
    else if (checkbox)
      clear_group(rs, letters[i]);
  }
  std::sort(chosen_groups.begin(), chosen_groups.end());
  answer_given("GROUPS", chosen_groups.c_str());
  release_items(items, count);
  clear_viewport();
}

void get_options(int handle, run_state* rs) {
  list_clear_marks();
  uint16_t* numbers = nullptr;
  char** items = nullptr;
  s_calloc(&numbers, MAX_OPTIONS, sizeof *numbers, "get_option 1");
  s_calloc(&items, MAX_OPTIONS, sizeof *items, "get_option 2");
  menu_items menu{rs, items, nullptr, numbers};
  choice_counts n{};
  // Captures by reference, so it frees as many items as have been read at the moment it is called.
  // The texts go before the array that points to them.
  auto release = [&] {
    release_items(items, n.items);
    s_free(&items);
    s_free(&numbers);
  };
  for (;;) {
    int16_t t = raw_block_token(handle, rs);
    if (t == TK_ENDOPTION) break;
    if (choice_statement(handle, rs, TK_GETOPTION, t, &menu_actions, &menu, &n)) continue;
    if (!other_block_item(handle, rs, t)) {
      release();
      return;
    }
  }
  choice_block_end(TK_GETOPTION, &n);
  int count = n.items, longest = n.longest;
  bool checkbox = n.checkbox;
  // No width check is needed here, because choice_block_end has already ended the run for anything
  // of 76 or more.
  int width = longest + 4 + (checkbox ? 4 : 0);
  menu_box b = menu_geometry(count, width);
  int chosen;
  std::vector<uint16_t> first;
  for (int i = 0; i < count; ++i)
    if (checkbox ? list_marked(i) : i == 0) first.push_back(numbers[i]);
  // Sorted as numbers, so 9 comes before 10 in the offered text.
  std::sort(first.begin(), first.end());
  std::string offered = option_text(first);
  if (const char* answer = answer_lookup("OPTIONS", offered.c_str())) {
    std::vector<uint16_t> wanted = option_numbers(answer);
    chosen = answered_choice("OPTIONS", checkbox, count, [&](int i) {
      return std::find(wanted.begin(), wanted.end(), numbers[i]) != wanted.end();
    });
  } else {
    answer_asking("OPTIONS", list_text(items, count - 1).c_str());
    chosen = list(items, b.top, b.left, b.bottom, b.right, count - 1, 0, checkbox);
  }
  if (chosen < 0) execution_terminated();
  for (int i = 0; i < count; ++i) {
    bool on = checkbox ? list_marked(i) : i == chosen;
    std::erase(chosen_options, numbers[i]);
    if (on) chosen_options.push_back(numbers[i]);
    if (on)
      set_option(rs, numbers[i]);
    else if (checkbox)
      clear_option(rs, numbers[i]);
  }
  std::sort(chosen_options.begin(), chosen_options.end());
  // Records the options of all blocks so far, not just this one, so that one answer can replay the
  // whole run.
  answer_given("OPTIONS", option_text(chosen_options).c_str());
  release();
  clear_viewport();
}
