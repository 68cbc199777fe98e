// The language reference is complete: every keyword of the tokenizer's table
// and every built-in variable and function the installer registers appears
// in docs/script.md, and every key of the machine profile's table has its
// row in docs/profile.md. A keyword, built-in or key added without
// documentation fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "script/builtins.h"
#include "script/token.h"

namespace {

std::string upper_doc() {
  std::ifstream in(std::string(SETLOAD_SOURCE_DIR) + "/docs/script.md");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The name as a whole word, in any case: not part of a longer name.
bool mentions(const std::string& doc, const std::string& name) {
  for (size_t at = doc.find(name); at != std::string::npos; at = doc.find(name, at + 1)) {
    bool before_ok = at == 0 || !name_char(doc[at - 1]);
    size_t end = at + name.size();
    bool after_ok = end >= doc.size() || !name_char(doc[end]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

// The table setup_builtins registers from.
std::vector<std::string> builtin_names() {
  std::vector<std::string> names;
  for (size_t i = 0; i < builtin_count(); ++i) names.push_back(builtin_name(i));
  return names;
}

TEST(Docs, EveryKeywordIsInTheReference) {
  std::string doc = upper_doc();
  ASSERT_FALSE(doc.empty()) << "docs/script.md not found";
  int keywords = 0;
  for (int row = 0; row < KEYWORD_ROWS; ++row) {
    std::string name = keyword_table[row].name;
    if (name.empty() || name[0] != '@') continue;
    ++keywords;
    EXPECT_TRUE(mentions(doc, name)) << name << " (token " << row << ") is not documented";
  }
  EXPECT_GT(keywords, 100);
}

TEST(Docs, EveryBuiltinIsInTheReference) {
  std::string doc = upper_doc();
  std::vector<std::string> names = builtin_names();
  ASSERT_GT(names.size(), 80u) << "the built-ins were not registered";
  for (const std::string& name : names)
    EXPECT_TRUE(mentions(doc, name)) << name << " is not documented";
}

// Every key of the profile parser's table, as a table row of docs/profile.md.
TEST(Docs, EveryProfileKeyIsInTheProfilePage) {
  std::ifstream in(std::string(SETLOAD_SOURCE_DIR) + "/docs/profile.md");
  std::stringstream text;
  text << in.rdbuf();
  std::string doc = text.str();
  ASSERT_FALSE(doc.empty()) << "docs/profile.md not found";
  ASSERT_GT(profile_key_count(), 20u);
  for (size_t i = 0; i < profile_key_count(); ++i) {
    std::string row = std::string("| `") + profile_key_name(i) + "` |";
    EXPECT_NE(doc.find(row), std::string::npos) << profile_key_name(i) << " has no row in docs/profile.md";
  }
}

// The check itself: a name that is only part of a longer one does not count.
TEST(Docs, OnlyWholeNamesCount) {
  EXPECT_TRUE(mentions("USE @OUT HERE", "@OUT"));
  EXPECT_FALSE(mentions("USE @OUTABS HERE", "@OUT"));
  EXPECT_TRUE(mentions("`@@`", "@@"));
  EXPECT_FALSE(mentions("NOT_SIMULATE", "SIMULATE"));
}

}  // namespace
