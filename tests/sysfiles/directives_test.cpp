// The start-up file directives: splitting of ';' lists and the records the
// @SetAutoexec and @SetConfig blocks leave behind.
#include "script/directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script_child.h"
#include "script/token.h"
#include "support/run_state.h"

namespace {

// Entries are joined with '|', so blanks and ';' kept inside an entry stay visible in the
// comparison. An empty list gives "".
std::string joined(const set_rec* rec) {
  std::string s;
  for (const node* n = rec->first; n; n = n->next) s += std::string(s.empty() ? "" : "|") + n->text;
  return s;
}

}  // namespace

// Blank entries are skipped, enclosing quotes dropped and each entry cut at its first inner blank:
// "C:\APP ; ;D:\TOOLS\BIN extra" gives two parts, without "extra". The byte 0xE9 also ends a part,
// but the entry after the ';' is still found.
TEST(directives, next_node_takes_the_path_part_of_each_entry) {
  const struct {
    const char* text;
    const char* parts;
  } cases[] = {
      {"C:\\APP ; ;D:\\TOOLS\\BIN extra", "C:\\APP|D:\\TOOLS\\BIN"},
      {"A;B;", "A|B"},
      {";;;", ""},
      {"", ""},
      {"  \"C:\\X\"  ", "C:\\X"},
      {"%PATH%;C:\\{A}_$(B)", "%PATH%|C:\\{A}_$(B)"},
      {"C:\\A\xe9;B", "C:\\A|B"},
  };
  for (const auto& k : cases) {
    // The cursor is a char*, so the walk needs a writable copy of the literal.
    std::string text = k.text;
    char* cursor = text.data();
    std::string parts;
    while (char* p = next_node(&cursor)) parts += std::string(parts.empty() ? "" : "|") + p;
    EXPECT_EQ(parts, k.parts) << k.text;
    // A further call at the end of the list must return null again.
    EXPECT_EQ(next_node(&cursor), nullptr);
  }
}

// Script values keep the path part of each entry, file values the whole trimmed entry: " X ; ; Y Z
// ;" gives X and Y from the one, X and "Y Z" from the other.
TEST(directives, node_lists_of_script_values_and_of_file_values) {
  const struct {
    const char* text;
    const char* script_parts;  // build_node_list
    const char* file_parts;    // build_value_list
  } cases[] = {
      {"C:\\A;C:\\B", "C:\\A|C:\\B", "C:\\A|C:\\B"},
      {"A220 I5 D1", "A220", "A220 I5 D1"},
      {" X ; ; Y Z ;", "X|Y", "X|Y Z"},
      {";", "", ""},
  };
  for (const auto& k : cases) {
    // Each builder gets its own copy, so neither can see changes the other makes to its buffer.
    std::string a = k.text, b = k.text;
    set_rec* s = build_node_list(a.data());
    set_rec* f = build_value_list(b.data());
    EXPECT_EQ(joined(s), k.script_parts) << k.text;
    EXPECT_EQ(joined(f), k.file_parts) << k.text;
    // joined() follows only first, so this is what checks last: both are null for ";" and both set
    // otherwise.
    EXPECT_EQ(s->first == nullptr, s->last == nullptr);
    free_set_rec(&s);
    free_set_rec(&f);
    EXPECT_EQ(s, nullptr);
  }
}

