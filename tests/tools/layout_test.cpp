// setload-lib layout proven by installing what it writes: a product of 30
// files in three folders, some with names DOS cannot hold, laid out on 360K
// disks and installed headless by the real installer, every file compared
// with its original at the DOS path it was given. The same input gives the
// same bytes; an author's script keeps its own lines around the generated
// disk blocks; failures name the path and the cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"
#include "tools/scratch.h"

namespace fs = std::filesystem;

namespace {

// Writes product folders, runs the layout command of setload-lib on them as a separate process,
// and checks the exit status, the messages and the disk folders left behind. make_product is the
// shared input of two tests: it writes the files and at the same time records their bytes and DOS
// paths, which the install test later compares with the installed tree. layout_args holds the
// command line of those two tests, and disks_in finds the resulting folders in order. File
// contents come from literals or from generators with fixed seeds, so a failing run can be
// repeated. Each test works in its own scratch folder and relies on no other test having run.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Repeats six words, so the result is highly compressible, unlike random_bytes, which leaves a
// compressor nothing to shorten. Words are added until there are at least n bytes and the surplus
// is cut, so the last word may be partial; n = 0 gives an empty string. The modulus must equal the
// number of entries in words.
std::string text_like(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"star ", "catalogue ", "magnitude ", "Orion\r\n", "installation ", "disk "};
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

run_result lib_tool(const std::vector<std::string>& args) { return run_program(SETLOAD_LIB_BIN, args, 120); }

// Both maps use the same key, the path below dir with forward slashes, and add fills them
// together, so a key found in files is also in dos.
struct product {
  fs::path dir;
  // Path below the folder -> contents; and the DOS path each is installed at.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> dos;
};

// 30 files in the root and three folders, about 1 MB, half of it random.
product make_product(const fs::path& root) {
  product p;
  p.dir = root / "prod";
  // An empty dos means the name already fits DOS and can be derived: upper case, with slashes
  // turned, so DATA/PART0.DAT becomes DATA\PART0.DAT. A name that needs shortening must come with
  // its expected DOS path, because the derivation does not shorten anything.
  auto add = [&](const std::string& rel, std::string data, const std::string& dos = "") {
    p.files[rel] = data;
    std::string d = dos;
    if (d.empty())
      for (char c : rel) d += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    p.dos[rel] = d;
    fs::create_directories((p.dir / rel).parent_path());
    write_file(p.dir / rel, data);
  };
  add("README.TXT", text_like(3000, 1));
  add("INSTALL.TXT", text_like(1200, 2));
  // Sizes run from 9000 to 33000 bytes with seeds 10 to 16, so no two programs have the same
  // contents and a mix-up between them shows in the comparison.
  for (int i = 0; i < 7; ++i) add("BIN/TOOL" + std::to_string(i) + ".EXE", random_bytes(9000 + 4000 * i, 10 + i));
  // The base is cut to six characters plus ~1 and the extension to three: setup.config gives
  // SETUP~1.CON.
  add("BIN/setup.config", text_like(700, 3), "BIN\\SETUP~1.CON");
  for (int i = 0; i < 9; ++i) add("DATA/PART" + std::to_string(i) + ".DAT", text_like(5000 + 9000 * i, 20 + i));
  // 700000 random bytes exceed the 362496 that one 360K disk holds, and compression cannot shrink
  // them, so this file has to be split across disks. The space is dropped before the base is cut,
  // giving BIGCAT~1.
  add("DATA/big catalogue.dat", random_bytes(700000, 4), "DATA\\BIGCAT~1.DAT");  // over three disks
  // A file of no bytes must still be laid out and installed; it counts among the 30.
  add("DATA/EMPTY.DAT", "");
  for (int i = 0; i < 6; ++i) add("DOCS/CHAP" + std::to_string(i) + ".TXT", text_like(2000 + 1500 * i, 30 + i));
  add("DOCS/Read me first.txt", text_like(900, 5), "DOCS\\README~1.TXT");
  add("DOCS/manual.html", text_like(15000, 6), "DOCS\\MANUAL~1.HTM");
  add("Docs2/README.TXT", text_like(400, 7), "DOCS2\\README.TXT");  // a member name taken: README~1.TXT
  return p;
}

// Counts up from disk1 and stops at the first number that is absent, so the result is in disk
// order (disk10 after disk9), which a directory listing would not promise. Without a disk1 the
// list is empty.
std::vector<fs::path> disks_in(const fs::path& out) {
  std::vector<fs::path> disks;
  for (int k = 1; fs::exists(out / ("disk" + std::to_string(k))); ++k) disks.push_back(out / ("disk" + std::to_string(k)));
  return disks;
}

// The product folder comes before the output folder. README.TXT is named as loose, which the
// install test checks by finding it as a plain file on disk 1.
std::vector<std::string> layout_args(const product& p, const fs::path& out) {
  return {"layout", "--name", "Test Product", "--version", "2.1", "--disk", "360K", "--library", "PROD",
          "--loose", "README.TXT", p.dir.string(), out.string()};
}

TEST(Layout, ThirtyFilesOnThreeSixtyKDisksInstallWhole) {
  scratch dir("layout_install");
  fs::path root = dir.path;
  product p = make_product(root);
  // 2 in the root, 7 + 1 in BIN, 9 + 2 in DATA, 6 + 2 in DOCS and 1 in Docs2 make 30. A key used
  // twice would overwrite its entry and show here.
  ASSERT_EQ(p.files.size(), 30u);
  fs::path out = root / "out";
  run_result r = lib_tool(layout_args(p, out));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<fs::path> disks = disks_in(out);
  // An ASSERT, because disks[0] and disks[1] are indexed below.
  ASSERT_GE(disks.size(), 3u) << r.out;
  // The files whose names DOS cannot hold are listed with the names they got.
  EXPECT_NE(r.out.find("DOCS/Read me first.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DOCS\\README~1.TXT"), std::string::npos) << r.out;
  for (const fs::path& d : disks) {
    SCOPED_TRACE(d.string());
    uintmax_t used = 0;
    // A file occupies whole 1024-byte clusters, so sizes are rounded up: 1 byte counts 1024, 1024
    // stays 1024, and an empty file counts nothing.
    for (auto& e : fs::directory_iterator(d)) used += (e.file_size() + 1023) / 1024 * 1024;
    // 362496 is 354 clusters of 1024 bytes. Disk 1 must also leave 65536 bytes free, so its own
    // files may take at most 296960.
    EXPECT_LE(used + (d == disks[0] ? 65536u : 0u), 362496u) << "more than a 360K disk holds";
  }
  EXPECT_TRUE(fs::exists(disks[0] / "README.TXT"));
  std::string id = read_file(disks[1] / "DISK.ID");
  EXPECT_EQ(id, "Test Product\r\n2.1\r\nTest Product Disk 2\r\n");

  // Installed headless: the three questions, one disk change per disk, then
  // disk 1 again for the closing text.
  std::string keys = "{ENTER}{ENTER}{ENTER}";
  // With three disks the list becomes three ENTERs, {MEDIA A:2}{ENTER}, {MEDIA A:3}{ENTER}, then
  // {MEDIA A:1}{ENTER}{ENTER}.
  for (size_t k = 2; k <= disks.size(); ++k) keys += "{MEDIA A:" + std::to_string(k) + "}{ENTER}";
  keys += "{MEDIA A:1}{ENTER}{ENTER}";
  fs::path c = root / "c";
  fs::create_directories(c);
  std::vector<std::string> args = {"--headless", "--keys", keys, "--drive",
                                   "A:=" + disks[0].string() + ",floppy,ro", "--drive", "C:=" + c.string()};
  // The order matters: the disk given with --drive is number 1 and the --media ones follow as 2, 3
  // and so on, which is how the key list refers to them.
  for (size_t k = 1; k < disks.size(); ++k) {
    args.push_back("--media");
    args.push_back("A:=" + disks[k].string() + ",ro");
  }
  run_result install = run_setload(args, 120);
  ASSERT_EQ(install.status, 0) << install.err;

  // The loop further down finds missing or altered files; this count finds extra ones.
  size_t installed = 0;
  for (auto& e : fs::recursive_directory_iterator(c / "PROD"))
    if (e.is_regular_file()) ++installed;
  EXPECT_EQ(installed, p.files.size());
  for (const auto& [rel, data] : p.files) {
    SCOPED_TRACE(rel);
    std::string dos = p.dos[rel];
    fs::path got = c / "PROD";
    // The DOS path is split by hand because a POSIX path treats a backslash as an ordinary
    // character. For DATA\BIGCAT~1.DAT the first pass appends DATA and sets start to 5; the second
    // finds no backslash, appends the rest and leaves the loop.
    for (size_t start = 0;;) {
      size_t end = dos.find('\\', start);
      got /= dos.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_TRUE(fs::exists(got)) << got;
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes of
    // binary data.
    EXPECT_TRUE(read_file(got) == data) << "contents differ";
  }
}

// The two runs differ in their output folder, so a path, a time or a listing order that leaked
// into the disks would make the bytes differ.
TEST(Layout, SameInputSameBytes) {
  scratch dir("layout_twice");
  fs::path root = dir.path;
  product p = make_product(root);
  ASSERT_EQ(lib_tool(layout_args(p, root / "a")).status, 0);
  ASSERT_EQ(lib_tool(layout_args(p, root / "b")).status, 0);
  // Laying out again into the same folder replaces the disks.
  ASSERT_EQ(lib_tool(layout_args(p, root / "b")).status, 0);
  std::vector<fs::path> a = disks_in(root / "a"), b = disks_in(root / "b");
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    std::vector<std::string> names_a, names_b;
    for (auto& e : fs::directory_iterator(a[k])) names_a.push_back(e.path().filename().string());
    for (auto& e : fs::directory_iterator(b[k])) names_b.push_back(e.path().filename().string());
    // directory_iterator promises no order, so both lists are sorted before they are compared.
    std::sort(names_a.begin(), names_a.end());
    std::sort(names_b.begin(), names_b.end());
    ASSERT_EQ(names_a, names_b);
    for (const std::string& n : names_a) EXPECT_TRUE(read_file(a[k] / n) == read_file(b[k] / n)) << k << " " << n;
  }
  // Anything in the output folder whose name does not begin with "disk", such as a leftover from
  // replacing the first layout, fails here.
  for (auto& e : fs::directory_iterator(root / "b")) EXPECT_EQ(e.path().filename().string().rfind("disk", 0), 0u);
}

// Dot-files are the host's (a repository, a desktop's notes): left out,
// each named, never in silence.
TEST(Layout, NamesEachDotFileItLeavesOut) {
  scratch dir("layout_dot_files");
  fs::path root = dir.path;
  product p;
  p.dir = root / "prod";
  write_file(p.dir / "README.TXT", "read me\r\n");
  write_file(p.dir / ".DS_Store", "desktop notes");
  write_file(p.dir / ".git" / "config", "[core]\n");
  write_file(p.dir / "DATA" / ".keep", "");
  run_result r = lib_tool({"layout", "--name", "Dots", "--version", "1", "--disk", "360K", p.dir.string(),
                           (root / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"/.DS_Store", "/.git", "/DATA/.keep"})
    EXPECT_NE(r.err.find("left out " + p.dir.string() + name + ": a dot-file"), std::string::npos) << name << r.err;
  // The config inside .git is not named on its own: the folder was left out whole.
  EXPECT_EQ(r.err.find(".git/config"), std::string::npos) << r.err;
  std::string script = read_file(root / "out" / "disk1" / "SETLOAD.DAT");
  // Searched in upper case, the form in which the generated script writes its names.
  EXPECT_EQ(script.find("DS_STORE"), std::string::npos) << script;
  EXPECT_EQ(script.find("KEEP"), std::string::npos) << script;
}

TEST(Layout, AuthorsScriptKeepsItsLinesAroundTheDiskBlocks) {
  scratch dir("layout_script");
  fs::path root = dir.path;
  fs::create_directories(root / "prod");
  write_file(root / "prod" / "A.TXT", "a");
  write_file(root / "prod" / "B.TXT", "b");
  std::string head =
      "@DefineProject\n  @NAME = \"P\"\n  @VERSION = \"1\"\n  @OUTDRIVE = C\n  @SUBDIR = \"\\P\"\n@EndProject\n";
  std::string tail = "@Finish\nDone.\n@EndFinish\n";
  write_file(root / "SETLOAD.DAT",
             head + "// setload-lib: disks begin\nold lines\n// setload-lib: disks end\n" + tail);
  run_result r = lib_tool({"layout", "--name", "P", "--version", "1", "--script", (root / "SETLOAD.DAT").string(),
                           (root / "prod").string(), (root / "out").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string script = read_file(root / "out" / "disk1" / "SETLOAD.DAT");
  // The whole script is compared, which proves three things at once: head and tail are unchanged
  // to the byte, the markers stay, and "old lines" between them is replaced.
  EXPECT_EQ(script,
            head +
                "// setload-lib: disks begin\n@DefineDisk\n  @Label = \"P Disk 1\"\n  @BeginLib P.RED\n"
                "    @File A.TXT\n    @File B.TXT\n  @EndLib\n@EndDisk\n// setload-lib: disks end\n" + tail);

  // A script without the markers is refused, naming the file; nothing is written.
  write_file(root / "NOMARK.DAT", head + tail);
  r = lib_tool({"layout", "--name", "P", "--version", "1", "--script", (root / "NOMARK.DAT").string(),
                (root / "prod").string(), (root / "out2").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find((root / "NOMARK.DAT").string() + ": no line \"// setload-lib: disks begin\""),
            std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "out2" / "disk1"));

  // The check runs on what layout writes: a fault of the author's script
  // fails the layout, naming the line.
  write_file(root / "BAD.DAT", head + "@Dispaly\n// setload-lib: disks begin\n// setload-lib: disks end\n" + tail);
  r = lib_tool({"layout", "--name", "P", "--version", "1", "--script", (root / "BAD.DAT").string(),
                (root / "prod").string(), (root / "out3").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("SETLOAD.DAT:7: \"@DISPALY\" was not expected"), std::string::npos) << r.out;
}

TEST(Layout, FailuresNameThePathAndTheCause) {
  scratch dir("layout_fail");
  fs::path root = dir.path;
  fs::create_directories(root / "prod");
  write_file(root / "prod" / "A.TXT", random_bytes(5000, 1));
  fs::create_directories(root / "empty");
  fs::create_directories(root / "busy" / "disk1");
  std::string prod = (root / "prod").string();
  // Each row's args are appended to the common options. Status 1 marks a layout that could not be
  // done, status 2 an option value that was refused.
  struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"missing output folder", {prod, (root / "none" / "out").string()}, 1,
       "cannot create " + (root / "none" / "out").string() + ": no such folder"},
      {"missing product folder", {(root / "gone").string(), (root / "o1").string()}, 1,
       "cannot read the folder " + (root / "gone").string() + ": no such file or folder"},
      {"empty product folder", {(root / "empty").string(), (root / "o2").string()}, 1, "the folder holds no files"},
      {"loose file not in the product", {"--loose", "B.TXT", prod, (root / "o3").string()}, 1,
       "--loose B.TXT: no such file in " + prod},
      {"disk 1 too small", {"--disk", "8K", "--reserve", "8K", prod, (root / "o4").string()}, 1, "too small"},
      {"a folder in the way", {prod, (root / "busy").string()}, 1, "holds no DISK.ID"},
      {"unknown disk size", {"--disk", "2.88M", prod, (root / "o5").string()}, 2, "--disk takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"layout", "--name", "P", "--version", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = lib_tool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // busy/disk1 existed before the run without a DISK.ID. The refused layout must neither write
  // into it nor remove it.
  EXPECT_TRUE(fs::is_empty(root / "busy" / "disk1"));
}

}  // namespace
