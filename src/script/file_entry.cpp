// File entries of a disk block and their output paths.
#include "script/file_entry.h"

#include <cstdio>
#include <cstring>

#include "engine/drives.h"
#include "engine/paths.h"
#include "script/compile.h"
#include "script/definitions.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/source.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

// The copy engine reads an entry's overwrite keyword by these values.
static_assert(int{TK_OVERWRITE} == int{OVERWRITE_ALWAYS} && int{TK_ASKOVERWRITE} == int{OVERWRITE_ASK} &&
              int{TK_NOOVERWRITE} == int{OVERWRITE_NEVER});

namespace {

// The label of a dropped entry, waiting for the next output path.
char* carried_label = nullptr;
// The carried label the last parse_out took (so that an output item that is
// undone can hand it back).
char* taken_carry = nullptr;
// Set once the first entry whose output alternatives did not all fail has
// been completed.
bool first_entry_done = false;

// With its terminator, the longest accepted path fills exactly the 500 bytes that parse_out
// clears.
constexpr int PATH_MAX_CHARS = 499;

char out_drive_letter(const run_state* rs) { return upper(rs->out_drive_var->byte_value); }

// A missing variable or a null text counts as an empty directory, so the prefix built in parse_out
// shrinks to the drive alone, such as "C:".
const char* subdir_text(const run_state* rs) {
  return rs->subdir_var && rs->subdir_var->text_value ? rs->subdir_var->text_value : "";
}

bool requires_harddisk(run_state* rs) { return need_var(rs, "REQUIRES_HARDDISK")->value != 0; }

// Anything but a letter is fatal, so a result is always 0 to 25 and can index the drive table: 'c'
// gives 2.
int drive_number(char letter) {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Z') fatal_error("Invalid output drive letter");
  return letter - 'A';
}

// Asks the disk type of the drive once per run. The question itself returns
// at once when the type is already known.
void type_asked(run_state* rs, int drive) {
  drive_rec* d = drive_table(drive);
  if (d->drive_flags & DRV_TYPE_ASKED) return;
  if (d->removable == -1) ask_disk_type(rs, drive);
  d->drive_flags |= DRV_TYPE_ASKED;
}

// The record gets its own copy of the label. The caller owns the record until process_label either
// links it into a drive's list or releases it.
out_disk_rec* new_out_disk(const char* label, const char* context) {
  out_disk_rec* d = nullptr;
  s_calloc(&d, 1, sizeof(out_disk_rec), context);
  permanent_copy(&d->label, label);
  return d;
}

void free_out_disk(out_disk_rec* d) {
  if (d->label) s_free(&d->label);
  s_free(&d);
}

bool is_path_char(int c) {
  if (c == 255) return true;
  if (is_alnum_char(c)) return true;
  // Zero has to be kept out because strchr would find it at the terminator of the list. Characters
  // with a meaning of their own in a path, such as ':' and '*', are absent here because parse_out
  // handles them first.
  return c > 0 && c < 255 && std::strchr("$&#!%'`(){}_.-^~", c) != nullptr;
}

// The capacity of the output disk, asking for a blank disk until one can be
// measured.
uint32_t measured_total(int drive) {
  drive_rec* d = drive_table(drive);
  char letter = static_cast<char>('A' + drive);
  // A capacity found earlier is kept in the drive record and used again, so alternatives on the
  // same drive do not measure it twice.
  if (static_cast<int32_t>(d->total_bytes) > 0) return d->total_bytes;
  bool quiet = space_quiet();
  // Failed attempts are expected in the loop below, so the quiet setting is switched on for its
  // duration and the caller's setting is put back afterwards.
  set_space_quiet(true);
  d->total_bytes = drive_total(letter);
  while (static_cast<int32_t>(d->total_bytes) <= 0) {
    wputs(insert_win, "Please place a blank, formatted disk in drive %c:", letter);
    wputs(insert_win, "%s", "");
    wputs(insert_win, "Press [Esc] to exit, any other key to continue...");
    disk_request(letter, nullptr, true);
    wait_window(insert_win);
    d->total_bytes = drive_total(letter);
  }
  set_space_quiet(quiet);
  return d->total_bytes;
}

// The output name may be the very same pointer as the entry's name, which parse_out arranges when
// the two texts are equal. Only a separate copy may be released here, or the entry would be left
// with a dangling name.
void free_out_name(file_rec* f) {
  if (f->out_name && f->out_name != f->name) s_free(&f->out_name);
  f->out_name = nullptr;
}

// The state of an entry's output alternatives.
enum alt_state { ALT_NONE, ALT_CHOSEN, ALT_ALL_FAILED };

struct entry_state {
  file_rec* f;
  bool absolute;
  // -1 until the first output keyword has been read; after that, the threshold the next one must
  // exceed.
  int32_t last_threshold;
  alt_state alt;
};

// What an output item changes, kept so that the item can be undone.
struct saved_output {
  char* out_name;
  char* out_label;
  uint8_t outabs;
  // The list heads are enough for an undo, because process_label adds new records in front of the
  // old head.
  out_disk_rec* out_disks[26];
  out_disk_rec* cur_out_disk[26];
};

// Reads one output alternative and keeps it if the output disk is large enough. The path must be
// parsed first, since it may name the drive to measure. With a disk of 730112 bytes, @Out360K
// (358400) fits, @Out720K (727040) also fits and replaces it, and @Out1M (1024000) is undone,
// leaving the second one in force.
void output_item(int handle, run_state* rs, entry_state* e, int16_t t) {
  file_rec* f = e->f;
  int32_t threshold = output_threshold(t);
  // Equal thresholds are refused too, so one entry cannot have both @Out and @OutAbs, which are
  // both 0.
  if (e->last_threshold != -1 && threshold <= e->last_threshold)
    syntax_unexpected("@Outxxx commands are not in ascending order");
  e->last_threshold = threshold;
  if (t == TK_APPENDTO) f->flags |= FILE_APPEND;
  // The mode is not switched off again, so it also holds for the later alternatives of this entry.
  if (t == TK_OUTABS) e->absolute = true;

  saved_output saved{};
  saved.out_name = f->out_name;
  saved.out_label = f->out_label;
  saved.outabs = f->flags & FILE_OUTABS;
  // All 26 drives are saved because the path that decides which one is touched has not been read
  // yet.
  for (int d = 0; d < 26; ++d) {
    saved.out_disks[d] = drive_table(d)->out_disks;
    saved.cur_out_disk[d] = drive_table(d)->cur_out_disk;
  }
  // The old name is now held only in saved. Otherwise parse_out would release it and an undo would
  // have nothing to restore.
  f->out_name = nullptr;
  f->out_label = nullptr;
  parse_out(handle, rs, f, e->absolute);

  int drive = entry_out_drive(rs, f);
  // The capacity is measured even for a threshold of 0, so a plain @Out can also lead to the
  // request for a disk.
  if (measured_total(drive) >= static_cast<uint32_t>(threshold) * 1024u) {
    // This alternative replaces an earlier one that fitted.
    if (saved.out_name && saved.out_name != f->name) s_free(&saved.out_name);
    if (saved.out_label && saved.out_label != f->out_label) s_free(&saved.out_label);
    e->alt = ALT_CHOSEN;
    return;
  }
  // Undo: output disks this item created go again.
  for (int d = 0; d < 26; ++d) {
    drive_rec* dr = drive_table(d);
    // New records stand in front of the saved head, so they are taken off until that head comes up
    // again. If the label was already listed, no record was added and only the current disk needs
    // restoring.
    while (dr->out_disks != saved.out_disks[d] && dr->out_disks) {
      out_disk_rec* created = dr->out_disks;
      dr->out_disks = created->next;
      free_out_disk(created);
    }
    dr->cur_out_disk = saved.cur_out_disk[d];
  }
  free_out_name(f);
  if (f->out_label && f->out_label != saved.out_label) {
    if (f->out_label == taken_carry && !carried_label)
      carried_label = f->out_label;
    else
      s_free(&f->out_label);
  }
  f->out_name = saved.out_name;
  f->out_label = saved.out_label;
  f->flags = static_cast<uint8_t>((f->flags & ~FILE_OUTABS) | saved.outabs);
  // A larger alternative that fails does not cancel a smaller one that fitted earlier.
  if (e->alt != ALT_CHOSEN) e->alt = ALT_ALL_FAILED;
}

// The label is moved out before the record is released, so that the next output path can still
// start the disk it names. Only one label can wait; an older one is released.
void drop_entry(file_rec* f) {
  if (f->out_label) {
    if (carried_label) s_free(&carried_label);
    carried_label = f->out_label;
    f->out_label = nullptr;
  }
  free_file_rec(f);
}

// A quoted output-disk label in an output path: "label":
out_disk_rec* path_label(int handle, run_state* rs, file_rec* f) {
  // The caller has already consumed the opening quote, and get_str needs to see it.
  unreadch('"');
  if (f->out_label) s_free(&f->out_label);
  f->out_label = get_str(handle, rs);
  expect_literal(handle, ":");
  // The disk record copies the text, so the entry's label and the record can be released
  // independently.
  return new_out_disk(f->out_label, "parse_out");
}

}  // namespace

