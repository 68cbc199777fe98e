// The summary of a headless run counts what the journal saw the run leave:
// a file written twice once, a file the run deleted or renamed where it is
// now, and names the directory the files went to.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/progress.h"
#include "platform/drives.h"
#include "platform/journal.h"

namespace {

// Plays lists of journal records through the progress display and compares the summary it prints.
// rec builds one record, and summary_of sends descriptor 2 to a temporary file, writes the records
// between progress_start and progress_finish, puts the descriptor back and returns the text.
// Descriptor 2 belongs to the whole process, so nothing else may write to standard error
// meanwhile.
journal_record rec(const char* kind, const char* path, uint32_t size = 0, const char* detail = "") {
  journal_record r;
  r.kind = kind;
  r.path = path;
  // Only "file" records are marked as having a stat; the table gives the other kinds size 0. For a
  // rename, detail holds the new path.
  r.has_stat = std::string(kind) == "file";
  r.size = size;
  r.detail = detail;
  return r;
}

// What progress_finish writes to standard error after the records.
std::string summary_of(const std::vector<journal_record>& records) {
  std::string path = testing::TempDir() + "progress_summary.txt";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  // Keeps a second descriptor for the real standard error, without which it could not be restored
  // after the run.
  int saved = ::dup(2);
  ::dup2(fd, 2);
  progress_start({false, true, false});
  for (const journal_record& r : records) journal_write(r);
  // Has to run while descriptor 2 still points at the file, as this call writes the summary.
  progress_finish();
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  char buf[512];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Whatever follows ", in " is left out of the comparison. The text is kept from its first byte,
  // so output ahead of the summary would fail the test.
  return text.substr(0, text.find(", in "));
}

TEST(Progress, TheSummaryCountsTheFilesTheRunLeft) {
  drives_reset();
  struct summary_case {
    const char* name;
    // Sizes are those of the files that remain: 10 and then 7 bytes for the same path give 7, not
    // 17. Files counted as elsewhere still add to the totals: 1 + 2 + 3 gives 6 bytes, though the
    // third file is in the root.
    std::vector<journal_record> records;
    const char* summary;
  } cases[] = {
      {"nothing", {rec("mkdir", "C:\\APP")}, "setload: no files written"},
      {"files in one directory",
       {rec("file", "C:\\APP\\A.TXT", 10, "new"), rec("file", "C:\\APP\\B.TXT", 5, "new")},
       "setload: 2 files written, 15 bytes, to C:\\APP"},
      {"a file written twice counts once, at its last size",
       {rec("file", "C:\\APP\\A.TXT", 10, "new"), rec("file", "C:\\APP\\A.TXT", 7, "rewritten")},
       "setload: 1 file written, 7 bytes, to C:\\APP"},
      {"a file the run deleted is not counted",
       {rec("file", "C:\\APP\\A.TXT", 10, "new"), rec("file", "C:\\APP\\TMP.$$$", 3, "new"),
        rec("delete", "C:\\APP\\TMP.$$$", 0, "own")},
       "setload: 1 file written, 10 bytes, to C:\\APP"},
      {"a renamed file counts where it is; renaming an earlier file writes nothing",
       {rec("file", "C:\\APP\\A.NEW", 10, "new"), rec("rename", "C:\\APP\\A.NEW", 0, "C:\\APP\\SUB\\A.TXT"),
        rec("rename", "C:\\AUTOEXEC.BAT", 0, "C:\\AUTOEXEC.BAK")},
       "setload: 1 file written, 10 bytes, to C:\\APP\\SUB"},
      {"subdirectories share their parent; a start-up file in the root is elsewhere",
       {rec("file", "C:\\APP\\BIN\\A.EXE", 1, "new"), rec("file", "C:\\APP\\DATA\\B.DB", 2, "new"),
        rec("file", "C:\\AUTOEXEC.BAT", 3, "replaced")},
       "setload: 3 files written, 6 bytes, to C:\\APP and 1 file elsewhere"},
      {"only root files", {rec("file", "C:\\CONFIG.SYS", 4, "new")}, "setload: 1 file written, 4 bytes, to C:\\"},
      {"the drive most files went to names the place",
       {rec("file", "C:\\APP\\A.TXT", 1, "new"), rec("file", "D:\\DATA\\B.TXT", 2, "new"),
        rec("file", "D:\\DATA\\C.TXT", 2, "new")},
       "setload: 3 files written, 5 bytes, to D:\\DATA and 1 file elsewhere"},
  };
  for (const summary_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary_of(c.records), c.summary);
  }
}

}  // namespace
