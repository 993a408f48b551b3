/*
 * Runs tables of argument lists through the option parser and compares the bound variables, the
 * positional list and the exact error text. Parsing writes straight into the variables given at
 * definition, stops at the first positional argument and can be repeated on the remaining words,
 * which is how options after the URLs are read. A separate search then picks the common options
 * out of a positional list without any parser, by rules of its own.
 */
#include "command/core/option_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace command {
namespace {

using Args = std::vector<std::string>;

// The options of a typical command: truth values, numbers and texts, one with a default.
struct Bound {
  // These starting values differ from the defaults given in defineAll, so a field that shows its
  // default afterwards proves that it was written: j goes from 7 to 0 and cloud from empty to
  // "pub".
  bool r = true, dryRun = true;
  int64_t j = 7;
  std::string config = "x", o = "x", cloud;
};

// The parser receives the addresses of the fields and parse writes through them, so b has to live
// as long as p is used.
void defineAll(OptionParser& p, Bound& b) {
  p.boolVar(&b.r, "r", false, "");
  p.boolVar(&b.dryRun, "dryRun", false, "");
  p.intVar(&b.j, "j", 0, "");
  p.stringVar(&b.config, "config", "", "");
  p.stringVar(&b.o, "o", "", "");
  p.stringVar(&b.cloud, "cloud", "pub", "");
}

// One row of the table. The option values are checked on success and on failure alike, the
// positional list only on success.
struct ParseCase {
  const char* what;
  Args args;
  const char* error;  // nullptr: success
  bool r, dryRun;
  int64_t j;
  const char* config;
  const char* o;
  const char* cloud;
  Args positional;
};

TEST(OptionParser, ParsesByTheRulesUsersKnow) {
  // The kind of an option decides what happens to the next word. In "-o", "-r" the text option o
  // takes "-r" as its value, so r stays false. In "-r", "false", "-j", "2" the truth value r takes
  // nothing, "false" becomes the first positional argument, and j keeps its default 0 because
  // parsing has ended there.
  const ParseCase cases[] = {
      {"nothing given keeps the defaults", {}, nullptr, false, false, 0, "", "", "pub", {}},
      {"one and two dashes", {"-r", "--dryRun", "--j=3", "-config", "c.txt"}, nullptr, true, true, 3, "c.txt", "", "pub", {}},
      {"value after an equals sign may hold equals signs and be empty",
       {"-o=a=b", "-config="}, nullptr, false, false, 0, "", "a=b", "pub", {}},
      {"the next argument is a value even when it begins with a dash",
       {"-o", "-r", "-cloud", "--"}, nullptr, false, false, 0, "", "-r", "--", {}},
      {"truth values after an equals sign",
       {"-r=false", "-dryRun=T"}, nullptr, false, true, 0, "", "", "pub", {}},
      {"a truth value never takes the next argument, which ends the options",
       {"-r", "false", "-j", "2"}, nullptr, true, false, 0, "", "", "pub", {"false", "-j", "2"}},
      {"options after the first positional argument stay in the list",
       {"-j", "4", "a.zip", "oss://b", "-r", "-config", "c"}, nullptr, false, false, 4, "", "", "pub",
       {"a.zip", "oss://b", "-r", "-config", "c"}},
      {"a lone dash is positional", {"-r", "-", "-j=1"}, nullptr, true, false, 0, "", "", "pub", {"-", "-j=1"}},
      {"a double dash is dropped and ends the options",
       {"-r", "--", "-dryRun"}, nullptr, true, false, 0, "", "", "pub", {"-dryRun"}},
      {"an empty argument is positional", {"", "-r"}, nullptr, false, false, 0, "", "", "pub", {"", "-r"}},
      {"the last of a repeated option wins", {"-j=1", "-j", "9", "-o=a", "-o=b"}, nullptr, false, false, 9, "", "b", "pub", {}},
      {"signed numbers and the 64-bit limits",
       {"-j=-9223372036854775808"}, nullptr, false, false, INT64_MIN, "", "", "pub", {}},
      {"a plus sign and leading zeros are decimal", {"-j=+010"}, nullptr, false, false, 10, "", "", "pub", {}},

      {"unknown option", {"-r", "-rf"}, "flag provided but not defined: -rf", true, false, 0, "", "", "pub", {}},
      {"unknown option written with two dashes and a value",
       {"--nope=1"}, "flag provided but not defined: -nope", false, false, 0, "", "", "pub", {}},
      {"no abbreviations", {"-conf", "c"}, "flag provided but not defined: -conf", false, false, 0, "", "", "pub", {}},
      {"-h", {"-h"}, "flag: help requested", false, false, 0, "", "", "pub", {}},
      {"--help=1", {"--help=1"}, "flag: help requested", false, false, 0, "", "", "pub", {}},
      {"text option at the end", {"-r", "-o"}, "flag needs an argument: -o", true, false, 0, "", "", "pub", {}},
      {"number option at the end", {"--j"}, "flag needs an argument: -j", false, false, 0, "", "", "pub", {}},
      {"number that does not parse", {"-j", "5x"}, "invalid value \"5x\" for flag -j: parse error",
       false, false, 0, "", "", "pub", {}},
      {"empty number", {"-j="}, "invalid value \"\" for flag -j: parse error", false, false, 0, "", "", "pub", {}},
      {"no base prefixes", {"-j=0x10"}, "invalid value \"0x10\" for flag -j: parse error", false, false, 0, "", "", "pub", {}},
      {"number beyond 64 bits", {"-j=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -j: value out of range", false, false, 0, "", "", "pub", {}},
      {"a bad value is quoted with escapes", {"-j", "a\"b\\c\n\x01"},
       "invalid value \"a\\\"b\\\\c\\n\\x01\" for flag -j: parse error", false, false, 0, "", "", "pub", {}},
      {"bytes that are not UTF-8 and C1 controls are escaped, other text kept", {"-j", "\xff\xe4\xb8\xad\xc2\x85"},
       "invalid value \"\\xff\xe4\xb8\xad\\u0085\" for flag -j: parse error", false, false, 0, "", "", "pub", {}},
      {"bad truth value", {"-dryRun=yes"}, "invalid boolean value \"yes\" for -dryRun: parse error",
       false, false, 0, "", "", "pub", {}},
      {"three dashes", {"---r"}, "bad flag syntax: ---r", false, false, 0, "", "", "pub", {}},
      {"a dash and an equals sign", {"-r", "-=x"}, "bad flag syntax: -=x", true, false, 0, "", "", "pub", {}},
      {"two dashes and an equals sign", {"--=x"}, "bad flag syntax: --=x", false, false, 0, "", "", "pub", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets new variables and a new parser, so no value or positional list carries over
    // from the case before.
    Bound b;
    OptionParser p("lumiraq");
    defineAll(p, b);
    auto st = p.parse(c.args);
    if (c.error == nullptr) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
      EXPECT_EQ(p.args(), c.positional);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.error);
    }
    // Options read before a failure keep their values.
    EXPECT_EQ(b.r, c.r);
    EXPECT_EQ(b.dryRun, c.dryRun);
    EXPECT_EQ(b.j, c.j);
    EXPECT_EQ(b.config, c.config);
    EXPECT_EQ(b.o, c.o);
    EXPECT_EQ(b.cloud, c.cloud);
  }
}

// Without a definition of its own, a help option makes parse fail with an error that callers can
// tell apart by its kind instead of its text. Once "h" is defined, -h is an ordinary truth value
// and parse succeeds.
TEST(OptionParser, HelpRequestIsRecognisableAndDefinedHelpIsAnOption) {
  Bound b;
  OptionParser p("lumiraq");
  defineAll(p, b);
  auto st = p.parse(Args{"-help"});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(HelpRequestedError));