// The -1 for other tokens also serves get_file as its test for an output keyword. A threshold of 0
// is met by any capacity.
int32_t output_threshold(int16_t t) {
  switch (t) {
    case TK_OUT: case TK_OUT0K: case TK_OUTABS: case TK_APPENDTO: return 0;
    case TK_OUT128K: return 128;
    case TK_OUT360K: return 350;
    case TK_OUT512K: return 512;
    case TK_OUT720K: return 710;
    case TK_OUT1M: return 1000;
    case TK_OUT1440K: return 1430;
    case TK_OUT5M: return 5000;
    case TK_OUT10M: return 10000;
    case TK_OUT20M: return 20000;
    case TK_OUT30M: return 30000;
    default: return -1;
  }
}

bool fname_follows(int handle, run_state* rs) {
  int16_t c = skip_blanks(handle);
  if (c == READ_EOF) return false;
  if (c != '@') return true;
  int16_t t = token(handle, rs);
  // A doubled '@' or a word that is no keyword can begin a name, so its text goes back to the
  // stream as characters. A real keyword goes back as a token for the caller's next read.
  if (t != TK_INVALID && t != TK_ATAT) {
    unget_token(t);
    return false;
  }
  unreadstr(token_text);
  return true;
}

// This relies on parse_out storing a full path with its drive letter whenever it sets FILE_OUTABS.
// Without the flag the name is relative to the installation directory, and so lies on the output
// drive.
int entry_out_drive(const run_state* rs, const file_rec* f) {
  if ((f->flags & FILE_OUTABS) && f->out_name && f->out_name[0]) return drive_number(f->out_name[0]);
  return drive_number(out_drive_letter(rs));
}

