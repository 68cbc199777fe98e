// Disk blocks compiled in a forked child: the description built in rs->disks
// (entries, libraries, members, output paths, output disks, drive totals) and
// the errors of disk blocks and file entries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/drives.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "script/builtins.h"
#include "script/compile.h"
#include "script/definitions.h"
#include "script/reader.h"
#include "script/script_child.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/run_state.h"
#include "ui/screen.h"

namespace {

// Turns the result of file_kind into the word used in the expected dumps. A kind without a case
// prints "?", so it shows up as a text mismatch in the comparing test.
const char* kind_name(const file_rec* f) {
  switch (file_kind(f)) {
    case KIND_LOOSE: return "loose";
    case KIND_LIBRARY: return "lib";
    case KIND_MEMBER: return "member";
    default: return "?";
  }
}

// Prints one entry on a line, then its members. An attribute is appended only when it is set, so a
// word missing from an expected line asserts that the flag is off. The order of these checks is
// the order of the words in the expected strings; moving one changes the dump.
void dump_entry(const file_rec* f, const char* indent) {
  std::string extra;
  if (f->flags & FILE_APPEND) extra += " append";
  if (f->flags & FILE_COMPRESSED) extra += " compressed";
  if (f->flags & FILE_VERIFY) extra += " verify";
  if (f->flags & FILE_OUTABS) extra += " abs";
  if (f->flags2 & FILE_WILDCARD) extra += " wild";
  // This compares pointers, not text: "same" means the output name shares the input name's string.
  // An entry without @Out dumps as README.TXT -> README.TXT with no "same", because its output
  // name is equal but held separately.
  if (f->out_name && f->out_name == f->name) extra += " same";
  if (f->overwrite_mode == TK_ASKOVERWRITE) extra += " ask";
  if (f->overwrite_mode == TK_NOOVERWRITE) extra += " keep";
  if (f->out_label) extra += std::string(" [") + f->out_label + "]";
  // Both figures are printed as soon as either is nonzero, so a half-filled pair would show as
  // 100/0 rather than vanish.
  if (f->orig_size || f->stored_size)
    extra += " size=" + std::to_string(f->orig_size) + "/" + std::to_string(f->stored_size);
  if (f->crc_orig || f->crc_stored)
    extra += " crc=" + std::to_string(f->crc_orig) + "/" + std::to_string(f->crc_stored);
  emit("%s%s %s -> %s%s\n", indent, kind_name(f), f->name, f->out_name ? f->out_name : "-",
       extra.c_str());
  // Members get a fixed indent of four spaces, whatever the caller passed, which sets them below
  // their library's two.
  for (const file_rec* m = f->members; m; m = m->next) dump_entry(m, "    ");
}

// Walks the disks in list order, then the drive table, which is reached through drive_table and
// not through rs. Drives with neither a byte total nor output disks print nothing, so a test
// without @Size expects no drive lines.
void dump(run_state* rs) {
  for (const disk_rec* d = rs->disks; d; d = d->next) {
    emit("disk %s\n", d->label ? d->label : "-");
    for (const file_rec* f = d->files; f; f = f->next) dump_entry(f, "  ");
  }
  for (int drive = 0; drive < 26; ++drive) {
    const drive_rec* dr = drive_table(drive);
    if (dr->required_bytes) emit("%c: required %u\n", 'A' + drive, dr->required_bytes);
    // The list is printed as linked, and the expected dump of the output disk test shows the disk
    // named last at its head.
    for (const out_disk_rec* o = dr->out_disks; o; o = o->next)
      emit("%c: out disk [%s] %u%s\n", 'A' + drive, o->label, o->bytes_needed,
           o == dr->cur_out_disk ? " current" : "");
  }
}

// A nonzero capacity is used for the total and the free space alike, so the drive counts as empty.
// A script that names B: as its output drive needs floppy_total set, since B: is not mapped
// otherwise.
struct machine_setup {
  uint32_t floppy_total = 0;  // capacity of the floppy B: (0: none mapped)
  uint32_t fixed_total = 0;   // capacity of C: (0: the host's figure)
};

// Compiles the script (project block prepended) with A: as the input floppy,
// C: and D: fixed, and optionally a floppy B: of the given capacity, then dumps the
// description.
script_result compile_script(const std::string& body, const machine_setup& m = {},
                             const std::string& project = "@OUTDRIVE = C\n@SUBDIR = \"\\APP\"\n") {
  // The project argument lands inside the project block, which lets a test add settings such as
  // @Group or @Requires there. A caller that passes its own must repeat @OUTDRIVE and @SUBDIR,
  // because it replaces the default.
  std::string text = "@DefineProject\n@NAME = \"Demo\"\n@VERSION = \"1.0\"\n" + project +
                     "@EndProject\n" + body;
  // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
  // string literal.
  char dir[] = "/tmp/setload_defs_XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string root = dir;
  std::system(("mkdir -p '" + root + "/a' '" + root + "/b' '" + root + "/c' '" + root + "/d'").c_str());
  // The temporary stream is closed at the end of this statement, so the script is completely on
  // disk before the child opens it.
  std::ofstream(root + "/c/TEST.DAT", std::ios::binary) << text;
  // The profile, the drive table and the run state are changed in the child only, so each
  // compilation starts from the parent's untouched state.
  child_result r = run_child({K_ESC, K_ESC}, [&] {
    machine_profile p;
    profile_default(&p);
    if (m.floppy_total) {
      // The space table is indexed by drive letter counted from A:, so 1 is B: and 2, below, is
      // C:.
      p.space[1].set = true;
      p.space[1].total_bytes = m.floppy_total;
      p.space[1].free_bytes = m.floppy_total;
    }
    if (m.fixed_total) {
      p.space[2].set = true;
      p.space[2].total_bytes = m.fixed_total;
      p.space[2].free_bytes = m.fixed_total;
    }
    profile_install(p);
    drives_reset();
    std::string error;
    drive_map('A', DRIVE_FLOPPY, root + "/a", false, &error);
    if (m.floppy_total) drive_map('B', DRIVE_FLOPPY, root + "/b", false, &error);
    drive_map('C', DRIVE_FIXED, root + "/c", false, &error);
    drive_map('D', DRIVE_FIXED, root + "/d", false, &error);
    screen_init(nullptr);
    uint16_t handle = 0;
    if (dos_open("C:\\TEST.DAT", DOS_O_READ, &handle) != DOS_OK) {
      // Returning here leaves out the markers, so the caller gets this message as its output and
      // the comparison shows it.
      emit("cannot open the script");
      return;
    }
    reader_start();
    run_state rs{};
    setup_builtins(&rs);
    // The variable is reached through a pointer that is null in the zeroed run state, so
    // setup_builtins has to come first. The script itself is read from C:, hence the input drive
    // is set to A: by hand.
    rs.in_drive_var->byte_value = 'A';
    compile(handle, &rs);
    // The markers are written only when compile returns. An expected text that closes with "<end>"
    // therefore also asserts that the script compiled and the dump ran to its end.
    emit("<begin>");
    dump(&rs);
    emit("<end>");
  });
  std::system(("rm -rf '" + root + "'").c_str());
  script_result s;
  s.status = r.status;
  // Only what the dump wrote (the screen set-up writes to the stream too).
  size_t begin = r.out.find("<begin>");
  // Seven is the length of "<begin>". Without the marker the whole output is kept, so that a run
  // which stopped early still leaves something to read in the failure text.
  s.out = begin == std::string::npos ? r.out : r.out.substr(begin + 7);
  // The screens are joined, so a message can be looked for without knowing which snapshot caught
  // it.
  for (const screen_shot& shot : r.screens) s.screen += shot.text;
  return s;
}

TEST(DiskBlock, RecordsEntriesLibrariesAndMembersInScriptOrder) {
  script_result r = compile_script(
      "@DefineDisk\n"
      "  @Label = \"Disk 1\"\n"
      "  @File readme.txt. @Size 100 @CRC 4660\n"
      "  @BeginLib \\LIBS\\DATA\n"
      "    @File PROG.EXE @CRC 99 @Decompress\n"
      "    @F *.DOC @Out DOCS\\*.*\n"
      "  @EndLib\n"
      "  @BeginLib A:other.lib\n"
      "  @EndLib\n"
      "  @File SETUP.BAT @S 20 @NoOverwrite\n"
      "  @File SETUP.BAT @S 5 @AskOverwrite\n"
      "@EndDisk\n"
      "@DefineDisk\n"
      "  @Label = \"Disk 2\"\n"
      "  @File C.DAT @Decompress @AppendTo ALL.DAT\n"
      "@EndDisk\n");
  // The total for C: is 100 + 20 + 5 = 125; C.DAT and the library entries have no size and add
  // nothing. One @CRC or @Size number fills both halves of its pair on a loose file. Libraries and
  // members show "verify" even without @CRC, and the member's own @CRC 99 and @Decompress leave no
  // trace. A library name without an extension gets .RED, while other.lib keeps its own.
  EXPECT_EQ(r.out,
            "disk Disk 1\n"
            "  loose README.TXT -> README.TXT verify size=100/100 crc=4660/4660\n"
            "  lib \\LIBS\\DATA.RED -> - verify\n"
            "    member PROG.EXE -> PROG.EXE verify\n"
            "    member *.DOC -> DOCS\\*.DOC verify wild\n"
            "  lib OTHER.LIB -> - verify\n"
            "  loose SETUP.BAT -> SETUP.BAT keep size=20/20\n"
            "  loose SETUP.BAT -> SETUP.BAT ask size=5/5\n"
            "disk Disk 2\n"
            "  loose C.DAT -> ALL.DAT append compressed\n"
            "C: required 125\n"
            "<end>");
}

// The installation directory is C:\APP. A path that leads into it is stored relative, so
// \APP\A.TXT becomes A.TXT; one that leads elsewhere is stored with its drive and marked "abs". A
// * takes the matching part of the input name (README.TXT with *.BAK gives README.BAK), a doubled
// backslash becomes one, and @@ stands for a single @.
TEST(DiskBlock, OutputPathsInsideAndOutsideTheInstallationDirectory) {
  struct row {
    const char* entry;
    const char* want;
  } rows[] = {
      {"FOO.EXE @Out FOO.EXE", "loose FOO.EXE -> FOO.EXE same"},
      {"FOO.EXE @Out \\DOS\\FOO.EXE", "loose FOO.EXE -> C:\\DOS\\FOO.EXE abs"},
      {"FOO.EXE @Out D:\\X", "loose FOO.EXE -> D:\\X abs"},
      {"README.TXT @Out *.BAK", "loose README.TXT -> README.BAK"},
      {"README.TXT @Out sub\\\\*.*", "loose README.TXT -> SUB\\README.TXT"},
      {"A.TXT @Out @SUBDIR\\B.TXT", "loose A.TXT -> B.TXT"},
      {"A.TXT @Out @OUTDRIVE:\\X\\A@@B", "loose A.TXT -> C:\\X\\A@B abs"},
      {"A.TXT @OutAbs C:\\TOOLS\\A.TXT", "loose A.TXT -> C:\\TOOLS\\A.TXT abs"},
      {"A.TXT @Out \\APP\\A.TXT", "loose A.TXT -> A.TXT same"},
  };
  for (const row& c : rows) {
    script_result r = compile_script(std::string("@DefineDisk\n@Label = \"L\"\n@File ") + c.entry +
                                     "\n@EndDisk\n");
    EXPECT_EQ(r.out, std::string("disk L\n  ") + c.want + "\n<end>") << c.entry;
  }
}

// An entry whose alternatives all ask for more than the output drive has is dropped without an
// error. A plain @Out has no minimum and serves as the fallback: with 362496 bytes, @Out SMALL is
// taken where @Out720K SMALL is not. The expected names also fix the cut-offs: 1457664 bytes still
// select the @Out720K name.
TEST(DiskBlock, SizeDependentAlternativesChooseTheLargestThatFits) {
  struct row {
    uint32_t capacity;  // of the output drive
    bool floppy;
    const char* entry;
    const char* want;  // the entry line, or "" when dropped
  } rows[] = {
      {730112, true, "@Out1440K BIG", ""},
      {730112, true, "@Out720K SMALL @Out1440K BIG", "SMALL"},
      {1457664, true, "@Out720K SMALL @Out1440K BIG", "SMALL"},
      {362496, true, "@Out720K SMALL @Out1440K BIG", ""},
      {20u * 1024 * 1024, false, "@Out720K SMALL @Out1440K BIG", "BIG"},
      {362496, true, "@Out SMALL @Out1440K BIG", "SMALL"},
  };
  for (const row& c : rows) {
    machine_setup m;
    std::string project;
    // Floppy rows write to B:, because A: is taken by the input disk.
    if (c.floppy) {
      m.floppy_total = c.capacity;
      project = "@OUTDRIVE = B\n@SUBDIR = \"\\APP\"\n";
    } else {
      m.fixed_total = c.capacity;
      project = "@OUTDRIVE = C\n@SUBDIR = \"\\APP\"\n";
    }
    script_result r = compile_script(
        std::string("@DefineDisk\n@Label = \"L\"\n@File F.DAT @Size 10 ") + c.entry + "\n@EndDisk\n",
        m, project);
    std::string out = r.out;
    if (!*c.want) {
      EXPECT_EQ(out.find("F.DAT"), std::string::npos) << c.capacity << " " << c.entry << "\n" << out;
    } else {
      EXPECT_NE(out.find(std::string("F.DAT -> ") + c.want), std::string::npos)
          << c.capacity << " " << c.entry << "\n" << out;
    }
    // A dropped entry and a run that ended early would both lack F.DAT in the output; this check
    // tells them apart.
    EXPECT_TRUE(r.finished()) << r.screen;
  }
}

TEST(DiskBlock, RemovableOutputDrivesGetLabelledOutputDisks) {
  machine_setup m;
  m.floppy_total = 1457664;
  script_result r = compile_script(
      "@DefineDisk\n@Label = \"L\"\n"
      "@File ONE.DAT @Size 10\n"
      "@File TWO.DAT @Size 20 @Out \"Second\":TWO.DAT\n"
      "@File SKIP.DAT @Size 40 @Group Z @Out \"Third\":SKIP.DAT\n"
      "@File THREE.DAT @Size 30 @Out THREE.DAT\n"
      "@File FOUR.DAT @Size 5 @Out \"SETLOAD Drive B: first disk\":FOUR.DAT\n"
      "@EndDisk\n",
      m, "@OUTDRIVE = B\n@SUBDIR = \"\\APP\"\n");
  // ONE.DAT has no label and goes to the default first disk. The group leaves SKIP.DAT out, and
  // its 40 bytes are not counted, yet its label still becomes current, so THREE.DAT lands on
  // "Third" with 30. FOUR.DAT names the first disk's label, which reuses that record (10 + 5 = 15)
  // and makes it current again. The sizes are kept per output disk, so no "required" line appears
  // for B:.
  EXPECT_EQ(r.out,
            "disk L\n"
            "  loose ONE.DAT -> ONE.DAT [SETLOAD Drive B: first disk] size=10/10\n"
            "  loose TWO.DAT -> TWO.DAT same [Second] size=20/20\n"
            "  loose THREE.DAT -> THREE.DAT same [Third] size=30/30\n"
            "  loose FOUR.DAT -> FOUR.DAT same [SETLOAD Drive B: first disk] size=5/5\n"
            "B: out disk [Third] 30\n"
            "B: out disk [Second] 20\n"
            "B: out disk [SETLOAD Drive B: first disk] 15 current\n"
            "<end>");
}

// The project selects groups b and A, and option 3 is set. One shared letter is enough, in either
// case: XA and a match, XY does not. Conditions on one entry must all hold, so OUT2 fails on
// option 4 although option 3 is set. @SetMacro does not filter.
TEST(DiskBlock, GroupsAndOptionsSelectEntries) {
  script_result r = compile_script(
      "@SETOPTION(3)\n"
      "@DefineDisk\n@Label = \"L\"\n"
      "@File IN1 @Group XA\n"
      "@File OUT1 @Group XY\n"
      "@File IN2 @Option 3 @Group a\n"
      "@File OUT2 @Option 3 @Option 4\n"
      "@File IN3 @SetMacro = \"x\"\n"
      "@EndDisk\n",
      {}, "@OUTDRIVE = C\n@SUBDIR = \"\\APP\"\n@Group = \"bA\"\n");
  EXPECT_EQ(r.out,
            "disk L\n"
            "  loose IN1 -> IN1\n"
            "  loose IN2 -> IN2\n"
            "  loose IN3 -> IN3\n"
            "<end>");
}

// @Requires 0 behaves as if no figure were given: sizes are allowed and summed. With a nonzero
// figure, a @Size is an error, and the figure itself does not show up in the drive's byte total.
TEST(DiskBlock, RequiresReplacesPerFileSizes) {
  script_result zero = compile_script("@DefineDisk\n@Label = \"L\"\n@File A @Size 7\n@EndDisk\n", {},
                                      "@OUTDRIVE = C\n@SUBDIR = \"\\APP\"\n@Requires 0\n");
  EXPECT_EQ(zero.out, "disk L\n  loose A -> A size=7/7\nC: required 7\n<end>");
  script_result sized = compile_script("@DefineDisk\n@Label = \"L\"\n@File A @Size 7\n@EndDisk\n",
                                       {}, "@OUTDRIVE = C\n@SUBDIR = \"\\APP\"\n@Requires 1000\n");
  EXPECT_REPORTED(sized, "@Size commands cannot be used when @Requires is specified");
  script_result unsized = compile_script("@DefineDisk\n@Label = \"L\"\n@File A\n@EndDisk\n", {},
                                         "@OUTDRIVE = C\n@SUBDIR = \"\\APP\"\n@Requires 1000\n");
  EXPECT_EQ(unsized.out, "disk L\n  loose A -> A\n<end>");
}

// Several bodies stop before @EndDisk on purpose: the error under test comes earlier in the text
// and ends the run first. The @Outxxx rows show that a plain @Out ranks below the sized forms and
// must precede them. A @CRC of 0 is refused as if the number were missing.
TEST(DiskBlock, ErrorsEndTheRunWithTheirMessages) {
  struct row {
    const char* body;
    const char* message;
  } rows[] = {
      {"@DefineDisk\n@File A\n@EndDisk\n", "\"@LABEL\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@BeginLib X\n@File A\n@EndDisk\n",
       "\"@ENDLIB\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@EndLib\n@EndDisk\n", "\"@ENDLIB\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@BeginLib X\n@BeginLib Y\n", "\"@BEGINLIB\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@BeginLib\n@EndLib\n",
       "\"a library filename\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@Display\nx\n@EndDisplay\n", "\"@DISPLAY\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File *.DOC\n@EndDisk\n",
       "Ambiguous filenames may only be used for files in a library"},
      {"@DefineDisk\n@Label = \"L\"\n@File\n@EndDisk\n", "\"a file name\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @CRC 0\n@EndDisk\n",
       "\"CRC number\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @Group\n", "\"group letter(s)\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @SetMacro = x\n",
       "\"macro substitution text\" expected but not found"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @Out1440K X @Out720K Y\n@EndDisk\n",
       "\"@Outxxx commands are not in ascending order\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @Out720K X @Out Y\n@EndDisk\n",
       "\"@Outxxx commands are not in ascending order\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @OutAbs C:\\*.X\n@EndDisk\n",
       "\"* used with @OutAbs\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @OutAbs C:@SUBDIR\n@EndDisk\n",
       "\"Subdirectory variable used with @OutAbs\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @Out X:Y:Z\n@EndDisk\n", "\":\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @Out X\\@OUTDRIVE:\n@EndDisk\n",
       "output drive override must be first"},
      {"@DefineDisk\n@Label = \"L\"\n@File A @Size 1 @Vanish\n@EndDisk\n",
       "\"@VANISH\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@Pause\n@EndDisk\n", "\"@PAUSE\" was not expected"},
      {"@DefineDisk\n@Label = \"L\"\n@File A\n", "\"End of file\" was not expected"},
  };
  for (const row& c : rows) {
    // Every row compiles in a child of its own, so an error that ends one run does not keep the
    // next row from being tried.
    script_result r = compile_script(c.body);
    EXPECT_REPORTED(r, c.message);
  }
}

// The 520 characters are well past the length of an ordinary path; the test fixes the message, not
// the exact limit.
TEST(DiskBlock, PathsLongerThanTheWorkStringAreRefused) {
  std::string body = "@DefineDisk\n@Label = \"L\"\n@File A @Out " + std::string(520, 'X') +
                     "\n@EndDisk\n";
  EXPECT_REPORTED(compile_script(body), "String too long: parse_out");
}

}  // namespace
