// Where the product goes: the output drive menu, the subdirectory prompt and
// the question whether an output drive is a hard disk or a floppy drive.
#include "script/outdrive.h"

#include <cstdio>
#include <cstring>

#include "engine/drives.h"
#include "engine/paths.h"
#include "platform/answers.h"
#include "script/builtins.h"
#include "script/choices.h"
#include "script/compile.h"
#include "script/functions.h"
#include "script/prompts.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/editor.h"
#include "ui/message.h"
#include "ui/screen.h"
#include "ui/select.h"

namespace {

enum : int { DRIVES = 26, ITEM_SIZE = 80, MAX_DRIVE_ROWS = 11, SUBDIR_SIZE = 100 };

// Blanks after the keyword go to the console (with echo); when a name
// follows, its token is read into *tok (token_text holds the name) and the
// result is true.
bool named_after_keyword(int handle, run_state* rs, int16_t* tok, bool echo) {
  int16_t c;
  while ((c = readch(handle, 1)) != READ_EOF && is_blank_char(c))
    if (echo) con_putc(c);
  if (c == READ_EOF) return false;
  // Put back in either case: token needs the '@' to read the whole name, and without a name the
  // character belongs to the block's first item.
  unreadch(c);
  if (c != '@') return false;
  *tok = token(handle, rs);
  return true;
}

// Zero counts as unknown as well, so drive_accessible measures a drive again when either figure is
// 0.
bool size_known(uint32_t bytes) { return bytes != 0 && bytes != DRIVE_SIZE_UNKNOWN; }

// An empty removable drive is taken as it is; any other drive must report
// its size and free space.
bool drive_accessible(char letter) {
  int drive = letter - 'A';
  if (ckdrive_open(drive) == 1) return true;
  drive_rec* d = drive_table(drive);
  // The earlier setting is put back afterwards rather than switched off, so a caller that already
  // asked for quiet keeps it.
  bool quiet = space_quiet();
  set_space_quiet(true);
  // Figures already known are kept and only missing ones are measured, so choosing a refused drive
  // again gives it a new chance.
  if (!size_known(d->free_bytes)) d->free_bytes = drive_free(letter);
  if (!size_known(d->total_bytes)) d->total_bytes = drive_total(letter);
  set_space_quiet(quiet);
  return size_known(d->free_bytes) && size_known(d->total_bytes);
}

// The copy is made before the old text is freed, so text may point into the variable's own value.
// The size is passed as 16 bits, so the text with its terminator must fit in 65535 bytes.
void set_dir_value(var_rec* v, const char* text, const char* context) {
  char* copy = nullptr;
  size_t n = std::strlen(text);
  s_calloc(&copy, static_cast<uint16_t>(n + 1), 1, context);
  std::memcpy(copy, text, n + 1);
  if (v->text_value) s_free(&v->text_value);
  v->text_value = copy;
}

}  // namespace

// Null tells the caller to keep its default variable: no name followed, the name is unknown, or
// its type does not fit the block. For "@GetOutDrive @Prompt" the keyword is put back and the
// block loop reads it as its first statement.
var_rec* place_target(int handle, run_state* rs, int16_t block, bool echo) {
  int16_t tok = 0;
  if (!named_after_keyword(handle, rs, &tok, echo)) return nullptr;
  var_rec* v = tok == TK_INVALID ? find_var(rs, token_text) : nullptr;
  uint16_t type = block == TK_GETOUTDRIVE ? VT_DRIVE : VT_DIR;
  if (v && v->type == type) return v;
  // A keyword is read again; a name of another kind is dropped after
  // @GetOutDrive, read again as text after @GetSubdir.
  if (tok != TK_INVALID || block == TK_GETSUBDIR) unreadstr(token_text);
  return nullptr;
}

// True means the statement was read to its end and handed to an action; false means nothing beyond
// t was read, so the caller can try t as another kind of item. What a statement does is left to
// the actions, which get context unchanged.
bool place_statement(int handle, run_state* rs, int16_t block, int16_t t, const place_actions* a,
                     void* context) {
  if (t == TK_PROMPT) {
    char* text = block_string(handle, rs);
    // The text is freed as soon as the action returns, so an action must copy whatever it keeps.
    // The same holds for default_dir below.
    a->prompt(context, text);
    s_free(&text);
    return true;
  }
  if (block == TK_GETOUTDRIVE && t == TK_SUPPRESS) {
    skip_blanks(handle);
    int16_t c = readch(handle, 1);
    char letter = upper(c);
    // The actions rely on this check: fill_actions uses letter - 'A' as an index into 26 entries.
    if (letter < 'A' || letter > 'Z') syntax_expected("%c as a parameter to %s", static_cast<char>(c), token_text);
    a->suppress(context, letter);
    return true;
  }
  if (block == TK_GETSUBDIR && t == TK_DEFAULT) {
    char* text = block_string(handle, rs);
    for (char* p = text; *p; ++p) *p = upper(*p);
    a->default_dir(context, text);
    s_free(&text);
    return true;
  }
  return false;
}