void process_label(file_rec* f, int drive, out_disk_rec* prepared) {
  drive_rec* d = drive_table(drive);
  if (!prepared && !d->cur_out_disk) {
    char* label = nullptr;
    s_calloc(&label, 29, 1, "process_label");
    // For drive 0 this gives "SETLOAD Drive A: first disk", 27 characters, which fits the 29 bytes
    // with its terminator.
    std::snprintf(label, 29, "SETLOAD Drive %c: first disk", 'A' + drive);
    if (f->out_label) s_free(&f->out_label);
    f->out_label = label;
    prepared = new_out_disk(label, "process_label");
  }
  // No label was given and the drive already has a current disk, so files keep going to that one.
  if (!prepared) return;
  out_disk_rec* used = nullptr;
  for (out_disk_rec* o = d->out_disks; o; o = o->next) {
    if (std::strcmp(o->label, prepared->label) == 0) {
      used = o;
      break;
    }
  }
  if (used) {
    // Naming a listed label again returns to that disk instead of adding a second record for it.
    free_out_disk(prepared);
  } else {
    // New records must go to the front, because the undo in output_item removes records from the
    // head until it meets the old one.
    prepared->next = d->out_disks;
    d->out_disks = prepared;
    used = prepared;
  }
  d->cur_out_disk = used;
}