namespace {

// Reads the block that opens the script and reports the records.
void read_block(run_state* rs, int handle) {
  // The opening token has to be consumed here, as it decides which block reader takes over.
  int16_t t = token(handle, rs);
  if (t == TK_SETAUTOEXEC) {
    get_autoexec(handle, rs);
    const autoexec_directives* d = rs->autoexec_list;
    emit("mode=%d flags=%d path=", d->mode, d->flags);
    // The arrays end at a null entry. Each item is followed by ';', so an empty list prints
    // nothing.
    for (int i = 0; d->path_nodes[i]; ++i) emit("%s;", d->path_nodes[i]);
    emit(" verbatim=");
    for (int i = 0; d->verbatim[i]; ++i) emit("%s;", d->verbatim[i]);
    for (const set_rec* r = d->sets; r; r = r->next)
      emit(" set%d:%s=%s", r->kind, r->var_name, joined(r).c_str());
  } else if (t == TK_SETCONFIG) {
    get_config(handle, rs);
    const config_directives* d = rs->config_list;
    // An unset drive letter is 0, which %c would emit as a NUL byte, so '-' stands in for it.
    emit("mode=%d flags=%d files=%d buffers=%d lastdrive=%c devices=", d->mode, d->flags, d->files,
         d->buffers, d->lastdrive ? d->lastdrive : '-');
    for (int i = 0; d->devices[i]; ++i) emit("%s;", d->devices[i]);
  }
  emit("\n");
}

}  // namespace

// Backslashes are escaped twice, for C++ and for the script: four in the source reach the record
// as one. @SetReplace keeps "C:\T ; X" as a single node where @SetAppend splits at ';', and the
// sets come out in script order.
TEST(directives, blocks_record_what_they_ask_for) {
  const struct {
    const char* script;
    const char* record;
  } cases[] = {
      {"@SetAutoexec @Path = \"C:\\\\APP ; ;D:\\\\TOOLS\\\\BIN extra\" @EndAutoexec",
       "mode=85 flags=1 path=C:\\APP;D:\\TOOLS\\BIN; verbatim="},
      {"@SetAutoexec @PATH \"A\" @Verbatim \"SETUP.EXE\" @Verbatim \"PATH=X\" @Terse @DiskProto "
       "@EndAutoexec",
       "mode=84 flags=0 path=A; verbatim=SETUP.EXE;PATH=X;"},
      {"@SetAutoexec @SetAppend(\"INCLUDE\", \"C:\\\\A;C:\\\\B\") @SetReplace(\"TEMP\", \"C:\\\\T "
       "; X\") "
       "@SetPrepend(\"LIB\", \"L\") @AskOverwrite @EndAutoexec",
       "mode=83 flags=1 path= verbatim= set153:INCLUDE=C:\\A|C:\\B set152:TEMP=C:\\T ; X "
       "set154:LIB=L"},
      {"@SetConfig @LastDrive = q @Buffers = 99 @Files = 8 @Device = \"C:\\\\A.SYS /X\" @Overwrite "
       "@EndConfig",
       "mode=82 flags=1 files=8 buffers=99 lastdrive=Q devices=C:\\A.SYS /X;"},
      {"@SetConfig @Files = 255 @Buffers = 1 @EndConfig",
       "mode=85 flags=1 files=255 buffers=1 lastdrive=- devices="},
  };
  for (const auto& k : cases) {
    script_result r = run_script(k.script, read_block);
    EXPECT_TRUE(r.finished()) << k.script << "\n" << r.screen;
    EXPECT_EQ(r.out, std::string(k.record) + "\n<end>") << k.script;
  }
}

// The loop writes one directive more than MAX_DEVICES. The expected message spells out its number,
// so a changed limit needs a changed text here too.
TEST(directives, device_list_is_not_overrun) {
  std::string script = "@SetConfig\n";
  for (int i = 0; i < MAX_DEVICES + 1; ++i)
    script += "@Device = \"D" + std::to_string(i) + ".SYS\"\n";
  script += "@EndConfig\n";
  EXPECT_REPORTED(run_script(script, read_block), "only 509 @DEVICE commands allowed");
}

// As with the devices, the script length follows MAX_VERBATIM but the number in the message does
// not.
TEST(directives, verbatim_list_is_not_overrun) {
  std::string script = "@SetAutoexec\n";
  for (int i = 0; i < MAX_VERBATIM + 1; ++i) script += "@Verbatim \"L" + std::to_string(i) + "\"\n";
  script += "@EndAutoexec\n";
  EXPECT_REPORTED(run_script(script, read_block), "only 255 @VERBATIM commands allowed");
}
