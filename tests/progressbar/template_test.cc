/*
 * Tests the template engine in two steps: compiling a text against a table of functions, then
 * executing the result with a State to produce the line. The syntax tests bring their own small
 * function table, so they do not depend on the built-in elements; the last two go through
 * getTemplate, which uses the registered elements and caches what compiled. An unknown name or bad
 * syntax fails at compile time, a wrong argument or a failing function only at execution.
 */
#include "progressbar/template.h"

#include <gtest/gtest.h>

#include "progressbar/element.h"
#include "progressbar/progress_bar.h"

namespace progressbar {
namespace {

FuncMap testFuncs() {
  FuncMap f;
  // "tag" prints its text arguments in brackets; "." is shown as "S".
  f["tag"] = [](std::span<const TemplateValue> values) -> assist::Result<std::string> {
    std::string out = "[";
    for (const auto& v : values) out += std::holds_alternative<State*>(v) ? "S" : std::get<std::string>(v) + ",";
    return out + "]";
  };
  f["fails"] = [](std::span<const TemplateValue>) -> assist::Result<std::string> { return assist::fail("no luck"); };
  return f;
}

TEST(Template, Executes) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a{{tag . }}b", "a[S]b"},
      {"{{ tag  .  \"x\"   \"y\" }}", "[Sx,y,]"},
      {"{{tag . | tag \"p\"}}", "[p,[S],]"},  // the left result is the last argument
      {"{{tag \"q\\\"\\\\\\x41\"}}", "[q\"\\A,]"},
      {"{{/* a note */}}x", "x"},
      {"{{tag . }}{{tag . }}", "[S][S]"},
  };
  ProgressBar bar(0);
  State state(bar);
  for (const auto& c : cases) {
    auto t = Template::compile(c.text, testFuncs());
    ASSERT_TRUE(t) << c.text << ": " << t.error().text();
    std::string out;
    ASSERT_TRUE((*t)->execute(&state, out));
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(Template, CompileErrors) {
  // The number in each message is the line of the fault, so a leading line feed makes it 2. An
  // open quote swallows the closing braces, which is why the string is reported and not the
  // action.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{{nosuch . }}", "template: bar:1: function \"nosuch\" not defined"},
      {"{{tag . ", "template: bar:1: unclosed action"},
      {"{{tag \"open}}", "template: bar:1: unterminated quoted string"},
      {"{{ }}", "template: bar:1: missing value for command"},
      {"{{tag . | }}", "template: bar:1: missing command after \"|\""},
      {"{{tag .x}}", "template: bar:1: unexpected \".\" in operand"},
      {"\n{{tag 12}}", "template: bar:2: unexpected \"1\" in operand"},
  };
  for (const auto& c : cases) {
    auto t = Template::compile(c.text, testFuncs());
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().text(), c.error);
  }
}

TEST(Template, AFailingFunctionFailsTheExecution) {
  auto t = Template::compile("a{{fails . }}b", testFuncs());
  ASSERT_TRUE(t);
  std::string out;
  // A null state will do, since "fails" never looks at its arguments.
  auto done = (*t)->execute(nullptr, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "template: bar: error calling fails: no luck");
}

TEST(Template, ElementsNeedTheStateFirst) {
  auto t = getTemplate("{{percent \"x\"}}");
  ASSERT_TRUE(t);
  ProgressBar bar(10);
  State state(bar);
  std::string out;
  // Compiling checks the name alone, so the missing state shows up here, when percent is called.
  EXPECT_FALSE((*t)->execute(&state, out));
}

TEST(Template, TheCacheKeepsOnlyCompiledTextsAndLaterElementsReachOnlyLaterTexts) {
  EXPECT_FALSE(getTemplate("{{lateElement . }}"));
  RegisterElement("lateElement", std::make_shared<ElementFunc>([](State&, auto) { return std::string("v1"); }), false);
  auto first = getTemplate("{{lateElement . }}");
  ASSERT_TRUE(first);  // the failed compile was not cached
  // The same pointer both times means that the second call was served from the cache.
  EXPECT_EQ(getTemplate("{{lateElement . }}")->get(), first->get());

  RegisterElement("lateElement", std::make_shared<ElementFunc>([](State&, auto) { return std::string("v2"); }), false);
  ProgressBar bar(0);
  State state(bar);
  std::string before, after;
  ASSERT_TRUE((*getTemplate("{{lateElement . }}"))->execute(&state, before));
  // The trailing space makes this a different text for the cache, so it is compiled anew and finds
  // the replaced element.
  ASSERT_TRUE((*getTemplate("{{lateElement . }} "))->execute(&state, after));
  EXPECT_EQ(before, "v1");   // compiled before the replacement
  EXPECT_EQ(after, "v2 ");
}

}  // namespace
}  // namespace progressbar