  bool h = false;
  OptionParser q("lumiraq");
  q.boolVar(&h, "h", false, "show help");
  ASSERT_TRUE(q.parse(Args{"-h"}).has_value());
  EXPECT_TRUE(h);
  EXPECT_TRUE(q.defined("h"));
  EXPECT_EQ(q.usage("h"), "show help");
}

// A command reads the options written after its URLs by parsing the rest again with the same
// parser: first-pass values stay unless overridden, and the positional list is replaced.
TEST(OptionParser, SecondPassOverTheArgumentsAfterTheUrls) {
  Bound b;
  OptionParser p("lumiraq");
  defineAll(p, b);
  // The first pass reads j=3 and o="out" and stops at "a.zip", so everything from there on is
  // positional, "-r" included. The second pass starts after the two URLs, sets r, replaces o with
  // "later" and stops again at "x".
  Args line{"-j", "3", "-o", "out", "a.zip", "oss://d/", "-r", "-o=later", "x", "-dryRun"};
  ASSERT_TRUE(p.parse(line).has_value());
  ASSERT_EQ(p.args(), (Args{"a.zip", "oss://d/", "-r", "-o=later", "x", "-dryRun"}));
  EXPECT_FALSE(b.r);

  std::span<const std::string> rest(p.args());
  // The words are copied out first, because the next parse replaces the very list that the span
  // points into.
  Args after(rest.begin() + 2, rest.end());
  ASSERT_TRUE(p.parse(after).has_value());
  EXPECT_TRUE(b.r);
  EXPECT_EQ(b.o, "later");
  // Set in the first pass only: a second parse does not put the defaults back.
  EXPECT_EQ(b.j, 3);
  EXPECT_FALSE(b.dryRun);  // after the stray "x": left for the caller to refuse
  EXPECT_EQ(p.args(), (Args{"x", "-dryRun"}));
}

