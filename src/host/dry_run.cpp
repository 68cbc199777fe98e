// The report of a dry run.
#include "host/dry_run.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/journal.h"
#include "platform/volume_overlay.h"

namespace {

// Builds the text report of a dry run: a list of the changes found in each volume's overlay,
// followed by diffs of the startup files that were written. dry_run_report asks each layer for its
// changes and passes old and new text to unified_diff. That splits both into UTF-8 lines, has
// edit_script align them, and groups the result into hunks. Line ends are dropped in the split, so
// texts that differ only in CR LF against LF, or in a final newline, count as equal.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string shown;
    for (char c : line) append_utf8(&shown, c == '\t' ? '\t' : cp437_to_unicode(static_cast<uint8_t>(c)));
    lines.push_back(shown);
    start = end + 1;
  }
  return lines;
}

struct edit {
  char op;     // ' ', '-' or '+'
  size_t a, b;  // lines of the texts before this edit
  // Points into the line vectors given to edit_script, which must outlive the script.
  const std::string* line;
};

// The shortest edit script by the longest common subsequence; beyond a
// size where that costs too much, every old line out and every new one in.
std::vector<edit> edit_script(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t n = a.size(), m = b.size();
  std::vector<edit> out;
  // The product is the size of the table to fill: 2000 by 2000 lines still get the full
  // comparison, 2001 by 2001 do not.
  if (n * m > 4'000'000) {
    for (size_t i = 0; i < n; ++i) out.push_back({'-', i, 0, &a[i]});
    for (size_t j = 0; j < m; ++j) out.push_back({'+', n, j, &b[j]});
    return out;
  }
  // The extra row and column stay 0 and stand for an exhausted text, so the fill needs no special
  // case at the ends.
  std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
  // Each cell holds the longest common subsequence of the lines from i and from j onward. It
  // depends on cells further on, hence the backward fill, which lets the walk below run forward.
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;) at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      out.push_back({' ', i, j, &a[i]});
      ++i, ++j;
    } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
      out.push_back({'-', i, j, &a[i]});
      ++i;
    } else {
      out.push_back({'+', i, j, &b[j]});
      ++j;
    }
  }
  return out;
}

// Starts count from 0 here and from 1 in the output: start 4 with 2 lines gives "5,2", and the
// empty old side of a new file gives "0,0".
std::string range(size_t start, size_t count) {
  // A hunk of no lines names the line before it.
  return std::to_string(count ? start + 1 : start) + "," + std::to_string(count);
}

std::string dos_path(const dry_layer& layer, const std::string& path) {
  // Drive 0 with path A.TXT on medium 2 gives "A:\A.TXT (disk 2)"; medium 0 adds no suffix.
  std::string out = std::string(1, static_cast<char>('A' + layer.drive)) + ":\\" + path;
  if (layer.medium) out += " (disk " + std::to_string(layer.medium) + ")";
  return out;
}

bool startup_file(const std::string& path) {
  size_t slash = path.rfind('\\');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The comparison is case-sensitive and looks at the name alone, so the directory does not
  // matter.
  return name == "AUTOEXEC.BAT" || name == "CONFIG.SYS" || name == "AUTOEXEC.NEW" || name == "CONFIG.NEW";
}

std::string bytes(uint32_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::string unified_diff(const std::string& before, const std::string& after, const std::string& before_label,
                         const std::string& after_label) {
  std::vector<std::string> a = split_lines(before), b = split_lines(after);
  std::vector<edit> script = edit_script(a, b);
  const size_t context = 3;
  std::string out;
  size_t k = 0;
  while (k < script.size()) {
    // The next change, and the hunk around it (changes closer than twice the
    // context share one hunk).
    while (k < script.size() && script[k].op == ' ') ++k;
    if (k == script.size()) break;
    // The test avoids wrapping below zero when a change lies in the first three lines.
    size_t first = k >= context ? k - context : 0;
    size_t last = k;
    // last moves to each further change until more than six unchanged lines follow it. Changes at
    // 10 and 17 share a hunk; with 10 and 18 the first hunk ends after 13 and the next begins at
    // 15, so hunks do not overlap.
    for (size_t x = k; x < script.size(); ++x) {
      if (script[x].op != ' ') last = x;
      else if (x - last > 2 * context) break;
    }
    size_t end = std::min(script.size(), last + context + 1);
    size_t old_count = 0, new_count = 0;
    std::string body;
    for (size_t x = first; x < end; ++x) {
      // Unchanged lines count on both sides, deletions only on the old and additions only on the
      // new.
      old_count += script[x].op != '+';
      new_count += script[x].op != '-';
      body += script[x].op + *script[x].line + "\n";
    }
    // The file header waits for the first hunk, so equal texts give an empty result.
    if (out.empty()) out = "--- " + before_label + "\n+++ " + after_label + "\n";
    out += "@@ -" + range(script[first].a, old_count) + " +" + range(script[first].b, new_count) + " @@\n" + body;
    k = end;
  }
  return out;
}

std::string dry_run_report(const std::vector<dry_layer>& layers, int status, const std::string& reason) {
  std::string items, diffs;
  for (const dry_layer& layer : layers) {
    std::vector<overlay_change> changes;
    // A layer whose changes cannot be obtained is left out of the report.
    if (!overlay_changes(layer.vol, &changes)) continue;
    for (const auto& c : changes) {
      std::string path = dos_path(layer, c.path);
      switch (c.kind) {
        case overlay_change::DIR_MADE: items += "  made       " + path + "\n"; break;
        case overlay_change::DIR_REMOVED: items += "  removed    " + path + "\n"; break;
        case overlay_change::FILE_WRITTEN: items += "  written    " + path + ", " + bytes(c.size) + "\n"; break;
        case overlay_change::FILE_REPLACED:
          items += "  replaced   " + path + ", " + bytes(c.size) + " (was " + bytes(c.old_size) + ")\n";
          break;
        case overlay_change::FILE_DELETED: items += "  deleted    " + path + ", " + bytes(c.old_size) + "\n"; break;
        case overlay_change::ATTR_CHANGED:
          items += "  attributes " + path + ", " + journal_attr_text(c.attr) + " (was " +
                   journal_attr_text(c.old_attr) + ")\n";
          break;
      }
      // Only written contents are compared; a startup file that was deleted or had its attributes
      // changed is just listed.
      bool written = c.kind == overlay_change::FILE_WRITTEN || c.kind == overlay_change::FILE_REPLACED;
      if (written && startup_file(c.path)) {
        std::string old_text, new_text;
        // For a new file the old text stays empty, so every line shows as added.
        if (c.kind == overlay_change::FILE_REPLACED) overlay_read(layer.vol, c.path, true, &old_text);
        overlay_read(layer.vol, c.path, false, &new_text);
        diffs += unified_diff(old_text, new_text, path + (c.kind == overlay_change::FILE_REPLACED ? "" : " (new)"),
                              path + " (after the run)");
      }
    }
  }
  // A diff arises only beside a listed item, so an empty list means there are no diffs to lose.
  std::string out = items.empty() ? "setload: dry run: the run would have changed nothing\n"
                                  : "setload: dry run: nothing was changed; the run would have made these changes:\n" +
                                        items + diffs;
  return out + "setload: dry run: the run would have ended with status " + std::to_string(status) + " (" + reason +
         ")\n";
}
