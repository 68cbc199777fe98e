// The variable store and the assignment statement of every type.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/drives.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "script_child.h"
#include "support/memory.h"

namespace {

// Declares the variables of the cases, with drives A, B and C present.
void declare(run_state* rs) {
  // Index 0 is drive A. The drive rows depend on C being the highest existing drive, since a
  // letter above it steps down to C.
  for (int d = 0; d < 3; ++d) drive_table(d)->drive_flags = DRV_EXISTS;
  // @SIM below can be assigned once this variable is nonzero. @RO lacks VF_SIMULATE and stays
  // read-only either way.
  insert_var(rs, "SIMULATE", VT_INTEGER, 0);
  insert_var(rs, "COUNT", VT_INTEGER, 0);
  insert_var(rs, "@B", VT_BYTE, 0);
  insert_var(rs, "S", VT_STRING, 0);
  // Gives @T a starting text, so that rows can read it before any statement has set it.
  permanent_copy(&insert_var(rs, "@T", VT_STRING, 0)->text_value, "tee");
  insert_var(rs, "D", VT_DIR, 0);
  insert_var(rs, "@V", VT_DRIVE, 0);
  insert_var(rs, "@RO", VT_INTEGER, VF_READONLY);
  insert_var(rs, "@SIM", VT_INTEGER, VF_READONLY | VF_SIMULATE);
  insert_var(rs, "@P", VT_PROC, 0);
}

// The type decides which field holds the value: integers use value, bytes and drives share
// byte_value, and a drive is kept there as its letter. The brackets set an empty text apart from
// one that was never set, shown as null.
std::string value_of(const var_rec* v) {
  switch (v->type) {
    case VT_INTEGER: return std::to_string(v->value);
    case VT_BYTE: return std::to_string(v->byte_value);
    case VT_DRIVE: return std::string(1, static_cast<char>(v->byte_value));
    default: {
      if (!v->text_value) return "null";
      std::string text = "[";
      text += v->text_value;
      text += ']';
      return text;
    }
  }
}

// Runs each statement as the compiler would (name token, then assign_var),
// then shows the variable named by want_var.
script_body assignments(const char* want_var) {
  return [want_var](run_state* rs, int h) {
    declare(rs);
    // assign_var works on the token just read, so token has to come first. A refused statement is
    // reported and the loop goes on with whatever is left of the script.
    for (int16_t t; (t = token(h, rs)) != TK_EOF;)
      if (!assign_var(h, rs, 0)) emit("(no assignment at %s)", token_text);
    // Read after the whole script has run, so a row can change a source variable later and show
    // that the target kept its value.
    emit("%s", value_of(need_var(rs, want_var)).c_str());
  };
}

TEST(Vars, Assignments) {
  // Some results worth tracing: (300) stored in a byte wraps to 300 - 256 = 44. The text "x@T" is
  // expanded when it is assigned, giving xtee even though @T changes afterwards. A directory loses
  // its drive, is put in capitals, ends at a blank or semicolon and gets a closing backslash. For
  // a drive, (90) is the code of Z, which steps down to C.
  struct {
    const char* script;
    const char* var;
    const char* want;  // value, or the reported text
    bool error;
  } cases[] = {
      {"count = 5", "COUNT", "5", false},
      {"COUNT=5", "COUNT", "(no assignment at COUNT=5)0", false},  // one word, not an assignment
      {"CoUnT = (3 + 4)", "COUNT", "7", false},
      {"COUNT = 12K", "COUNT", "12288", false},
      {"COUNT = (-1)", "COUNT", "-1", false},
      {"COUNT = -1", "", "\"Character '-'in rvalue for @Integer assignment\" was not expected", true},
      {"@B = (300) COUNT = @B", "COUNT", "44", false},
      {"COUNT = @T", "", "\"An integer or byte variable\" expected but not found", true},
      {"COUNT = @CLS", "", "\"@CLS\" was not expected", true},
      {"COUNT = 3000000000", "", "3000000000 is too high for COUNT -- number may be at most 2147483647", true},
      {"S = \"x@T\" @T = \"later\"", "S", "[xtee]", false},
      {"S = @T @T = \"later\"", "S", "[tee]", false},  // S keeps its own copy
      {"S = @COUNT", "", "\"@COUNT\" was not expected", true},
      {"S = @V", "", "\"@QString type variable\" expected but not found", true},
      {"D = \"c:\\apps\\tools extra\"", "D", "[\\APPS\\TOOLS\\]", false},
      {"D = \"\"", "D", "[\\]", false},
      {"D = \"  apps;old\"", "D", "[\\APPS\\]", false},
      {"D = \"\\x\\\"", "D", "[\\X\\]", false},  // no escapes in a directory text
      {"D = @T", "D", "[\\TEE\\]", false},
      {"D = @RO", "", "\"@Dir or @QString type variable\" expected but not found", true},
      {"D = @FILE", "", "\"@FILE\" was not expected", true},
      {"@V = E", "@V", "C", false},  // E does not exist: the nearest drive below
      {"@V = b", "@V", "B", false},
      {"@V = (90)", "@V", "C", false},
      {"@V = ('a')", "@V", "A", false},
      {"@V = a @B = (66) @V = @V", "@V", "A", false},
      {"@V = @B", "", "\"A drive variable\" expected but not found", true},
      {"@V = 1", "", "\"A drive letter or a legal drive specifier\" expected but not found", true},
      {"@RO = 5", "", "\"Setting read-only variable @RO\" was not expected", true},
      {"@SIM = 5", "", "\"Setting read-only variable @SIM\" was not expected", true},
      {"SIMULATE = 1 @SIM = 5", "@SIM", "5", false},
      {"SIMULATE = 1 @RO = 5", "", "Setting read-only variable @RO", true},
      {"NOSUCH = 1", "", "Illegal variable reference: \"NOSUCH\"", true},
      {"@P = 1", "COUNT", "(no assignment at @P)(no assignment at )0", false},
  };
  for (const auto& c : cases) {
    script_result r = run_script(c.script, assignments(c.var));
    // Error rows leave var empty, because the report ends the run before the variable would be
    // looked up.
    if (c.error) {
      SCOPED_TRACE(c.script);
      EXPECT_REPORTED(r, c.want);
    } else {
      EXPECT_EQ(r.out, std::string(c.want) + "<end>") << c.script << "\n" << r.screen;
    }
  }
}

TEST(Vars, DriveStepDownBelowTheFirstDrive) {
  // declare is not called, so no drive is marked as existing. The step down from C passes 67, 66
  // and 65 and stops at 64, one below A.
  script_result r = run_script("@V = C", [](run_state* rs, int h) {
    insert_var(rs, "@V", VT_DRIVE, 0);
    token(h, rs);
    assign_var(h, rs, 0);
    emit("%d", need_var(rs, "@v")->byte_value);
  });
  EXPECT_EQ(r.out, "64<end>");  // no drive exists: below 'A'
}

TEST(Vars, DeclineAndNonAssignments) {
  script_result r = run_script("COUNT = 5", [](run_state* rs, int h) {
    declare(rs);
    token(h, rs);
    // With 1 as the last argument the assignment is refused. The refusal must leave the statement
    // intact, because the next call assigns from the same token without another call to token. The
    // output 0, 1, 5 shows both results and then the value.
    emit("%d", assign_var(h, rs, 1));
    emit("%d", assign_var(h, rs, 0));
    emit("%s", value_of(need_var(rs, "count")).c_str());
  });
  EXPECT_EQ(r.out, "015<end>");
}

int handler_runs;
// Stores the number of runs so far in the record, so the value itself tells how often the handler
// was called.
void count_runs(run_state*, int, var_rec* v) { v->value = ++handler_runs; }

TEST(Vars, StoreAndLookup) {
  script_result r = run_script("", [](run_state* rs, int h) {
    var_rec* first = insert_var(rs, "dup", VT_INTEGER, 0);
    // Same name in another case and with another type: it does not replace the first record, and
    // find_var must still return that one.
    insert_var(rs, "DUP", VT_STRING, 0);
    var_rec* f = insert_func(rs, "@fn", VT_INTEGER, count_runs);
    // find_var writes capitals into the caller's buffer, so it needs an array here and not a
    // string literal.
    char name[] = "Dup";
    emit("%d %s ", find_var(rs, name) == first, name);  // upper-cased in place
    char fn[] = "@FN";
    emit("%d ", f->var_flags == (VF_COMPUTED | VF_READONLY));
    // Four lookups follow, but the value ends at 2: the two lookup_var calls run the handler,
    // while find_var and need_var, which get no script handle to pass on, do not.
    find_var(rs, fn);
    lookup_var(rs, h, fn);
    lookup_var(rs, h, fn);
    need_var(rs, "@fn");
    emit("%d ", f->value);
    char missing[] = "nope";
    // For an unknown name these two return null, whereas need_var ends the run with a report, as
    // checked below.
    emit("%d", find_var(rs, missing) == nullptr && lookup_var(rs, h, missing) == nullptr);
  });
  EXPECT_EQ(r.out, "1 DUP 1 2 1<end>");
  EXPECT_REPORTED(run_script("", [](run_state* rs, int) { need_var(rs, "@IMMEDIATE"); }),
                  "Nonexistant variable \"@IMMEDIATE\" referenced!");
}

// Enough names to make the index grow several times, with duplicates and
// labels among them: lookups still find the oldest record of a name, the list
// keeps insertion order, and dropping the labels uncovers a later record that
// shares a label's name.
TEST(Vars, IndexAtScaleAndDroppedLabels) {
  script_result r = run_script("", [](run_state* rs, int) {
    constexpr int N = 20000;
    std::vector<var_rec*> first(N);
    char name[32];
    for (int i = 0; i < N; ++i) {
      std::snprintf(name, sizeof name, "v%d", i);
      // Keeps the oldest record of the name for comparison. The name buffer is reused at once, so
      // the store must hold its own copy of the text.
      first[i] = insert_var(rs, name, VT_INTEGER, 0);
      if (i % 7 == 0) insert_var(rs, name, VT_STRING, 0);
      std::snprintf(name, sizeof name, "LABEL_L%d", i);
      if (i % 3 == 0) insert_var(rs, name, VT_LABEL, 0);
    }
    // The label goes in first and hides the integer of the same name until drop_labels removes it.
    var_rec* label_q = insert_var(rs, "LABEL_Q", VT_LABEL, 0);
    var_rec* plain_q = insert_var(rs, "label_q", VT_INTEGER, 0);
    int wrong = 0;
    for (int i = 0; i < N; ++i) {
      std::snprintf(name, sizeof name, "V%d", i);
      if (find_var(rs, name) != first[i]) ++wrong;
    }
    char q[] = "LABEL_Q";
    emit("wrong=%d q=%d ", wrong, find_var(rs, q) == label_q);
    drop_labels(rs);
    size_t count = 0, out_of_order = 0;
    int next = 0;
    for (var_rec* v = rs->vars; v; v = v->next, ++count) {
      if (v->type == VT_LABEL) ++out_of_order;
      // The plain_q test must come before first[next++]. That record is last in the list, when
      // next is already 20000, and indexing first with it would read past the end.
      if (v->type == VT_INTEGER && v != plain_q && v != first[next++]) ++out_of_order;
    }
    char l3[] = "LABEL_L3";
    emit("count=%zu order=%zu q=%d l3=%d ", count, out_of_order, find_var(rs, q) == plain_q,
         find_var(rs, l3) == nullptr);
    // A name whose label was dropped must be accepted again, and lookups must then find the new
    // record.
    var_rec* again = insert_var(rs, "LABEL_L3", VT_LABEL, 0);
    emit("again=%d", find_var(rs, l3) == again);
  });
  // The count is 20000 integers, 2858 string duplicates (i divisible by 7) and plain_q, together
  // 22859; the labels are gone.
  EXPECT_EQ(r.out, "wrong=0 q=1 count=22859 order=0 q=1 l3=1 again=1<end>") << r.screen;
}

}  // namespace
