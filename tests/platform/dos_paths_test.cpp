// Path resolution: confinement to the drive root, case folding, 8.3 names.
#include <algorithm>
#include <vector>

#include "platform_fixture.h"

namespace {

// Fixture whose drive root lies two levels below the temporary directory, with real files placed
// outside it and links pointing both ways. An escape from the root would therefore find something
// and show up in the results.
class paths : public machine_test {
 protected:
  fs::path root, outside;
  void SetUp() override {
    machine_test::SetUp();
    root = dir("disk/c");
    outside = dir("outside");
    write_file(outside / "SECRET.TXT", "secret");
    // This copy sits directly above the root, where a single ".." too many would land.
    write_file(tmp / "disk" / "SECRET.TXT", "secret");
    write_file(root / "X", "inside x");
    write_file(root / "INSIDE.TXT", "inside");
    dir("disk/c/A");
    // One link for each case: a directory outside, a file outside, a file inside, and a target
    // outside that does not exist yet. Creating a file through the last one would make MADE.TXT
    // appear outside.
    fs::create_directory_symlink(outside, root / "LINK");
    fs::create_symlink(outside / "SECRET.TXT", root / "LF.TXT");
    fs::create_symlink(root / "INSIDE.TXT", root / "IN.TXT");
    fs::create_symlink(outside / "MADE.TXT", root / "DANGLE.TXT");
    map('C', root);
    drive_set_current(2);
  }
};

// Surplus ".." steps are dropped at the root and the rest is looked up there.
// "C:\..\..\OUTSIDE\SECRET.TXT" becomes "C:\OUTSIDE\SECRET.TXT" and fails on the missing
// directory, while "C:\..\SECRET.TXT" becomes "C:\SECRET.TXT" and fails on the missing file.
TEST_F(paths, never_reaches_outside_the_root) {
  struct row {
    const char* path;
    uint16_t error;        // of the open
    const char* contents;  // when it opens
  } rows[] = {
      {"C:\\..\\..\\etc\\passwd", DOS_E_PATH_NOT_FOUND, nullptr},
      {"C:\\..\\..\\OUTSIDE\\SECRET.TXT", DOS_E_PATH_NOT_FOUND, nullptr},
      {"C:\\..\\SECRET.TXT", DOS_E_FILE_NOT_FOUND, nullptr},
      {"..\\..\\..\\SECRET.TXT", DOS_E_FILE_NOT_FOUND, nullptr},
      {"C:\\A\\..\\..\\X", DOS_OK, "inside x"},  // '..' at the root stays there
      {"C:/A/../../X", DOS_OK, "inside x"},
      {"C:\\LINK\\SECRET.TXT", DOS_E_PATH_NOT_FOUND, nullptr},  // link to a directory outside
      {"C:\\LF.TXT", DOS_E_FILE_NOT_FOUND, nullptr},             // link to a file outside
      {"C:\\IN.TXT", DOS_OK, "inside"},                           // link kept inside the root
  };
  for (const auto& r : rows) {
    std::string text;
    EXPECT_EQ(read_dos(r.path, &text), r.error) << r.path;
    if (r.contents) {
      EXPECT_EQ(text, r.contents) << r.path;
    }
  }
}

TEST_F(paths, writes_never_land_outside_the_root) {
  uint16_t h;
  EXPECT_NE(dos_create("C:\\LINK\\NEW.TXT", 0, &h), DOS_OK);
  EXPECT_NE(dos_create("C:\\DANGLE.TXT", 0, &h), DOS_OK);  // a dangling link to outside
  EXPECT_NE(dos_mkdir("C:\\LINK\\SUB"), DOS_OK);
  // Deleting through the link must be refused, and the check on SECRET.TXT below makes sure that
  // its target survived.
  EXPECT_NE(dos_delete("C:\\LF.TXT"), DOS_OK);
  EXPECT_EQ(dos_create("C:\\..\\..\\ESCAPE.TXT", 0, &h), DOS_OK);  // lands at the root
  dos_close(h);
  drives_flush();
  EXPECT_TRUE(fs::exists(root / "ESCAPE.TXT"));
  EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(outside / "MADE.TXT"));
  EXPECT_FALSE(fs::exists(outside / "SUB"));
  EXPECT_TRUE(fs::exists(outside / "SECRET.TXT"));
  // Two levels above the root is the temporary directory itself, where the path would lead on the
  // host.
  EXPECT_FALSE(fs::exists(tmp / "ESCAPE.TXT"));
}