// Collects the path in upper case, completes it with drive and installation directory, and then
// compares the full path with the installation prefix. For output drive C and directory "\APP\",
// "BIN\A.TXT" becomes "C:\APP\BIN\A.TXT" and is stored as "BIN\A.TXT", while "\DOS\A.TXT" becomes
// "C:\DOS\A.TXT", lies outside and is stored in full with FILE_OUTABS.
void parse_out(int handle, run_state* rs, file_rec* f, bool absolute) {
  char* path = compile_temp_string();
  // An empty path must read as zero bytes in the drive test on the first two characters further
  // down.
  std::memset(path, 0, 500);
  size_t n = 0;
  f->out_label = nullptr;
  taken_carry = nullptr;
  if (carried_label) {
    f->out_label = carried_label;
    taken_carry = carried_label;
    carried_label = nullptr;
  }
  out_disk_rec* prepared = nullptr;
  auto append = [&](char c) {
    if (n >= PATH_MAX_CHARS) fatal_error("String too long: parse_out");
    path[n++] = c;
    path[n] = 0;
  };
  auto append_text = [&](const char* s) {
    for (; *s; ++s) append(upper(*s));
  };

  skip_blanks(handle);
  bool at_eof = false;
  // The path ends at the first character that fits none of the cases, such as a blank. That
  // character is consumed.
  for (;;) {
    int16_t c = readch(handle, 1);
    if (c == READ_EOF) {
      at_eof = true;
      break;
    }
    c = upper(c);
    if (c == '"') {
      // A later label in the same path replaces an earlier one, whose record is not in any list
      // yet.
      if (prepared) free_out_disk(prepared);
      prepared = path_label(handle, rs, f);
    } else if (c == '*') {
      if (absolute) syntax_unexpected("* used with @OutAbs");
      char base[SPLIT_NAME_SIZE];
      char ext[SPLIT_EXT_SIZE];
      split_path(f->name, nullptr, nullptr, base, ext);
      // A '*' stands for the base name, or for the extension when it directly follows a '.'. For
      // README.TXT, "*.BAK" gives README.BAK.
      append_text(n > 0 && path[n - 1] == '.' ? ext : base);
    } else if (c == ':') {
      // A colon is accepted only as the second character, directly after a drive letter.
      if (n != 1 || !is_alpha_char(path[0])) syntax_unexpected(":");
      append(':');
    } else if (c == '@') {
      unreadch(c);
      int16_t t = token(handle, rs);
      if (t == TK_ATAT) {
        append('@');
        continue;
      }
      var_rec* v = find_var(rs, token_text);
      if (v && v->type == VT_DIR) {
        if (absolute) syntax_unexpected("Subdirectory variable used with @OutAbs");
        const char* value = v->text_value ? v->text_value : "";
        // When the path so far ends in a backslash and the variable begins with one, only one of
        // them is kept.
        if (n > 0 && path[n - 1] == '\\' && value[0] == '\\') ++value;
        append_text(value);
      } else if (v && v->type == VT_DRIVE) {
        // The variable supplies only the letter, so the script must write the colon itself, and
        // nothing may precede the variable.
        if (n != 0 || peekch(handle) != ':') fatal_error("output drive override must be first");
        readch(handle, 1);
        append(upper(v->byte_value));
        append(':');
      } else {
        syntax_unexpected("%s", token_text);
      }
    } else if (c == '\\') {
      // A run of backslashes is reduced to one.
      if (n == 0 || path[n - 1] != '\\') append('\\');
    } else if (is_path_char(c)) {
      append(static_cast<char>(c));
    } else {
      break;
    }
  }

  // Drive and installation directory in front of a relative path.
  char letter = out_drive_letter(rs);
  const char* subdir = subdir_text(rs);
  char full[1100];
  const char* rest = path;
  char drive = letter;
  if (is_alpha_char(path[0]) && path[1] == ':') {
    drive = path[0];
    rest = path + 2;
  }
  // A leading backslash means the root of the drive, so the installation directory is left out. A
  // drive without a backslash still gets it: with the directory "\APP\", "D:X.TXT" becomes
  // "D:\APP\X.TXT".
  if (rest[0] == '\\')
    std::snprintf(full, sizeof full, "%c:%s", drive, rest);
  else
    std::snprintf(full, sizeof full, "%c:%s%s", drive, subdir, rest);
  if (std::strlen(full) > PATH_MAX_CHARS) fatal_error("String too long: parse_out");

  char prefix[600];
  // The prefix uses the output drive, not the drive of the path, so a path to another drive always
  // counts as outside.
  std::snprintf(prefix, sizeof prefix, "%c:%s", letter, subdir);
  to_upper(prefix);
  size_t plen = std::strlen(prefix);
  free_out_name(f);
  int drv;
  if (std::strncmp(full, prefix, plen) != 0) {
    f->flags |= FILE_OUTABS;
    permanent_copy(&f->out_name, full);
    drv = drive_number(full[0]);
  } else {
    f->flags &= static_cast<uint8_t>(~FILE_OUTABS);
    const char* inside = full + plen;
    // An empty remainder means that no path was written, and the file keeps its own name. The
    // pointer is shared here rather than copied, which free_out_name allows for.
    if (!inside[0] || std::strcmp(inside, f->name) == 0)
      f->out_name = f->name;
    else
      permanent_copy(&f->out_name, inside);
    drv = drive_number(letter);
  }
  type_asked(rs, drv);
  // At the end of the file the name is already set, but no output disk is chosen.
  if (at_eof) {
    if (prepared) free_out_disk(prepared);
    return;
  }
  // Output disks are tracked unless the drive is known to be fixed or the script requires a hard
  // disk. In those cases a record made for a label is released, since process_label will not take
  // it over.
  if (drive_table(drv)->removable != 0 && !requires_harddisk(rs))
    process_label(f, drv, prepared);
  else if (prepared)
    free_out_disk(prepared);
}