namespace {

// The installer's output drive menu and subdirectory prompt.
struct place_fill {
  // The drive menu leaves start and prompt null, and the subdirectory prompt leaves eligible null.
  // That works because place_statement accepts TK_SUPPRESS only in the drive block and TK_DEFAULT
  // only in the subdirectory block.
  bool* eligible;
  var_rec* target;
  char* start;
  char* prompt;
};

constexpr place_actions fill_actions = {
    [](void* c, char letter) { static_cast<place_fill*>(c)->eligible[letter - 'A'] = false; },
    [](void* c, const char* text) {
      // The drive menu has no prompt buffer, so a prompt statement in its block is read and its
      // text dropped.
      if (char* prompt = static_cast<place_fill*>(c)->prompt) copy_limited(prompt, text, SUBDIR_SIZE);
    },
    [](void* c, const char* text) {
      auto* f = static_cast<place_fill*>(c);
      // The variable changes at once, before the user is asked, and keeps this text if the block
      // ends early. The editor starts from the copy in start, which is limited to SUBDIR_SIZE.
      set_dir_value(f->target, text, "get_subdir");
      copy_limited(f->start, text, SUBDIR_SIZE);
    },
};

}  // namespace

void get_out_drive(int handle, run_state* rs) {
  bool eligible[DRIVES];
  // The menu starts with every existing drive, and the block's suppress statements then strike
  // letters out.
  for (int d = 0; d < DRIVES; ++d) eligible[d] = (drive_table(d)->drive_flags & DRV_EXISTS) != 0;
  var_rec* target = rs->out_drive_var;
  if (var_rec* v = place_target(handle, rs, TK_GETOUTDRIVE, true)) target = v;
  char current = upper(target->byte_value);
  place_fill fill{eligible, target, nullptr, nullptr};

  for (;;) {
    int16_t t = raw_block_token(handle, rs);
    if (t == TK_ENDOUTDRIVE) break;
    if (place_statement(handle, rs, TK_GETOUTDRIVE, t, &fill_actions, &fill)) continue;
    // Leaving here skips the menu and keeps the target's value. Nothing has been allocated yet, so
    // there is nothing to free.
    if (!other_block_item(handle, rs, t)) return;
  }

  char* items[DRIVES] = {};
  char letters[DRIVES][2] = {};
  const char* answers[DRIVES];
  int count = 0, def = 0;
  for (int d = 0; d < DRIVES; ++d) {
    if (!eligible[d]) continue;
    s_calloc(&items[count], ITEM_SIZE, 1, "get_out_drive");
    letters[count][0] = static_cast<char>('A' + d);
    answers[count] = letters[count];
    std::snprintf(items[count], ITEM_SIZE, "Drive %c:", letters[count][0]);
    // Preselects the last offered drive not beyond the current one: with A, C and D offered, a
    // current D gives index 2 and a current B gives index 0.
    if (letters[count][0] <= current) def = count;
    ++count;
  }
  // The answer's name: OUTDRIVE, or the drive variable the block sets.
  const char* name = target == rs->out_drive_var ? "OUTDRIVE" : target->name;
  // A drive the script wants that the command line does not map: no
  // drive to offer, or an answer naming a drive that is not there.
  if (const char* answer = answer_lookup(name); answer && answer[0] >= 'A' && answer[0] <= 'Z' && !answer[1] &&
                                                !(drive_table(answer[0] - 'A')->drive_flags & DRV_EXISTS)) {
    answer_drive_missing(name, answer[0]);
    execution_terminated();
  }
  if (count == 0) {
    // With nothing to offer, a current drive that exists must have been suppressed, so 0 is passed
    // instead of its letter; otherwise the current value itself is passed.
    bool mapped = current >= 'A' && current <= 'Z' && (drive_table(current - 'A')->drive_flags & DRV_EXISTS);
    answer_drive_missing(name, mapped ? 0 : current);
    execution_terminated();
  }
  int rows = count < MAX_DRIVE_ROWS ? count : MAX_DRIVE_ROWS;
  int top = 5, left = 34;
  if (local_window.row || local_window.col) {
    top = local_window.row - (rows - 1) / 2;
    if (top <= 1) top = 2;
    if (top > 22 - (rows - 1)) top = 22 - (rows - 1);
    left = local_window.col - 5;
    if (left < 2) left = 2;
    if (left > 67) left = 67;
  }
  for (;;) {
    bool answered = answer_lookup(name, answers[def]) != nullptr;
    int chosen = list_named(name, answers, items, top, left, top + rows - 1, left + 10, count - 1, def);
    if (chosen < 0) execution_terminated();
    char letter = letters[chosen][0];
    // Stored before the drive is checked; a refused letter is overwritten by the next choice,
    // since the loop is left only with an accessible drive.
    target->byte_value = static_cast<uint8_t>(letter);
    ask_disk_type(rs, letter - 'A');
    if (drive_accessible(letter)) break;
    // The same answer would be given again and again.
    if (answered) answer_unfit(name, "the installer cannot measure that drive's space");
    wputs(insert_win, "You do not appear to have the minimum access rights to");
    wputs(insert_win, "drive %c: which are required for installation.", letter);
    wputs(insert_win, "%s", "");
    wputs(insert_win, "Press the [Esc] key to abort, any other key to continue...");
    wait_window(insert_win);
  }
  clear_viewport();
  for (int i = 0; i < count; ++i) s_free(&items[i]);
}