TEST_F(paths, links_leaving_the_root_are_not_listed) {
  std::vector<std::string> names;
  dos_find f;
  for (uint16_t e = dos_find_first("C:\\*.*", DOS_A_DIR, &f); e == DOS_OK; e = dos_find_next(&f))
    names.push_back(f.name);
  // LINK, LF.TXT and DANGLE.TXT are left out because they point outside, while IN.TXT stays. The
  // root also lists no "." or ".." entries, unlike a subdirectory.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "IN.TXT", "INSIDE.TXT", "X"}));
}

TEST_F(paths, lookups_fold_case_and_names_follow_8_3_rules) {
  write_file(root / "readme.txt", "lower");
  write_file(root / "sub" / "MixEd.Dat", "mixed");
  // The next three names cannot be written as 8.3: a base longer than eight characters, two dots,
  // and a space. Such host files stay invisible and get no shortened alias.
  write_file(root / "longfilename.txt", "long");
  write_file(root / "a.b.c", "dots");
  write_file(root / "sp ace", "space");
  struct row {
    // The path is cut to 8.3 before the lookup, but host names are not. README.TXTX finds
    // readme.txt, whereas LONGFILENAME.TXT becomes LONGFILE.TXT and matches nothing.
    const char* path;
    uint16_t error;
    const char* contents;
  } rows[] = {
      {"C:\\README.TXT", DOS_OK, "lower"},
      {"c:\\ReadMe.Txt", DOS_OK, "lower"},
      {"C:\\SUB\\mixed.dat", DOS_OK, "mixed"},
      {"c:/Sub/../sub/MIXED.DAT", DOS_OK, "mixed"},
      {"C:\\README.TXTX", DOS_OK, "lower"},        // extension cut to 3
      {"C:\\README.T", DOS_E_FILE_NOT_FOUND, nullptr},
      {"C:\\LONGFILENAME.TXT", DOS_E_FILE_NOT_FOUND, nullptr},  // invisible: not 8.3
      {"C:\\LONGFILE.TXT", DOS_E_FILE_NOT_FOUND, nullptr},
      {"C:\\A.B.C", DOS_E_FILE_NOT_FOUND, nullptr},
      {"C:\\SP ACE", DOS_E_FILE_NOT_FOUND, nullptr},
      {"C:\\NOPE\\README.TXT", DOS_E_PATH_NOT_FOUND, nullptr},
      {"C:\\README.TXT\\X", DOS_E_PATH_NOT_FOUND, nullptr},
      {"C:\\SUB\\\\MIXED.DAT", DOS_E_PATH_NOT_FOUND, nullptr},
      {"Q:\\README.TXT", DOS_E_PATH_NOT_FOUND, nullptr},  // no such drive
  };
  for (const auto& r : rows) {
    std::string text;
    EXPECT_EQ(read_dos(r.path, &text), r.error) << r.path;
    if (r.contents) {
      EXPECT_EQ(text, r.contents) << r.path;
    }
  }
}

