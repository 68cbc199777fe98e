// Scanning a library for a script's member list: entries filled from their
// headers in any order, wildcard expansion in library order with the output
// name rules, compressed loose files, and the not-found and empty reports.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "engine/library.h"
#include "memory_io.h"
#include "script/script_child.h"
#include "tool_support.h"

namespace {

// An entry record with the fields the scan uses, as the installation
// description has them.
struct entry {
  // The scan looks a member up by name. out_name may be null, in which case the scan supplies one
  // from the member's header.
  char* name;
  uint32_t date_time, orig_size, stored_size, data_offset;
  uint16_t crc_orig, crc_stored;
  char* out_name;
  uint8_t technique, flags, flags2;
  uint16_t fragment;
  entry* next;
};

// Entries and their strings live for the whole test program.
char* keep(const char* text) {
  // A deque does not move its elements when it grows at the end. In a vector, short strings kept
  // inside the string object would move and leave earlier pointers dangling.
  static std::deque<std::string> texts;
  texts.emplace_back(text);
  return texts.back().data();
}

entry* make(const char* name, uint8_t flags, uint8_t flags2 = 0, const char* out = nullptr) {
  // Entries point at each other through next, so they too need fixed addresses. emplace_back()
  // with no arguments zeroes the record, so a data_offset of 0 later means the scan has not filled
  // it.
  static std::deque<entry> entries;
  entry* e = &entries.emplace_back();
  e->name = keep(name);
  e->flags = flags;
  e->flags2 = flags2;
  e->out_name = out ? keep(out) : nullptr;
  return e;
}

entry* chain(std::initializer_list<entry*> list) {
  entry* head = nullptr;
  // link addresses the pointer to be filled next: first head, then the next field of the entry
  // just added. The first entry needs no special case, and an empty list returns null. The last
  // entry keeps its own next, which is null when fresh from make().
  entry** link = &head;
  for (entry* e : list) {
    *link = e;
    link = &e->next;
  }
  return head;
}

// Each member is a 41-byte header followed by its stored bytes. Data therefore starts at 41 for
// ONE.TXT, 92 for TWO.DAT, 153 for THREE.DAT and 199 for FOUR.
std::vector<uint8_t> sample_library() {
  std::vector<uint8_t> lib;
  tool::append_member(&lib, "ONE.TXT", TECH_STORED, std::vector<uint8_t>(10, 1), 10, 0x1111);
  // This member is marked as fragment 1 and not the last, so the tests can tell copied header
  // fields from defaults.
  tool::append_member(&lib, "TWO.DAT", TECH_LH5, std::vector<uint8_t>(20, 2), 99, 0x2222, 1, false);
  tool::append_member(&lib, "THREE.DAT", TECH_STORED_9, std::vector<uint8_t>(5, 3), 5, 0x3333);
  tool::append_member(&lib, "FOUR.", TECH_STORED, std::vector<uint8_t>(1, 4), 1, 0x4444);
  return lib;
}

constexpr uint8_t MEMBER = scan_bits::KIND_MEMBER;

TEST(ScanLibrary, FillsListedMembersInAnyOrder) {
  memio::scope io;
  entry* two = make("TWO.DAT", MEMBER);
  entry* one = make("ONE.TXT", MEMBER, 0, "DOCS\\ONE.TXT");
  entry* one_again = make("ONE.TXT", MEMBER);
  entry* four = make("FOUR", MEMBER);  // stored with a final dot
  // The list order differs from the library order and names ONE.TXT twice. One pass over the
  // headers must fill both copies and leave the list as it was, with two still at its head.
  entry* head = chain({two, one, one_again, four});
  entry* got = scan_members(head, memio::add(sample_library()), "DISK.LIB", 'A');
  EXPECT_EQ(got, two);
  EXPECT_EQ(two->data_offset, 41u + 10 + 41);
  EXPECT_EQ(two->stored_size, 20u);
  EXPECT_EQ(two->orig_size, 99u);
  EXPECT_EQ(two->crc_orig, 0x2222);
  EXPECT_EQ(two->fragment, 1);
  EXPECT_EQ(two->technique, TECH_LH5);
  EXPECT_TRUE(two->flags & scan_bits::COMPRESSED);
  EXPECT_FALSE(two->flags2 & scan_bits::LAST_FRAGMENT);
  EXPECT_STREQ(two->out_name, "TWO.DAT");  // given the header name
  for (entry* e : {one, one_again}) {
    EXPECT_EQ(e->data_offset, 41u);
    EXPECT_EQ(e->crc_orig, 0x1111);
    EXPECT_TRUE(e->flags2 & scan_bits::LAST_FRAGMENT);
    EXPECT_FALSE(e->flags & scan_bits::COMPRESSED);
  }
  EXPECT_STREQ(one->out_name, "DOCS\\ONE.TXT");
  // The list says FOUR and the header says "FOUR."; a non-zero offset shows that the two were
  // matched.
  EXPECT_GT(four->data_offset, 0u);
}

TEST(ScanLibrary, WildcardsExpandInLibraryOrder) {
  memio::scope io;
  entry* first = make("ONE.TXT", MEMBER);
  entry* pattern = make("*.DAT", MEMBER, scan_bits::WILDCARD, "DATA\\*.DAT");
  entry* abs = make("T*.*", MEMBER | scan_bits::OUTABS, scan_bits::WILDCARD, "D:\\OUT\\X");
  entry* plain = make("F*", MEMBER, scan_bits::WILDCARD, "ANY");
  // A pattern that matches nothing drops out of the list without a report, unlike a plain name
  // that is missing.
  entry* none = make("*.ZIP", MEMBER, scan_bits::WILDCARD);
  entry* head = chain({first, pattern, abs, plain, none});
  entry* got = scan_members(head, memio::add(sample_library()), "DISK.LIB", 'A');
  std::vector<std::string> names, outs;
  for (entry* e = got; e; e = e->next) {
    names.push_back(e->name);
    outs.push_back(e->out_name ? e->out_name : "");
    EXPECT_FALSE(e->flags2 & scan_bits::WILDCARD);
    EXPECT_EQ(e->flags & scan_bits::KIND_MASK, scan_bits::KIND_MEMBER);
    EXPECT_GT(e->data_offset, 0u);
  }
  // TWO.DAT and THREE.DAT appear twice because both patterns match them; each pattern expands on
  // its own, at its own place in the list.
  EXPECT_EQ(names, (std::vector<std::string>{"ONE.TXT", "TWO.DAT", "THREE.DAT", "TWO.DAT",
                                             "THREE.DAT", "FOUR"}));
  EXPECT_EQ(outs, (std::vector<std::string>{"ONE.TXT", "DATA\\TWO.DAT", "DATA\\THREE.DAT",
                                            "D:\\OUT\\TWO.DAT", "D:\\OUT\\THREE.DAT", "FOUR"}));
  // The check starts at the second entry because the first was listed by its plain name; the rest
  // came from patterns.
  for (entry* e = got->next; e; e = e->next) EXPECT_TRUE(e->flags & scan_bits::VERIFY);
}

TEST(ScanLibrary, CompressedLooseFileTakesItsOneHeader) {
  memio::scope io;
  std::vector<uint8_t> file;
  tool::append_member(&file, "OTHER.NAM", TECH_LH5, std::vector<uint8_t>(7, 9), 50, 0x5555);
  // No member kind is set, and the name differs from the OTHER.NAM in the header. The entry must
  // take the first header whatever its name, and keep its own output name.
  entry* loose = make("SETUP.EX$", scan_bits::COMPRESSED, 0, "SETUP.EXE");
  entry* got = scan_members(loose, memio::add(file), "SETUP.EX$", 'A');
  EXPECT_EQ(got, loose);
  EXPECT_EQ(loose->data_offset, 41u);
  EXPECT_EQ(loose->orig_size, 50u);
  EXPECT_EQ(loose->crc_orig, 0x5555);
  EXPECT_STREQ(loose->out_name, "SETUP.EXE");
}

TEST(ScanLibrary, MissingMembersAndEmptyLibrariesEndTheRun) {
  struct bad {
    const char* what;
    std::vector<uint8_t> lib;
    const char* wanted;
    const char* report;
  };
  std::vector<uint8_t> damaged = sample_library();
  // The first member's data ends at 41 + 10 = 51, so index 54 is byte 3 of the second header.
  // ONE.TXT lies before the damage and is still found, but THREE.DAT cannot be reached although
  // its bytes are intact.
  damaged[41 + 10 + 3] = 40;  // the second header's length byte
  const bad cases[] = {
      {"not in the library", sample_library(), "FIVE.TXT",
       "File expected but not found in library\nFile: FIVE.TXT\nLibrary : A:\\DISK.LIB"},
      {"behind a damaged header", damaged, "THREE.DAT",
       "File expected but not found in library\nFile: THREE.DAT"},
      {"empty library", {}, "ONE.TXT", "Library file has a length of 0\nLibrary name: DISK.LIB"},
  };
  for (const bad& c : cases) {
    script_result r = run_script("", [&](run_state*, int) {
      memio::scope io;
      // ONE.TXT is present in both non-empty libraries, so there the report has to name the second
      // entry, which shows that one found member does not hide a missing one.
      entry* head = chain({make("ONE.TXT", MEMBER), make(c.wanted, MEMBER)});
      scan_members(head, memio::add(c.lib), "DISK.LIB", 'A');
    });
    EXPECT_REPORTED(r, c.report);
  }
}

}  // namespace