namespace {

// The installer's actions: the entry record takes each item; its groups and
// options decide whether it is installed.
struct kept_entry {
  run_state* rs;
  file_rec* f;
  // This and option_ok start true and can only turn false, so an entry without conditions is
  // selected.
  bool group_ok;
  bool option_ok;
};

// The functions must stand in the order of the members of file_item_actions. They capture nothing,
// as plain function pointers require, and reach the entry through the context.
constexpr file_item_actions entry_actions = {
    [](void* c, uint16_t crc) {
      file_rec* f = static_cast<kept_entry*>(c)->f;
      f->crc_orig = f->crc_stored = crc;
      f->flags |= FILE_VERIFY;
    },
    [](void* c, int32_t size) {
      file_rec* f = static_cast<kept_entry*>(c)->f;
      f->orig_size = f->stored_size = static_cast<uint32_t>(size < 0 ? 0 : size);
    },
    [](void* c) { static_cast<kept_entry*>(c)->f->flags |= FILE_COMPRESSED; },
    [](void* c, int16_t t) { static_cast<kept_entry*>(c)->f->overwrite_mode = static_cast<uint16_t>(t); },
    [](void* c, const char* letters) {
      auto* k = static_cast<kept_entry*>(c);
      // Letters within one @Group are alternatives, while several @Group items must all match:
      // "AB" followed by "C" needs A or B, and also C.
      if (!k->group_ok) return;
      bool any = false;
      for (const char* p = letters; *p && !any; ++p) any = group_selected(k->rs, *p);
      k->group_ok = any;
    },
    [](void* c, uint16_t number) {
      auto* k = static_cast<kept_entry*>(c);
      // Every @Option of the entry must be selected; one that is not settles the matter.
      if (k->option_ok && !option_selected(k->rs, number)) k->option_ok = false;
    },
};

}  // namespace

