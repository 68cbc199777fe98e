// Output files are written whole, run by the real binary headless: a file
// takes its name only when it is complete and verified, so a run that ends
// in the middle, or a file skipped after the damage question, leaves the old
// file exactly as it was; decoded members keep their overwrite rule, and an
// appended decoded member is checked on the bytes appended.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "scenarios/install_fixture.h"

using namespace install_fixture;

namespace {

// Every name below dir, relative to it: what the user finds on the disk.
std::set<std::string> names_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).generic_string());
  return out;
}

// Disk 1 holds the first piece of BIG.DAT, disk 2 the rest and OTHER.TXT.
struct split_media {
  bytes big = sample(20000, 21);
  bytes other = sample(700, 22);

  explicit split_media(install_run& r) {
    record whole = packed_member("BIG.DAT", big);
    auto [one, two] = split_member("BIG.DAT", big, whole.stored.size() / 2);
    write_bytes(r.a1 / "DATA1.RED", library({one}));
    write_bytes(r.a2 / "DATA2.RED", library({two, stored_member("OTHER.TXT", other)}));
  }

  static std::string script(const std::string& big_items) {
    return project +
           "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA1\n    @File BIG.DAT " + big_items +
           "\n  @EndLib\n@EndDisk\n"
           "@DefineDisk\n  @Label = \"Disk 2\"\n  @BeginLib DATA2\n    @File BIG.DAT\n"
           "    @File OTHER.TXT\n  @EndLib\n@EndDisk\n";
  }
};

}  // namespace

TEST(outputs_whole, a_run_ended_at_the_next_disk_request_leaves_the_old_file) {
  struct row {
    const char* name;
    const char* items;   // of BIG.DAT's entry
    const char* target;  // below C:\DEMO
    const char* old;     // the target before the run; nullptr: none
  };
  const row rows[] = {
      {"overwritten", "", "BIG.DAT", "the old BIG.DAT\r\n"},
      {"appended", "@AppendTo LOG.DAT", "LOG.DAT", "the log so far\r\n"},
      {"new", "", "BIG.DAT", nullptr},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("cut_") + k.name);
    split_media media(r);
    if (k.old) write_file(r.c / "DEMO" / k.target, k.old);
    std::set<std::string> before = names_below(r.c);
    // MEDIA (the same disk) keeps the Esc away from the decoder's key poll.
    r.run(split_media::script(k.items), "{MEDIA A:1}{ESC}{ENTER}");
    EXPECT_FALSE(r.screen_with("Execution terminated.").empty()) << r.result.err << r.screens;
    EXPECT_NE(r.screen_with("Please place the Master Distribution Disk labeled").find("\"Disk 2\""),
              std::string::npos)
        << r.screens;
    if (k.old) {
      EXPECT_EQ(read_file(r.c / "DEMO" / k.target), k.old);
    }
    // Nothing was added: no partial file, no temporary left behind (the
    // directory the file was to go to may have been made).
    std::set<std::string> after = names_below(r.c);
    after.erase("DEMO");
    before.erase("DEMO");
    EXPECT_EQ(after, before);
  }
}

TEST(outputs_whole, the_finished_split_member_replaces_the_old_file) {
  install_run r("split_whole");
  split_media media(r);
  write_file(r.c / "DEMO" / "BIG.DAT", "the old BIG.DAT\r\n");
  r.run(split_media::script(""), "{MEDIA A:2}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(read_file(r.c / "DEMO" / "BIG.DAT"), std::string(media.big.begin(), media.big.end()));
  EXPECT_EQ(names_below(r.c), (std::set<std::string>{"DEMO", "DEMO/BIG.DAT", "DEMO/OTHER.TXT"}));
}

TEST(outputs_whole, decoded_members_keep_their_overwrite_rule) {
  struct row {
    const char* name;
    const char* rule;
    const char* keys;
    bool replaced;
    const char* shown;  // a line of the screen that asks for the last key
  };
  const row rows[] = {
      {"overwrite", "", "", true, nullptr},
      {"no_overwrite", "@NoOverwrite", "", false, nullptr},
      {"ask_yes", "@AskOverwrite", "{MEDIA A:1}Y", true, "The file \"C:\\DEMO\\PACKED.DAT\" already exists"},
      {"ask_no", "@AskOverwrite", "{MEDIA A:1}N", false, "Overwrite (Y/N)?"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("decoded_rule_") + k.name);
    bytes packed = sample(3000, 23);
    write_bytes(r.a1 / "DATA.RED", library({packed_member("PACKED.DAT", packed)}));
    write_file(r.c / "DEMO" / "PACKED.DAT", "the user's file\r\n");
    // A question after the member shows its progress lines.
    write_file(r.a1 / "LAST.TXT", "last\r\n");
    write_file(r.c / "DEMO" / "LAST.TXT", "older\r\n");
    r.run(project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n    @File PACKED.DAT " +
              k.rule + "\n  @EndLib\n  @File LAST.TXT @AskOverwrite\n@EndDisk\n",
          std::string(k.keys) + "{MEDIA A:1}Y");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_EQ(read_file(r.c / "DEMO" / "PACKED.DAT"),
              k.replaced ? std::string(packed.begin(), packed.end()) : "the user's file\r\n");
    if (k.shown) {
      EXPECT_FALSE(r.screen_with(k.shown).empty()) << r.screens;
    }
    std::string last = r.screen_with("The file \"C:\\DEMO\\LAST.TXT\" already exists");
    EXPECT_EQ(last.find("Skipping: C:\\DEMO\\PACKED.DAT") != std::string::npos, !k.replaced)
        << last;
  }
}

TEST(outputs_whole, a_skipped_split_member_is_skipped_on_every_disk) {
  install_run r("split_skipped");
  split_media media(r);
  write_file(r.c / "DEMO" / "BIG.DAT", "the user's file\r\n");
  r.run(split_media::script("@NoOverwrite"), "{MEDIA A:2}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(read_file(r.c / "DEMO" / "BIG.DAT"), "the user's file\r\n");
  EXPECT_EQ(read_file(r.c / "DEMO" / "OTHER.TXT"), std::string(media.other.begin(), media.other.end()));
}

TEST(outputs_whole, appended_decoded_data_is_checked_on_the_bytes_appended) {
  struct row {
    const char* name;
    const char* old;  // nullptr: no file to append to
  };
  for (const row& k : {row{"to_an_existing_file", "first part\r\n"}, row{"to_no_file", nullptr}}) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("decoded_append_") + k.name);
    bytes more = sample(4000, 24);
    write_bytes(r.a1 / "DATA.RED", library({packed_member("MORE.DAT", more)}));
    if (k.old) write_file(r.c / "DEMO" / "LOG.DAT", k.old);
    r.run(project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n"
                    "    @File MORE.DAT @AppendTo LOG.DAT\n  @EndLib\n@EndDisk\n",
          "");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_EQ(r.screens.find("File damage has been detected"), std::string::npos) << r.screens;
    EXPECT_EQ(read_file(r.c / "DEMO" / "LOG.DAT"),
              std::string(k.old ? k.old : "") + std::string(more.begin(), more.end()));
  }
}
