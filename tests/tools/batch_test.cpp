// examples/batch/batch.sh: 24 products laid out by setload-lib layout,
// installed at -j 8 under GNU parallel from one CSV, every manifest checked
// against the tree its row left (each file listed is there with its size and
// SHA-256, nothing else was written); and the rows the script must refuse or
// report as failed, and the CSVs it must refuse whole.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"
#include "tools/scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path SCRIPT = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "batch" / "batch.sh";
const std::string CLOCK = "1994-03-01T12:00:00,frozen";

bool have(const std::string& program) {
  return run_program("/bin/sh", {"-c", "command -v " + program + " >/dev/null"}, 10).status == 0;
}

// A shell word for `s`, for the few commands the test itself runs.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string sh(const std::string& command) {
  run_result r = run_program("/bin/sh", {"-c", command}, 120);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

std::string sha256_of_file(const fs::path& p) {
  std::string out = sh("sha256sum " + quoted(p.string()));
  return out.substr(0, out.find(' '));
}

// A CSV field in double quotes, a quote inside doubled.
std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

run_result batch(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> a = {SCRIPT.string(), "--setload", SETLOAD_BIN};
  a.insert(a.end(), args.begin(), args.end());
  return run_program("/bin/bash", a, 600, "", cwd.string());
}

std::string bytes_of(size_t n, unsigned seed, bool text) {
  std::mt19937 rng(seed);
  std::string s;
  const char* words[] = {"disk ", "set ", "archive ", "catalogue\r\n", "install "};
  while (s.size() < n) s += text ? std::string(words[rng() % 5]) : std::string(1, static_cast<char>(rng()));
  s.resize(n);
  return s;
}

struct product {
  std::string dir_name;                      // installation directory, below C:
  std::map<std::string, std::string> files;  // DOS path below it ('\') -> bytes
};

// Product `i`: one to five files, some in a folder, text or random bytes;
// every sixth needs two 360K disks.
product make_product(const fs::path& folder, int i) {
  product p;
  p.dir_name = "P" + std::to_string(i);
  auto add = [&](const std::string& rel, const std::string& data) {
    fs::path host = folder / rel;
    fs::create_directories(host.parent_path());
    write_file(host, data);
    std::string dos = rel;
    for (char& c : dos) c = c == '/' ? '\\' : c;
    p.files[dos] = data;
  };
  int count = 1 + i % 5;
  for (int k = 0; k < count; ++k) {
    std::string rel = (k == 2 ? "DATA/F" : "F") + std::to_string(k) + ".DAT";
    add(rel, bytes_of(300 + 977 * static_cast<size_t>(i) + 1500 * static_cast<size_t>(k), 100 * i + k, (i + k) % 2 == 0));
  }
  if (i % 6 == 0) {
    add("BIG1.BIN", bytes_of(150000, 7000 + i, false));
    add("BIG2.BIN", bytes_of(150000, 8000 + i, false));
  }
  return p;
}

// The files of one manifest's "files" list: DOS path -> size and SHA-256.
struct listed {
  size_t size;
  std::string sha256;
};
std::map<std::string, listed> manifest_files(const std::string& m) {
  std::map<std::string, listed> out;
  const std::string start = "{\"path\":\"C:";
  for (size_t at = m.find(start); at != std::string::npos; at = m.find(start, at + 1)) {
    size_t end = m.find('"', at + start.size());
    size_t size_at = m.find("\"size\":", end), sha_at = m.find("\"sha256\":\"", end);
    if (end == std::string::npos || size_at == std::string::npos || sha_at == std::string::npos) break;
    std::string path;
    for (size_t k = at + start.size(); k < end; ++k) {
      if (m[k] == '\\') ++k;  // JSON writes a backslash as two
      path += m[k];
    }
    out[path] = {std::stoull(m.substr(size_at + 7)), m.substr(sha_at + 10, 64)};
  }
  return out;
}

