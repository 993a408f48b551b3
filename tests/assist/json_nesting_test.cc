/*
 * Table test for JsonNestsDeeperThan, which tells whether the brackets of a text open deeper than
 * a limit. A row gives the text, the limit and the expected answer, and its label is printed when
 * it fails. Reaching the limit is still allowed: {"a":[{"b":[]}]} opens two objects and two lists,
 * so a limit of 3 gives true and a limit of 4 gives false.
 */
#include "assist/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Balanced lists nested n deep, so lists(3) is [[[]]] and goes past a limit of 2.
std::string lists(int n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    const char* what;
    std::string text;
    int limit;
    bool deeper;
  };
  const Case cases[] = {
      {"nothing", "", 0, false},
      {"a bare value", "\"text\"", 0, false},
      {"one object at a limit of one", R"({"a":1})", 1, false},
      {"one object at a limit of none", R"({"a":1})", 0, true},
      {"objects and lists mixed", R"({"a":[{"b":[]}]})", 3, true},
      {"the same at its own depth", R"({"a":[{"b":[]}]})", 4, false},
      {"siblings do not add up", R"([[1],[2],{"a":[3]},[[4]]])", 3, false},
      {"brackets inside a string", R"({"a":"[[[[{{{{"})", 1, false},
      {"an escaped quote keeps the string open", R"({"a":"\"[[[["})", 1, false},
      {"an escaped backslash ends before the quote", R"({"a":"\\",  "b":[[]]})", 2, true},
      {"a key holding brackets", R"({"[[[":{}})", 2, false},
      {"at the default limit", lists(assist::kJsonNestingLimit), assist::kJsonNestingLimit, false},
      {"one past the default limit", lists(assist::kJsonNestingLimit + 1), assist::kJsonNestingLimit, true},
      {"a hundred thousand levels", lists(100000), assist::kJsonNestingLimit, true},
      {"opened and never closed", std::string(100, '['), 64, true},
      {"stray closers do not make room", "]]]]" + lists(3), 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assist::JsonNestsDeeperThan(c.text, c.limit), c.deeper) << c.what;
  }
}

}  // namespace