TEST_F(paths, created_names_are_upper_case_and_truncated) {
  struct row {
    const char* dos;
    // Relative to the drive root. LongFileName.Text keeps eight characters of the base and three
    // of the extension, giving LONGFILE.TEX.
    const char* host;
  } rows[] = {
      {"c:\\newfile.txt", "NEWFILE.TXT"},
      {"C:\\LongFileName.Text", "LONGFILE.TEX"},
      {"C:\\a\\x.y", "A/X.Y"},
      {"noext", "NOEXT"},
  };
  for (const auto& r : rows) {
    uint16_t h;
    ASSERT_EQ(dos_create(r.dos, 0, &h), DOS_OK) << r.dos;
    EXPECT_EQ(dos_close(h), DOS_OK);
    drives_flush();
    EXPECT_TRUE(fs::exists(root / r.host)) << r.dos;
  }
  EXPECT_EQ(dos_mkdir("C:\\newdir"), DOS_OK);
  EXPECT_TRUE(fs::is_directory(root / "NEWDIR"));
  // a file already there in lower case is replaced, not doubled
  write_file(root / "old.txt", "old");
  uint16_t h;
  ASSERT_EQ(dos_create("C:\\OLD.TXT", 0, &h), DOS_OK);
  dos_close(h);
  drives_flush();
  // The create found the file despite the different case, emptied it and kept the host's spelling
  // of the name.
  EXPECT_EQ(fs::file_size(root / "old.txt"), 0u);
  EXPECT_FALSE(fs::exists(root / "OLD.TXT"));
}

TEST_F(paths, current_directory_per_drive) {
  char buf[64];
  EXPECT_EQ(dos_getcwd(0, buf), DOS_OK);
  // The current directory comes back without drive letter or leading backslash, so the root is an
  // empty string.
  EXPECT_STREQ(buf, "");
  dir("disk/c/A/B");
  write_file(root / "A" / "B" / "F.TXT", "f");
  EXPECT_EQ(dos_chdir("\\a\\b"), DOS_OK);
  EXPECT_EQ(dos_getcwd(3, buf), DOS_OK);
  EXPECT_STREQ(buf, "A\\B");
  std::string text;
  EXPECT_EQ(read_dos("F.TXT", &text), DOS_OK);
  // A drive letter without a backslash is relative to that drive's current directory, here A\B.
  EXPECT_EQ(read_dos("C:F.TXT", &text), DOS_OK);
  EXPECT_EQ(read_dos("..\\B\\F.TXT", &text), DOS_OK);
  EXPECT_EQ(dos_rmdir("C:\\A\\B"), DOS_E_CURRENT_DIR);
  // The parent of the current directory is protected as well. A is also not empty, but this error
  // takes precedence.
  EXPECT_EQ(dos_rmdir("C:\\A"), DOS_E_CURRENT_DIR);
  EXPECT_EQ(dos_chdir("C:\\NOPE"), DOS_E_PATH_NOT_FOUND);
  EXPECT_EQ(dos_chdir("C:\\X"), DOS_E_PATH_NOT_FOUND);  // a file
  // The two failed changes above must have left A\B in place, otherwise going up one level would
  // not end in A.
  EXPECT_EQ(dos_chdir(".."), DOS_OK);
  EXPECT_EQ(dos_getcwd(0, buf), DOS_OK);
  EXPECT_STREQ(buf, "A");
  EXPECT_EQ(dos_getcwd(17, buf), DOS_E_INVALID_DRIVE);
}

TEST_F(paths, selecting_an_absent_drive_keeps_the_current_one) {
  map('A', dir("floppy"), DRIVE_FLOPPY);
  EXPECT_EQ(dos_get_drive(), 2);
  // 16 is drive Q, which is not mapped. The call still returns the drive count, and with C as the
  // highest drive that count is 5, not 3.
  EXPECT_EQ(dos_set_drive(16), 5);  // LASTDRIVE=E
  EXPECT_EQ(dos_get_drive(), 2);
  dos_set_drive(0);
  EXPECT_EQ(dos_get_drive(), 0);
  // A number far beyond Z is ignored in the same way, so A stays selected.
  dos_set_drive(200);
  EXPECT_EQ(dos_get_drive(), 0);
}

}  // namespace
