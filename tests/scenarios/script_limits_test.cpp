// Scripts at the limits of the script reader and compiler, run by the real
// binary headless: deep nesting in expressions, function arguments, strings
// and @If blocks ends with the installer's own message (or runs), never with
// a crash of the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const std::string project =
    "@DefineProject\n"
    "  @NAME = \"Limits\"\n"
    "  @VERSION = \"1.0\"\n"
    "  @OUTDRIVE = C\n"
    "  @SUBDIR = \"\\LIMITS\"\n"
    "@EndProject\n"
    "@DefineVars\n"
    "@Integer @X\n"
    "@EndVars\n";  // the body starts on line 10

std::string repeat(const std::string& text, int n) {
  std::string out;
  out.reserve(text.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// "result: " and the value of @X in a @Display block, then a pause.
const std::string show_x = "@Display\nresult: @X\n@Pause\n@EndDisplay\n";

struct limit_run {
  run_result result;
  std::string screens;
};

// Runs the script headless with Esc as the only key (it acknowledges an
// error window or ends the pause of show_x).
limit_run run_script(const std::string& name, const std::string& body) {
  fs::path root = fs::path(testing::TempDir()) / ("script_limits_" + name);
  remove_tree(root);
  fs::create_directories(root / "a");
  fs::create_directories(root / "c");
  write_file(root / "a" / "SETLOAD.DAT", project + body);
  fs::path log = root / "screen.log";
  limit_run r;
  r.result = run_setload({"--headless", "--screen-log", log.string(), "--keys", "{ESC}", "--drive",
                          "A:=" + (root / "a").string() + ",floppy", "--drive",
                          "C:=" + (root / "c").string()},
                         120);
  r.screens = read_file(log);
  remove_tree(root);
  return r;
}

TEST(ScriptLimits, DeepNesting) {
  const int deep = 30000;
  const std::string too_deep = "\"Nesting deeper than 255 levels in an expression\" was not expected";
  struct {
    const char* name;
    std::string body;
    std::string line;  // the report's first line, or "" when the script runs
    std::string text;  // what the screen shows
  } cases[] = {
      // 255 levels in all (the assignment's own parenthesis and 254 more) work.
      {"parens_at_limit", "@X = (" + repeat("(", 254) + "7" + repeat(")", 255) + "\n" + show_x, "",
       "result: 7"},
      {"parens_past_limit", "@X = (" + repeat("(", 255) + "7" + repeat(")", 256) + "\n", "Line: 10",
       too_deep},
      {"parens", "\n@X = (" + repeat("(", deep) + "1" + repeat(")", deep + 1) + "\n", "Line: 11",
       too_deep},
      {"minus", "@If (" + repeat("- ", deep) + "1)\n@EndIf\n", "Line: 10", too_deep},
      {"not", "@If (" + repeat("!", deep) + "1)\n@EndIf\n", "Line: 10", too_deep},
      // Over several lines: the line where the limit is passed is named.
      {"lines", "@X = (" + repeat("(\n", deep) + "1" + repeat(")", deep + 1) + "\n", "Line: 264",
       too_deep},
      {"function_arguments", "@X = (" + repeat("@MIN(", deep) + "1" + repeat(",2)", deep) + ")\n",
       "Line: 10", too_deep},
      // A string argument whose text calls a function with an expression.
      {"strings_and_expressions",
       "@X = (" + repeat("@STRLEN(\"@EVAL(", deep) + "1" + repeat(")\")", deep) + ")\n", "Line: 10",
       too_deep},
      // Strings inside strings: the substitution save area runs out first.
      {"strings", "@Display\n" + repeat("@STRHEAD(\"", deep) + "abc" + repeat("\",2)", deep) + "\n",
       "", "Exceeded maximum recursion space for argument processing"},
      // Nested @If blocks are skipped at any depth, and run at any depth.
      {"skipped_ifs",
       "@X = 1\n@If (0)\n" + repeat("@If (1)\n", 300000) + repeat("@EndIf\n", 300000) + "@Else\n@X = 2\n@EndIf\n" + show_x,
       "", "result: 2"},
      {"taken_ifs", repeat("@If (1)\n", 100000) + "@X = 3\n" + repeat("@EndIf\n", 100000) + show_x, "",
       "result: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limit_run r = run_script(c.name, c.body);
    EXPECT_FALSE(r.result.timed_out);
    EXPECT_LT(r.result.status, 128) << "ended by a signal";
    EXPECT_NE(r.screens.find(c.text), std::string::npos) << r.screens.substr(0, 2000);
    if (!c.line.empty()) {
      EXPECT_NE(r.screens.find(c.line + " Syntax Error:"), std::string::npos)
          << r.screens.substr(0, 2000);
    }
  }
}

}  // namespace