// An option that holds one value and refuses a second: across the passes of one command line
// too; the other options keep the last value given.
TEST(OptionParser, AnOptionThatRefusesRepeatsFailsOnItsSecondOccurrence) {
  const char* twice = "flag provided more than once: -exclude, only one pattern is kept";
  struct Case {
    const char* what;
    Args first, second;  // the second pass over the words after the URLs (none when empty)
    const char* error;   // nullptr: success
    // The value expected afterwards. When a repeat is refused this is the first one given, as the
    // second never overwrites it.
    const char* exclude;
    const char* o = "";
  } cases[] = {
      {"once", {"-exclude=*.gz", "a", "b"}, {}, nullptr, "*.gz"},
      {"twice before the URLs", {"-exclude=*.gz", "-exclude", "*.tar", "a", "b"}, {}, twice, "*.gz"},
      {"with two dashes", {"--exclude=*.gz", "-exclude=*.tar", "a"}, {}, twice, "*.gz"},
      {"the same pattern again", {"-exclude=*.gz", "-exclude=*.gz", "a"}, {}, twice, "*.gz"},
      {"once before and once after the URLs", {"-exclude=*.gz", "a", "b"}, {"-exclude=*.tar"}, twice, "*.gz"},
      {"twice after the URLs", {"a", "b"}, {"-exclude=ä b", "-r", "-exclude="}, twice, "ä b"},
      {"an empty value counts", {"-exclude=", "-exclude=*.tar", "a"}, {}, twice, ""},
      {"other options still take the last value", {"-o=1", "-o=2", "-exclude=x", "a"}, {"-o=3"}, nullptr, "x", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bound b;
    std::string exclude;
    OptionParser p("lumiraq");
    defineAll(p, b);
    p.stringVar(&exclude, "exclude", "", "");
    p.refuseRepeats("exclude", "only one pattern is kept");
    assist::Status st = p.parse(c.first);
    // The second pass runs on the same parser, and only if the first succeeded. The parser
    // therefore has to remember between the passes that the option was given, otherwise
    // "-exclude=*.gz" before the URLs and "-exclude=*.tar" after them would both be taken.
    if (st && !c.second.empty()) st = p.parse(c.second);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_EQ(exclude, c.exclude);
    EXPECT_EQ(b.o, c.o);
  }
  Bound b;
  OptionParser p("lumiraq");
  defineAll(p, b);
  // Here "exclude" is not defined. Naming an unknown option is a mistake in the program, not in
  // the command line, so it throws instead of returning a status.
  EXPECT_THROW(p.refuseRepeats("exclude", "never defined"), std::logic_error);
}

TEST(OptionParser, DefiningAnOptionTwiceIsAProgrammingError) {
  bool a = false;
  OptionParser p("lumiraq");
  p.boolVar(&a, "r", false, "");
  EXPECT_THROW(p.boolVar(&a, "r", false, ""), std::logic_error);
  // A name is given without its dash, so one that begins with a dash is refused even though it is
  // new.
  EXPECT_THROW(p.boolVar(&a, "-x", false, ""), std::logic_error);
}

// The search updates its values in place: "before" is what it starts from and "after" what it must
// leave, also when it fails.
struct SearchCase {
  const char* what;
  CommonOptionValues before;
  Args positional;
  const char* error;  // nullptr: success
  CommonOptionValues after;
};

TEST(OptionParser, FindsCommonOptionsAmongPositionalArguments) {
  // The search is stricter than the parser about the next word: "-config", "-r" is an error here,
  // while the parser would take "-r" as the value. An empty next word is accepted. It knows
  // nothing of other options, so in "-meta", "-config", "/c" it finds -config although the parser
  // would read that as the value of -meta.
  const SearchCase cases[] = {
      {"nothing to find", {}, {"a.zip", "oss://d/"}, nullptr, {}},
      {"-config and its path after two URLs", {}, {"a", "b", "-config", "/tmp/c"}, nullptr, {"/tmp/c", "", "", "", ""}},
      {"arguments are trimmed, values taken untrimmed", {}, {" -config ", " /tmp/c "}, nullptr, {" /tmp/c ", "", "", "", ""}},
      {"an empty next argument is a value", {}, {"-config", ""}, nullptr, {}},
      {"-config= gives an empty value", {}, {"a", "-config="}, nullptr, {}},
      {"-config= keeps the rest of the trimmed argument", {}, {" -config=/a b "}, nullptr, {"/a b", "", "", "", ""}},
      {"the first match wins", {}, {"-config=/one", "-config", "/two"}, nullptr, {"/one", "", "", "", ""}},
      {"a field already set is not searched", {"/set", "", "", "", ""}, {"-config"}, nullptr, {"/set", "", "", "", ""}},
      {"the credential options, in both forms", {},
       {"oss://x", "-i", "AK", "-k=SK", "-t", "TOK", "-e=http://e"}, nullptr, {"", "AK", "SK", "TOK", "http://e"}},
      {"the two-dash form is not found", {}, {"a", "--config", "/c"}, nullptr, {}},
      {"a -config that is another option's value is found too", {}, {"a", "-meta", "-config", "/c"}, nullptr,
       {"/c", "", "", "", ""}},
      {"-config at the end", {}, {"a", "b", "-config"}, "The config url is not set correctly!", {}},
      {"-config followed by an option", {}, {"a", "-config", "-r"}, "The config url is not set correctly!", {}},
      {"-i at the end", {}, {"oss://x", "-i"}, "The config Access key is not set correctly!", {}},
      {"-k followed by an option", {}, {"-k", "-x"}, "The config Secrete key is not set correctly!", {}},
      {"-t at the end, after -config was found", {}, {"-config=/c", "-t"}, "The config Secrete token is not set correctly!",
       {"/c", "", "", "", ""}},
      {"-e at the end", {}, {"-e"}, "The config Endpoint is not set correctly!", {}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, since the search writes into its second argument and the table is const.
    CommonOptionValues v = c.before;
    auto st = findCommonOptionsInPositional(c.positional, v);
    if (c.error == nullptr) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.error);
    }
    // Compared after a failure too: with "-config=/c", "-t" the path has been stored before the
    // missing token is noticed, and it stays.
    EXPECT_EQ(v.configUrl, c.after.configUrl);
    EXPECT_EQ(v.ak, c.after.ak);
    EXPECT_EQ(v.sk, c.after.sk);
    EXPECT_EQ(v.token, c.after.token);
    EXPECT_EQ(v.endpoint, c.after.endpoint);
  }
}

}  // namespace
}  // namespace command