// What a row without a name is named after: its set's folder, each character
// that is not a letter, digit, '.', '_' or '-' made '_'.
std::string derived_name(const std::string& set_field) {
  std::string name = fs::path(set_field).filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  return name;
}

// Every file of a folder output: DOS path (C:\...) -> size and SHA-256.
std::map<std::string, listed> folder_tree(const fs::path& root) {
  std::map<std::string, listed> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) continue;
    std::string dos;
    for (const auto& part : fs::relative(e.path(), root)) {
      dos += '\\';
      dos += part.string();
    }
    out[dos] = {static_cast<size_t>(fs::file_size(e.path())), sha256_of_file(e.path())};
  }
  return out;
}

// Every file of a FAT image output, read with mtools.
std::map<std::string, listed> image_tree(const fs::path& image) {
  std::map<std::string, listed> out;
  std::istringstream names(sh("MTOOLSRC=/dev/null mdir -/ -b -i " + quoted(image.string()) + " ::"));
  for (std::string line; std::getline(names, line);) {
    if (line.empty() || line.back() == '/') continue;  // a directory
    std::string rel = line.substr(line.find("::") + 2);
    std::string dos = rel;
    for (char& c : dos) c = c == '/' ? '\\' : c;
    std::string sum = sh("MTOOLSRC=/dev/null mcopy -n -i " + quoted(image.string()) + " " + quoted("::" + rel) +
                         " - | sha256sum");
    std::string size = sh("MTOOLSRC=/dev/null mcopy -n -i " + quoted(image.string()) + " " + quoted("::" + rel) +
                          " - | wc -c");
    out[dos] = {std::stoull(size), sum.substr(0, sum.find(' '))};
  }
  return out;
}