// Works in place and leaves an upper-case path with a backslash at both ends: " inst\data "
// becomes "\INST\DATA\", and empty or blank text becomes "\". size is the whole buffer; get_subdir
// passes 102, so 99 characters fit with two backslashes and the terminator.
void normalise_subdir(char* text, int size) {
  // Room for a backslash at both ends.
  if (static_cast<int>(std::strlen(text)) > size - 3) text[size - 3] = 0;
  for (char* p = text; *p; ++p) *p = upper(*p);
  if (!text[0]) std::strcpy(text, "\\");
  int n = static_cast<int>(std::strlen(text));
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
  // After this the text holds at least one backslash, which also stops the search for leading
  // blanks before the terminator.
  if (n == 0 || text[n - 1] != '\\') {
    text[n++] = '\\';
    text[n] = 0;
  }
  int lead = 0;
  while (text[lead] == ' ') ++lead;
  // The extra byte in the count moves the terminator along with the text.
  std::memmove(text, text + lead, static_cast<size_t>(n - lead + 1));
  n -= lead;
  if (text[0] != '\\') {
    std::memmove(text + 1, text, static_cast<size_t>(n + 1));
    text[0] = '\\';
  }
}

void get_subdir(int handle, run_state* rs) {
  var_rec* target = rs->subdir_var;
  if (var_rec* v = place_target(handle, rs, TK_GETSUBDIR, true)) target = v;
  char start[SUBDIR_SIZE];
  // Taken before the block is read, so a default statement in the block replaces it.
  copy_limited(start, target->text_value ? target->text_value : "", sizeof start);
  char prompt[SUBDIR_SIZE] = "";
  place_fill fill{nullptr, target, start, prompt};

  for (;;) {
    int16_t t = raw_block_token(handle, rs);
    if (t == TK_ENDSUBDIR) break;
    if (place_statement(handle, rs, TK_GETSUBDIR, t, &fill_actions, &fill)) continue;
    if (!other_block_item(handle, rs, t)) return;
  }

  // Room for the answer and the two backslashes normalising adds.
  char edit[SUBDIR_SIZE + 2];
  if (start[0])
    copy_limited(edit, trim_dir(start), SUBDIR_SIZE);
  else
    std::strcpy(edit, "\\");
  // The answer's name: SUBDIR, or the directory variable the block sets.
  const char* name = target == rs->subdir_var ? "SUBDIR" : target->name;
  prompt_value(prompt[0] ? prompt : " Please Enter The Subdirectory Name: ", edit, SUBDIR_SIZE - 1,
               EDIT_DIRNAME, name);
  normalise_subdir(edit, sizeof edit);
  // Reported after normalising, so the answer passed on comes from the same text that is stored in
  // the variable.
  answer_given(name, trim_dir(edit));
  set_dir_value(target, edit, "get_subdir");
  clear_viewport();
}

void ask_disk_type(run_state* rs, int drive) {
  drive_rec* d = drive_table(drive);
  // -1 means the type is not known yet. Each path that sets it stores 0 or 1, so a drive chosen
  // again in the menu is not asked about twice.
  if (d->removable != -1) return;
  int32_t assume = need_var(rs, "@ASSUMEHARDDISK")->value;
  if (assume != 0) {
    // A negative @ASSUMEHARDDISK makes the drive removable and a positive one makes it fixed, both
    // without a question; only 0 leads to the menu.
    d->removable = assume < 0 ? 1 : 0;
    return;
  }
  clear_viewport();
  set_cursor(2, 18);
  wputs(console_win, "  Please select the disk type of output disk %c:", 'A' + drive);
  set_cursor(10, 1);
  wputs(console_win, "  If you are installing onto a hard disk, RAM disk, or other NON-REMOVABLE\n");
  wputs(console_win, "  disk please select \"Hard Disk\".  If you are installing onto a 5.25\"\n");
  wputs(console_win, "  floppy diskette, 3.5\" microfloppy diskette, or other REMOVABLE disk\n");
  wputs(console_win, "  please select \"Floppy Disk\".");
  char hard[ITEM_SIZE] = "Hard Disk", floppy[ITEM_SIZE] = "Floppy Disk";
  char* items[2] = {hard, floppy};
  static const char* const answers[2] = {"HARD", "FLOPPY"};
  char name[] = "DISKTYPE ?:";
  // Index 9 is the '?', so drive 2 is asked under the name "DISKTYPE C:" and each drive can have
  // its own answer.
  name[9] = static_cast<char>('A' + drive);
  int chosen = list_named(name, answers, items, 5, 33, 6, 47, 1, 0);
  if (chosen < 0) execution_terminated();
  // The list index is stored as the flag itself, so "Hard Disk" must stay at 0 and "Floppy Disk"
  // at 1, in items and answers alike.
  d->removable = static_cast<int16_t>(chosen);
  clear_viewport();
}
