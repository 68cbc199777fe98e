// Group and option selections changed by @SETGROUP, @CLEARGROUP,
// @SETOPTION, @CLEAROPTION and the flush functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/functions.h"
#include "support/run_state.h"

namespace {

std::string groups_of(const run_state& rs) { return rs.groups ? rs.groups : "(none)"; }

TEST(FunctionsSelect, Groups) {
  // Each case: letters set one after another, then letters cleared.
  struct {
    const char* set;
    const char* clear;
    const char* want;
  } cases[] = {
      {"bb", "", "B"},
      {"ABC", "A", "CB"},      // the last letter takes the cleared one's place
      {"ABC", "C", "AB"},      // the last letter is cut off
      {"ABC", "b", "AC"},
      {"A", "A", "(none)"},    // the only letter: no group selected
      {"AB", "BA", "(none)"},
      {"AB", "X", "AB"},       // not selected: nothing changes
      {"", "A", "(none)"},
      {"abcdefghijklmnopqrstuvwxyzABC", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
  };
  for (const auto& c : cases) {
    run_state rs{};
    for (const char* p = c.set; *p; ++p) set_group(&rs, *p);
    for (const char* p = c.clear; *p; ++p) clear_group(&rs, *p);
    EXPECT_EQ(groups_of(rs), c.want) << "set " << c.set << " clear " << c.clear;
    flush_groups(&rs);
    EXPECT_EQ(rs.groups, nullptr);
  }
}

TEST(FunctionsSelect, GroupTest) {
  run_state rs{};
  EXPECT_FALSE(group_selected(&rs, 'A'));
  set_group(&rs, 'q');
  EXPECT_TRUE(group_selected(&rs, 'Q'));
  EXPECT_TRUE(group_selected(&rs, 'q'));
  EXPECT_FALSE(group_selected(&rs, 'A'));
  EXPECT_FALSE(group_selected(&rs, 0));
  flush_groups(&rs);
  flush_groups(&rs);  // flushing an empty selection is harmless
}

}  // namespace

namespace {

std::vector<uint16_t> options_of(const run_state& rs) {
  std::vector<uint16_t> out;
  for (const option_rec* o = rs.options; o; o = o->next) out.push_back(o->number);
  return out;
}

TEST(FunctionsSelect, Options) {
  struct {
    std::vector<uint16_t> set;
    std::vector<uint16_t> clear;
    std::vector<uint16_t> want;  // list order, head first
  } cases[] = {
      {{1, 2, 3}, {}, {3, 2, 1}},   // new numbers at the head
      {{5, 5}, {}, {5}},
      {{1, 2, 3}, {3}, {2, 1}},     // the head: its successor moves into it
      {{1, 2, 3}, {2}, {3, 1}},
      {{1, 2, 3}, {1}, {3, 2}},     // the last node is unlinked
      {{1}, {1}, {}},
      {{1, 2}, {7}, {2, 1}},
      {{65535, 0}, {65535}, {0}},
  };
  for (const auto& c : cases) {
    run_state rs{};
    for (uint16_t n : c.set) set_option(&rs, n);
    for (uint16_t n : c.clear) clear_option(&rs, n);
    EXPECT_EQ(options_of(rs), c.want);
    for (uint16_t n : c.want) EXPECT_TRUE(option_selected(&rs, n));
    for (uint16_t n : c.clear) EXPECT_FALSE(option_selected(&rs, n));
    flush_options(&rs);
    EXPECT_EQ(rs.options, nullptr);
  }
}

}  // namespace