std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream l(line);
    for (std::string f; std::getline(l, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

TEST(Batch, TwentyFourSetsAtEightJobsEachManifestMatchesItsTree) {
  if (!have("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  if (!have("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
  const bool images = have("mkfs.fat") && have("mdir") && have("mcopy");
  scratch dir("batch sets");  // a blank in every path of the run
  const fs::path root = dir.path;
  const int N = 24;

  struct row {
    std::string name, set_field, answers_field, output_field;
    fs::path output;
    bool image = false;
    product p;
  };
  std::vector<row> rows;
  for (int i = 0; i < N; ++i) {
    row r;
    r.p = make_product(root / "products" / std::to_string(i), i);
    // Set folders with blanks, quotes and shell syntax in their names: the
    // script must take them as names and nothing else.
    std::string set_name = "set " + std::to_string(i);
    if (i == 5) set_name = "set \"5\" $(touch PWNED) `touch PWNED`; #5";
    if (i == 7) set_name = "set,7 'quoted'";
    fs::path set = root / "sets" / set_name;
    fs::path disks = root / "disks" / std::to_string(i);
    fs::create_directories(disks.parent_path());
    run_result lay = run_program(SETLOAD_LIB_BIN,
                                 {"layout", "--name", "Batch Product " + std::to_string(i), "--version", "1.0",
                                  "--disk", "360K", "--library", "BATCH", "--subdir", "\\" + r.p.dir_name,
                                  (root / "products" / std::to_string(i)).string(), disks.string()},
                                 120);
    ASSERT_EQ(lay.status, 0) << lay.out << lay.err;
    if (i % 4 == 1) {
      // A set of 360K images instead of disk folders.
      std::vector<std::string> args = {"image", "--size", "360K", "-o", set.string()};
      for (int k = 1; fs::exists(disks / ("disk" + std::to_string(k))); ++k)
        args.push_back((disks / ("disk" + std::to_string(k))).string());
      fs::create_directories(set);
      run_result img = run_program(SETLOAD_LIB_BIN, args, 120);
      ASSERT_EQ(img.status, 0) << img.out << img.err;
    } else {
      fs::create_directories(set.parent_path());
      fs::rename(disks, set);
    }
    if (i % 6 == 0) {
      ASSERT_TRUE(fs::exists(set / "disk2") || fs::exists(set / "disk2.img")) << "one disk only";
    }
    fs::path answers = root / "answers" / ("answers " + std::to_string(i) + ".txt");
    fs::create_directories(answers.parent_path());
    write_file(answers, "OUTDRIVE = C\nSUBDIR = \\" + r.p.dir_name + "\n");
    // Relative paths are relative to the CSV's folder.
    r.set_field = i % 2 ? set.string() : "../sets/" + set_name;
    r.answers_field = i % 3 ? answers.string() : "../answers/answers " + std::to_string(i) + ".txt";
    r.image = images && i % 8 == 3;
    r.output = r.image ? root / "out" / ("hd " + std::to_string(i) + ".img") : root / "out" / ("row " + std::to_string(i));
    r.output_field = r.output.string();
    if (r.image) {
      fs::create_directories(r.output.parent_path());
      sh("mkfs.fat -C -F 16 " + quoted(r.output.string()) + " 16384 >/dev/null");
    }
    r.name = i % 3 == 2 ? "" : "row-" + std::to_string(i);  // else named after its set
    rows.push_back(r);
  }
  fs::path csv = root / "csv" / "sets.csv";
  std::string text = "set,answers,output,name\r\n";
  for (const row& r : rows)
    text += csv_field(r.set_field) + "," + csv_field(r.answers_field) + "," + r.output_field + "," + r.name + "\r\n";
  write_file(csv, text);

  fs::path reports = root / "reports here";
  run_result b = batch({"-j", "8", "--clock", CLOCK, csv.string(), reports.string()}, root);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_FALSE(fs::exists(root / "PWNED"));
  EXPECT_FALSE(fs::exists(root / "csv" / "PWNED"));

  // The summary: a header and one row per CSV row, in its order, status 0.
  auto summary = tsv_rows(read_file(reports / "summary.tsv"));
  ASSERT_EQ(summary.size(), static_cast<size_t>(N + 1)) << read_file(reports / "summary.tsv");
  EXPECT_EQ(summary[0], (std::vector<std::string>{"name", "set", "status", "files", "bytes", "seconds"}));
  EXPECT_EQ(b.out, read_file(reports / "summary.tsv"));

  for (int i = 0; i < N; ++i) {
    const row& r = rows[static_cast<size_t>(i)];
    SCOPED_TRACE("row " + std::to_string(i) + (r.image ? " (image)" : ""));
    const auto& s = summary[static_cast<size_t>(i + 1)];
    ASSERT_EQ(s.size(), 6u);
    std::string name = r.name.empty() ? derived_name(r.set_field) : r.name;
    EXPECT_EQ(s[0], name);
    EXPECT_EQ(s[1], r.set_field);
    EXPECT_EQ(s[2], "0");
    size_t bytes = 0;
    for (const auto& [path, data] : r.p.files) bytes += data.size();
    EXPECT_EQ(s[3], std::to_string(r.p.files.size()));
    EXPECT_EQ(s[4], std::to_string(bytes));
    EXPECT_NE(s[5].find_first_of("0123456789"), std::string::npos) << s[5];
    EXPECT_EQ(s[5].find_first_not_of("0123456789."), std::string::npos) << s[5];

    fs::path report = reports / "rows" / name;
    for (const char* f : {"install.log", "manifest.json", "events.jsonl", "screens.txt", "product.dat"})
      EXPECT_TRUE(fs::exists(report / f)) << f;
    std::string m = read_file(report / "manifest.json");
    EXPECT_NE(m.find("\"status\": 0"), std::string::npos);
    EXPECT_NE(m.find("\"clock\": \"" + CLOCK + "\""), std::string::npos);
    auto in_manifest = manifest_files(m);
    auto on_disk = r.image ? image_tree(r.output) : folder_tree(r.output);
    // Exactly the files the manifest lists, each with its size and SHA-256.
    ASSERT_EQ(in_manifest.size(), r.p.files.size()) << m;
    for (const auto& [path, facts] : in_manifest) {
      SCOPED_TRACE(path);
      auto it = on_disk.find(path);
      ASSERT_NE(it, on_disk.end()) << "listed, not on the drive";
      EXPECT_EQ(it->second.size, facts.size);
      EXPECT_EQ(it->second.sha256, facts.sha256);
    }
    for (const auto& [path, facts] : on_disk) EXPECT_TRUE(in_manifest.count(path)) << path << ": written, not listed";
    // And they are the product's files.
    for (const auto& [rel, data] : r.p.files) {
      auto it = in_manifest.find("\\" + r.p.dir_name + "\\" + rel);
      ASSERT_NE(it, in_manifest.end()) << rel;
      EXPECT_EQ(it->second.size, data.size());
    }
  }
}

// One product laid out on a disk, for the rows of the refusal cases.
fs::path one_set(const fs::path& root) {
  make_product(root / "product", 1);
  fs::path set = root / "set";
  run_result lay = run_program(SETLOAD_LIB_BIN,
                               {"layout", "--name", "Batch Product", "--version", "1.0", "--subdir", "\\P1",
                                (root / "product").string(), set.string()},
                               120);
  EXPECT_EQ(lay.status, 0) << lay.out << lay.err;
  write_file(root / "answers.txt", "OUTDRIVE = C\nSUBDIR = \\P1\n");
  return set;
}

TEST(Batch, AnUnusableCsvRunsNoRow) {
  if (!have("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  scratch dir("batch_bad_csv");
  const fs::path root = dir.path;
  one_set(root);
  struct bad_case {
    const char* what;
    std::string csv;
    std::string says;
  };
  const bad_case cases[] = {
      {"no header", "", "no header line"},
      {"a column unknown", "set,answers,output,title\nset,answers.txt,out,x\n", "unknown column \"title\""},
      {"a column missing", "set,output\nset,out\n", "must name the columns"},
      {"a field too many", "set,answers,output\nset,answers.txt,out,extra\n", ":2: 4 fields, the header names 3"},
      {"an open quote", "set,answers,output\n\"set,answers.txt,out\n", "not closed"},
      {"a quote inside", "set,answers,output\nse\"t,answers.txt,out\n", "a quote inside"},
      {"text after a quote", "set,answers,output\n\"set\"x,answers.txt,out\n", "after the closing quote"},
      {"a tab", "set,answers,output\nset\t,answers.txt,out\n", "control character"},
      {"a comma in an output", "set,answers,output\nset,answers.txt,\"out,ro\"\n", "a comma cannot be passed"},
      {"no output", "set,answers,output\nset,answers.txt,\n", "no output given"},
      {"a name twice", "set,answers,output,name\nset,answers.txt,out1,a\nset,answers.txt,out2,a\n",
       ":3: name a is that of line 2"},
      {"a set name twice", "set,answers,output\nset,answers.txt,out1\n./set,answers.txt,out2\n", "name set is that of line 2"},
      {"an output twice", "set,answers,output,name\nset,answers.txt,out,a\nset,answers.txt,x/../out,b\n",
       "output x/../out is that of line 2"},
      {"a bad name", "set,answers,output,name\nset,answers.txt,out,../up\n", "name ../up: only letters"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(root / "bad.csv", k.csv);
    remove_tree(root / "reports");
    run_result b = batch({"bad.csv", "reports"}, root);
    EXPECT_EQ(b.status, 2) << b.out << b.err;
    EXPECT_NE(b.err.find(k.says), std::string::npos) << b.err;
    EXPECT_NE(b.err.find("no row was run"), std::string::npos) << b.err;
    EXPECT_FALSE(fs::exists(root / "out")) << "an output was made";
    EXPECT_FALSE(fs::exists(root / "reports")) << "a report was made";
  }
  run_result usage = batch({"only-one-argument"}, root);
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;
}

TEST(Batch, RowsThatFailOrWouldReplaceOutputsAreReportedAndTheRestRun) {
  if (!have("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  scratch dir("batch_refusals");
  const fs::path root = dir.path;
  one_set(root);
  fs::create_directories(root / "kept");
  write_file(root / "kept" / "MINE.TXT", "the user's own file");
  // Saved by a spreadsheet: a byte order mark before the header.
  write_file(root / "rows.csv",
             "\xEF\xBB\xBFset,answers,output,name\n"
             "set,answers.txt,out/ok,ok\n"
             "set,no-such-answers.txt,out/fails,fails\n"
             "set,answers.txt,kept,kept\n"
             "set,answers.txt,out/hd.img,image\n");
  run_result first = batch({"--clock", CLOCK, "rows.csv", "reports"}, root);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  auto s = tsv_rows(first.out);
  ASSERT_EQ(s.size(), 5u) << first.out;
  EXPECT_EQ(s[1][2], "0");
  EXPECT_EQ(s[1][3], "2");  // the product's two files
  EXPECT_EQ(s[2][2], "2");  // setload refused the missing answer file
  EXPECT_EQ(s[3][2], "refused");
  EXPECT_EQ(s[4][2], "refused");
  EXPECT_NE(first.err.find("output " + (root / "kept").string() + " is not empty"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("mkfs.fat -C -F 16"), std::string::npos) << first.err;
  EXPECT_NE(read_file(root / "reports" / "rows" / "fails" / "stderr.txt").find("no-such-answers.txt"), std::string::npos);
  EXPECT_NE(first.err.find("3 of 4 rows did not end with status 0"), std::string::npos) << first.err;
  EXPECT_EQ(read_file(root / "kept" / "MINE.TXT"), "the user's own file");
  EXPECT_FALSE(fs::exists(root / "out" / "hd.img"));
  const std::string manifest = read_file(root / "reports" / "rows" / "ok" / "manifest.json");

  // Run again: every row has its report; nothing is touched.
  run_result again = batch({"--clock", CLOCK, "rows.csv", "reports"}, root);
  EXPECT_EQ(again.status, 1);
  for (const auto& row : tsv_rows(again.out))
    if (row[0] != "name") {
      EXPECT_EQ(row[2], "refused") << row[0];
    }
  EXPECT_NE(again.err.find("--replace runs the row again"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(root / "reports" / "rows" / "ok" / "manifest.json"), manifest);

  // --replace empties the output an earlier run of the row made, never a
  // folder it did not make.
  write_file(root / "out" / "ok" / "LEFTOVER.TXT", "x");
  run_result replaced = batch({"--replace", "--clock", CLOCK, "rows.csv", "reports"}, root);
  EXPECT_EQ(replaced.status, 1);
  s = tsv_rows(replaced.out);
  ASSERT_EQ(s.size(), 5u) << replaced.out;
  EXPECT_EQ(s[1][2], "0");
  EXPECT_FALSE(fs::exists(root / "out" / "ok" / "LEFTOVER.TXT"));
  EXPECT_EQ(read_file(root / "reports" / "rows" / "ok" / "manifest.json"), manifest);
  EXPECT_EQ(s[3][2], "refused");
  EXPECT_NE(replaced.err.find("no earlier run of this row made it"), std::string::npos) << replaced.err;
  EXPECT_EQ(read_file(root / "kept" / "MINE.TXT"), "the user's own file");

  // --rows runs only the rows a job runner's task is given, with a summary
  // of its own; rows beyond the CSV are refused before anything runs.
  run_result one = batch({"--replace", "--rows", "1", "--clock", CLOCK, "rows.csv", "reports"}, root);
  EXPECT_EQ(one.status, 0) << one.err;
  s = tsv_rows(read_file(root / "reports" / "summary.rows-1.tsv"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1][0], "ok");
  EXPECT_EQ(s[1][2], "0");
  EXPECT_TRUE(fs::exists(root / "reports" / "joblog.rows-1.tsv"));
  run_result beyond = batch({"--rows", "3-5", "rows.csv", "reports"}, root);
  EXPECT_EQ(beyond.status, 2);
  EXPECT_NE(beyond.err.find("has 4 rows"), std::string::npos) << beyond.err;
}

}  // namespace
