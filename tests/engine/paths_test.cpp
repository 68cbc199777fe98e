// Path and wildcard helpers: splitting, making absolute, deriving names
// through patterns, and the wildcard search over a mapped drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "engine/paths.h"
#include "engine_fixture.h"
#include "platform/dos.h"
#include "ui/child_run.h"
#include "ui/screen.h"

namespace {

// The expected drive has no colon and the extension no dot. A directory that is present starts and
// ends with a separator.
struct split_case {
  const char* path;
  const char* drive;
  const char* dir;
  const char* name;
  const char* ext;
};

TEST(split_path, splits_into_drive_directory_name_extension) {
  // A relative directory gains a leading backslash, so SUB\FILE and \SUB\FILE cannot be told apart
  // by the result. Forward slashes separate parts too, but those already in the path are kept as
  // they are: A/B/ becomes \A/B/.
  const split_case cases[] = {
      {"D:FILE.TXT", "D", "", "FILE", "TXT"},
      {"SUB\\FILE", "", "\\SUB\\", "FILE", ""},
      {"C:\\APP\\README.TXT", "C", "\\APP\\", "README", "TXT"},
      {"C:\\APP\\", "C", "\\APP\\", "", ""},
      {"A/B/C.D", "", "\\A/B/", "C", "D"},
      {"FILE.", "", "", "FILE", ""},
      {"\\LIBS\\DATA", "", "\\LIBS\\", "DATA", ""},
  };
  for (const split_case& c : cases) {
    char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_DIR_SIZE], name[SPLIT_NAME_SIZE], ext[SPLIT_EXT_SIZE];
    split_path(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

TEST(split_path, long_parts_are_cut_to_their_buffers) {
  std::string path = "C:\\" + std::string(400, 'D') + "\\" + std::string(300, 'N') + ".E";
  char dir[SPLIT_DIR_SIZE], name[SPLIT_NAME_SIZE];
  // Null is accepted for the parts that are not wanted.
  split_path(path.c_str(), nullptr, dir, name, nullptr);
  // One place of each buffer is kept for the terminating zero.
  EXPECT_EQ(strlen(dir), SPLIT_DIR_SIZE - 1);
  EXPECT_EQ(strlen(name), SPLIT_NAME_SIZE - 1);
}

TEST(join_path, one_backslash_where_two_parts_meet) {
  const struct {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {nullptr, "\\LIBS\\DATA.RED", "A:\\LIBS\\DATA.RED"},
      {nullptr, "README.TXT", "A:\\README.TXT"},
      {"\\APP\\", "README.TXT", "A:\\APP\\README.TXT"},
      {"\\APP\\", "\\DOCS\\A.TXT", "A:\\APP\\DOCS\\A.TXT"},
      {"APP", "SUB/A.TXT", "A:\\APP\\SUB\\A.TXT"},
      {"\\", "", "A:\\"},
      {"", "", "A:\\"},
  };
  for (const auto& c : cases) {
    char out[150];
    // A null directory and an empty one both mean the root. Forward slashes in the name come out
    // as backslashes.
    join_path(out, sizeof out, 'A', c.dir, c.name);
    EXPECT_STREQ(out, c.expected) << (c.dir ? c.dir : "(none)") << " + " << c.name;
  }
}

struct rel_case {
  const char* path;
  const char* base;
  const char* expected;
};

TEST(make_rel_abs, resolves_against_the_base) {
  // A path that is only "." or ".." resolves to a directory and ends in a backslash. Anything with
  // a drive or device prefix, such as NET:X, is left alone, and the base may end in a backslash or
  // not.
  const rel_case cases[] = {
      {"..\\X", "D:\\A\\B", "D:\\A\\X"},
      {"\\X", "D:\\A\\B", "D:\\X"},
      {".\\X", "D:\\A", "D:\\A\\X"},
      {"X/Y", "D:\\A\\", "D:\\A\\X\\Y"},
      {"..\\..\\..\\X", "D:\\A", "D:\\X"},  // never above the root
      {"..", "D:\\A\\B", "D:\\A\\"},
      {".", "D:\\A", "D:\\A\\"},
      {"C:\\ABS", "D:\\A", "C:\\ABS"},
      {"NET:X", "D:\\A", "NET:X"},
  };
  for (const rel_case& c : cases) {
    char path[150];
    // The buffer is both input and output, so it needs room for the absolute path and not only for
    // the relative one.
    strcpy(path, c.path);
    make_rel_abs(path, sizeof path, c.base);
    EXPECT_STREQ(path, c.expected) << c.path << " against " << c.base;
  }
}

struct wild_case {
  const char* pattern;
  const char* name;
  const char* expected;
};

TEST(expand_wild, derives_names_through_patterns) {
  // A question mark takes the character at the same position: A?C with XYZ gives AYC, and
  // positions past the end of the name add nothing. The directory comes from the pattern, never
  // from the name. A pattern without an extension drops the one in the name, and "*.*" adds no dot
  // to a name that has none.
  const wild_case cases[] = {
      {"*.*", "README.TXT", "README.TXT"},
      {"NEW.*", "OLD.TXT", "NEW.TXT"},
      {"*.BAK", "README.TXT", "README.BAK"},
      {"\\BAK\\*.OLD", "C:\\SRC\\ONE.TXT", "\\BAK\\ONE.OLD"},
      {"A?C.TXT", "XYZ.DOC", "AYC.TXT"},
      {"N.*", "OLD.TXT", "N.TXT"},
      {"*", "README.TXT", "README"},
      {"*.*", "NOEXT", "NOEXT"},
      {"FIXED.NAM", "ANY.EXT", "FIXED.NAM"},
      {"????????.???", "AB.C", "AB.C"},
  };
  for (const wild_case& c : cases) {
    char name[150];
    strcpy(name, c.name);
    expand_wild(c.pattern, name, sizeof name);
    EXPECT_STREQ(name, c.expected) << c.pattern << " with " << c.name;
  }
}

TEST(path_helpers, trim_dir_and_wildcards) {
  // The single backslash of the root stays, since removing it would leave an empty path.
  EXPECT_STREQ(trim_dir("\\"), "\\");
  EXPECT_STREQ(trim_dir("\\APP\\"), "\\APP");
  EXPECT_EQ(trim_dir(nullptr), nullptr);
  EXPECT_TRUE(has_wildcard("A*.TXT"));
  EXPECT_TRUE(has_wildcard("A?.TXT"));
  EXPECT_FALSE(has_wildcard("A.TXT"));
  char out[4];
  // Four bytes hold three characters and the terminating zero. The result is the number copied,
  // not the length of the source.
  EXPECT_EQ(copy_limited(out, "ABCDEF", sizeof out), 3u);
  EXPECT_STREQ(out, "ABC");
}

class wildcard_search_test : public engine_test {};

// Gathers the matches in a set, so the order in which the directory yields them does not matter.
std::set<std::string> all_matches(const char* pattern) {
  std::set<std::string> out;
  char buf[256];
  strcpy(buf, pattern);
  // Starts zero-filled and must be the same object for the whole loop, because it carries the
  // search from call to call while buf is overwritten with each match.
  dos_find search{};
  while (wildcard_search(buf, &search) == 0) out.insert(buf);
  return out;
}

TEST_F(wildcard_search_test, yields_each_match_with_the_pattern_directory) {
  write_file(tmp / "c" / "SUB" / "A.TXT", "a");
  write_file(tmp / "c" / "SUB" / "B.TXT", "b");
  write_file(tmp / "c" / "SUB" / "C.DOC", "c");
  fs::create_directories(tmp / "c" / "SUB" / "D.TXT");  // directories are not files
  EXPECT_EQ(all_matches("C:\\SUB\\*.TXT"), (std::set<std::string>{"C:\\SUB\\A.TXT", "C:\\SUB\\B.TXT"}));
  // Patterns without a directory search the current one, and each match keeps the prefix exactly
  // as it was written: "C:*.DOC" yields "C:C.DOC", with no directory added.
  dos_chdir("\\SUB");
  EXPECT_EQ(all_matches("*.TXT"), (std::set<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(all_matches("C:*.DOC"), (std::set<std::string>{"C:C.DOC"}));
  EXPECT_TRUE(all_matches("C:\\SUB\\*.XYZ").empty());
}

TEST_F(wildcard_search_test, existence_size_and_directory_tests) {
  write_file(tmp / "c" / "F.TXT", "12345");
  fs::create_directories(tmp / "c" / "DIR");
  EXPECT_TRUE(file_exists("C:\\F.TXT"));
  // A directory counts as existing too; is_directory is what tells it from a file.
  EXPECT_TRUE(file_exists("C:\\DIR"));
  EXPECT_FALSE(file_exists("C:\\NONE.TXT"));
  EXPECT_EQ(file_size("C:\\F.TXT"), 5);
  // A missing file gives -1, so it cannot be mistaken for an empty one.
  EXPECT_EQ(file_size("C:\\NONE.TXT"), -1);
  EXPECT_NE(is_directory("C:\\DIR"), 0);
  EXPECT_EQ(is_directory("C:\\F.TXT"), 0);
}

TEST_F(wildcard_search_test, illegal_dot_form_ends_the_run) {
  // The error does not return to its caller, so it is provoked in a child process and read from
  // the screen captured there.
  child_result r = run_child({K_ESC}, [] {
    screen_init(nullptr);
    char path[150] = "...\\X";
    make_rel_abs(path, sizeof path, "C:\\A");
  });
  ASSERT_FALSE(r.screens.empty());
  EXPECT_NE(r.screens[0].text.find("make_rel_abs: Illegal path specified (> 2 periods!)"),
            std::string::npos)
      << r.screens[0].text;
}

// A path that does not fit its buffer is never cut: the run ends with the
// whole path on the screen.
TEST(path_helpers, a_path_too_long_for_its_buffer_ends_the_run_naming_it) {
  // dir has 20 characters and name 26, so with the backslash between them the joined path has 47
  // and needs 48 bytes.
  const std::string dir = "D:\\" + std::string(8, 'L') + "\\" + std::string(8, 'M');
  const std::string name = std::string(8, 'A') + "\\" + std::string(8, 'B') + "\\TAIL.TXT";
  // Three functions that build the same path, wrapped in one signature so that a single loop can
  // try each at both sizes.
  const std::function<void(char*, size_t)> makers[] = {
      [&](char* out, size_t size) {
        strcpy(out, name.c_str());
        make_rel_abs(out, size, dir.c_str());
      },
      [&](char* out, size_t size) {
        strcpy(out, "A.TXT");
        // The pattern has no wildcards, so its full text takes the place of A.TXT.
        expand_wild((dir + "\\" + name).c_str(), out, size);
      },
      [&](char* out, size_t size) { join_path(out, size, 'D', dir.c_str() + 2, name.c_str()); },
  };
  for (const auto& make : makers) {
    // Room for all but the last character: the fitting case, then the cut.
    for (size_t size : {dir.size() + 1 + name.size() + 1, dir.size() + 1 + name.size()}) {
      // Of the two sizes, 48 holds the path with its terminating zero, while 47 is one byte short
      // and must be refused.
      bool fits = size > dir.size() + 1 + name.size();
      child_result r = run_child({K_ESC}, [&] {
        screen_init(nullptr);
        // Larger than both sizes, so the limit passed to the function is what decides and not the
        // array itself.
        char out[200];
        make(out, size);
        child_printf("%s", out);
      });
      if (fits) {
        EXPECT_EQ(r.out, dir + "\\" + name) << r.err;
      } else {
        ASSERT_FALSE(r.screens.empty()) << r.out;
        EXPECT_NE(r.screens[0].text.find("Path too long"), std::string::npos) << r.screens[0].text;
        // The message must show the path in full, including the part that did not fit.
        EXPECT_NE(r.screens[0].text.find(dir + "\\" + name), std::string::npos) << r.screens[0].text;
        // Nothing was printed, which shows that the run ended inside the function and never
        // reached child_printf.
        EXPECT_TRUE(r.out.empty()) << r.out;
      }
    }
  }
}

}  // namespace