bool file_item_statement(int handle, run_state* rs, int16_t t, bool in_library, const file_item_actions* a,
                         void* context) {
  switch (t) {
    case TK_CRC: {
      int32_t crc = read_number(handle, "@CRC", 0, 65535);
      // The number is read before this test, so that the stream moves past it for a library member
      // as well. A zero is refused only for a loose file.
      if (in_library) return true;
      if (crc == 0) syntax_expected("CRC number");
      a->crc(context, static_cast<uint16_t>(crc));
      return true;
    }
    case TK_SIZE:
      a->size(context, read_number(handle, "@Size", 0, 2147483647));
      return true;
    case TK_DECOMPRESS:
      if (!in_library) a->decompress(context);
      return true;
    case TK_OVERWRITE: case TK_ASKOVERWRITE: case TK_NOOVERWRITE:
      a->overwrite(context, t);
      return true;
    case TK_GROUP: {
      char* word = get_word(handle);
      if (!word || !word[0]) syntax_expected("group letter(s)");
      to_upper(word);
      a->group(context, word);
      // The word is released as soon as the action returns, so an action must copy any letters it
      // wants to keep.
      s_free(&word);
      return true;
    }
    case TK_OPTION:
      a->option(context, static_cast<uint16_t>(read_number(handle, "@OPTION", 0, 65535)));
      return true;
    case TK_SETMACRO: {
      expect_literal(handle, "=");
      // The text is checked for its quote and read past, but no action receives it.
      if (peek_next(handle) != '"') syntax_expected("macro substitution text");
      char* text = get_str(handle, rs);
      s_free(&text);
      return true;
    }
    default:
      return false;
  }
}

char* entry_name(int handle, run_state* rs, bool in_library) {
  if (!fname_follows(handle, rs)) syntax_expected("a file name");
  char* name = get_fname(rs, handle);
  to_upper(name);
  size_t len = std::strlen(name);
  // Only one final dot goes: "README." becomes "README".
  if (len > 0 && name[len - 1] == '.') name[len - 1] = 0;
  if (std::strpbrk(name, "?*") && !in_library)
    fatal_error("Ambiguous filenames may only be used for files in a library");
  return name;
}

// Reads all items of the entry before deciding on it, because the stream must reach the next item
// even when the entry is not selected. Group and option results are therefore only collected in k,
// and the outcome of the output alternatives in e.
file_rec* get_file(int handle, run_state* rs, bool in_library) {
  file_rec* f = nullptr;
  s_calloc(&f, 1, sizeof(file_rec), "get_file");
  f->overwrite_mode = TK_OVERWRITE;
  stamp_source(rs, &f->src_file, &f->src_line);

  f->name = entry_name(handle, rs, in_library);
  if (std::strpbrk(f->name, "?*")) f->flags2 |= FILE_WILDCARD;
  // A library member is marked for verification from the start, a loose file only once it has a
  // @CRC.
  f->flags |= in_library ? (KIND_MEMBER | FILE_VERIFY) : KIND_LOOSE;

  entry_state e{f, false, -1, ALT_NONE};
  kept_entry k{rs, f, true, true};
  for (bool more = true; more;) {
    int16_t t = token(handle, rs);
    if (file_item_statement(handle, rs, t, in_library, &entry_actions, &k)) continue;
    switch (t) {
      // These tokens belong to the enclosing block and go back for its reader.
      case TK_FILE: case TK_ENDDISK: case TK_BEGINLIB: case TK_ENDLIB: case TK_DISPLAY:
        unget_token(t);
        more = false;
        break;
      case TK_EOF: syntax_unexpected("End of file");
      default:
        if (output_threshold(t) >= 0) {
          output_item(handle, rs, &e, t);
          break;
        }
        if (if_statement(handle, rs, t)) break;
        syntax_unexpected("%s", token_text);
    }
  }

  // An entry without any output keyword stays at ALT_NONE and is not dropped here.
  if (e.alt == ALT_ALL_FAILED) {
    drop_entry(f);
    return nullptr;
  }
  if (!f->out_name) permanent_copy(&f->out_name, f->name);
  int drive = entry_out_drive(rs, f);
  type_asked(rs, drive);
  // This is settled before the group and option test, so an entry that is then not selected still
  // counts as the first one.
  if (!first_entry_done) {
    first_entry_done = true;
    if (drive_table(drive)->removable != 0 && !f->out_label && !requires_harddisk(rs))
      process_label(f, drive, nullptr);
  }
  if (k.group_ok && k.option_ok) return f;
  // The output paths may already have changed the current disk of a drive. That stays, and
  // drop_entry passes the label on to the next entry.
  drop_entry(f);
  return nullptr;
}
