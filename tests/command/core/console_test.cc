/*
 * Checks what the console helpers print, log and ask. Output is captured in the process itself
 * where nothing is read, while the prompts run in a child process that gets its standard input
 * from the test and reports through its exit code or output. Errors come either as plain messages
 * or as service errors with status, code, message and request id, and the tests pin down how each
 * kind appears to the user, in logs and in reports. The last test covers the shared progress
 * counters, which keep their values from one test to the next.
 */
#include "command/core/console.h"

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "capture.h"
#include "child.h"
#include "command/core/misc.h"
#include "fyr/error.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace {

// Builds the service's own error type and converts it with toError, so the functions under test
// have to recover the four fields from a general assist::Error.
assist::Error serviceError(int status, std::string code, std::string message, std::string requestId) {
  fyr::FyrError e;
  e.StatusCode = status;
  e.Code = std::move(code);
  e.Message = std::move(message);
  e.RequestId = std::move(requestId);
  return e.toError();
}

TEST(Console, PrintfFillsOnlyWhenGivenValues) {
  testcapture::Stdout out;
  // Without values the text is not treated as a format, so "100%" and "%s" come out unchanged.
  // With values it is: "%-5s|" pads "ab" to five columns. A line break is added in both cases.
  command::printLine("100% done, %s unchanged");
  command::printLine("Folder number is: %d", 3);
  command::printLine("");
  command::printLine(std::string("%-5s|"), "ab");
  EXPECT_EQ(out.text(), "100% done, %s unchanged\nFolder number is: 3\n\nab   |\n");
}

TEST(Console, ErrorsPrintInTheirUserForm) {
  struct Case {
    std::optional<assist::Error> err;
    const char* want;
  };
  // No error and SkipError print nothing. The provider's names are cut out of a service message
  // but the blanks around them stay, so "AWS denied: Amazon says amz" becomes " denied:  says ".
  // For a wrapped service error the inner fields are shown and the wrapping text "while listing"
  // is dropped.
  const Case cases[] = {
      {std::nullopt, ""},
      {assist::Error(command::SkipError), ""},
      {assist::Error::message("disk is full"), "Error: disk is full\n"},
      {serviceError(403, "AccessDenied", "AWS denied: Amazon says amz", "rid-1"),
       "Error: Status [403], error code [AccessDenied], error message [ denied:  says ], request id [rid-1]\n"},
      {assist::Error::wrap("while listing", serviceError(404, "NoSuchKey", "gone", "rid-2")),
       "Error: Status [404], error code [NoSuchKey], error message [gone], request id [rid-2]\n"},
      // A reply without a body (a HEAD) names no code: the status stands in for it.
      {serviceError(404, "", "", "rid-4"), "Error: Status [404], error code [404], error message [], request id [rid-4]\n"},
  };
  for (const Case& c : cases) {
    testcapture::Stdout out;
    // The missing error is passed as a null pointer, which printError has to accept.
    command::printError(c.err ? &*c.err : nullptr);
    EXPECT_EQ(out.text(), c.want);
  }
  testcapture::Stdout out;
  // Percent signs in an error's message must not be taken for format directives.
  command::printWarn(assist::Error::message("50% of %s"));
  EXPECT_EQ(out.text(), "Warn: 50% of %s\n");
}

TEST(Console, ErrorDetailsForLogsAndReports) {
  assist::Error service = serviceError(500, "InternalError", "awsbroken", "rid-9");
  auto logged = command::doLogError(&service, assist::Level::ERROR, "upload failed");
  EXPECT_EQ(logged.requestId, "rid-9");
  EXPECT_EQ(logged.text,
            "upload failed, status [500], error code [InternalError], error message [broken], request id [rid-9]");
  auto info = command::getErrorInfo(service);
  EXPECT_EQ(info.status, 500);
  EXPECT_EQ(info.code, "InternalError");
  EXPECT_EQ(info.message, "awsbroken") << "report lines keep the message as received";
  EXPECT_EQ(info.requestId, "rid-9");

  // Report lines and logs show the status of a reply that named no code; a body that failed
  // to arrive (status 0) has none to show.
  assist::Error headOnly = serviceError(404, "", "", "rid-5");
  EXPECT_EQ(command::getErrorInfo(headOnly).code, "404");
  EXPECT_EQ(command::doLogError(&headOnly, assist::Level::ERROR, "head failed").text,
            "head failed, status [404], error code [404], error message [], request id [rid-5]");
  // Status 0 must not stand in for the code, or the report would show a meaningless "0".
  EXPECT_EQ(command::getErrorInfo(serviceError(0, "", "cut off", "")).code, "");

  assist::Error plain = assist::Error::message("no space");
  logged = command::doLogError(&plain, assist::Level::WARN, "write");
  EXPECT_EQ(logged.text, "write, error [no space]");
  EXPECT_EQ(logged.requestId, "");
  // With a null error only the given text remains, without an ", error" part.
  logged = command::doLogError(nullptr, assist::Level::WARN, "just 100%");
  EXPECT_EQ(logged.text, "just 100%");

  // Wrapping a null error still yields a usable one: it carries the request id and a stock
  // message, with status 0 and no code.
  assist::Error wrappedNone = command::wrapWithRequestId(nullptr, "rid-3");
  info = command::getErrorInfo(wrappedNone);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.code, "");
  EXPECT_EQ(info.message, "Unknown error");
  EXPECT_EQ(info.requestId, "rid-3");
  assist::Error wrapped = command::wrapWithRequestId(&plain, "rid-4");
  EXPECT_EQ(command::getErrorInfo(wrapped).message, "no space");

  testcapture::Stdout out;
  // Unlike doLogError, which returns the text, logError returns the request id and also prints the
  // line. The "5%" shows that the caller's text is not used as a format.
  EXPECT_EQ(command::logError(&service, assist::Level::ERROR, "get 5%"), "rid-9");
  EXPECT_EQ(out.text(),
            "get 5%, status [500], error code [InternalError], error message [broken], request id [rid-9]\n");
}

// Names and a peer's texts reach the console and the tool log escaped, so they can neither
// forge a line nor move the terminal; the program's own layout (line breaks) is kept.
TEST(Console, ControlCharactersFromOutsideAreEscaped) {
  struct Case {
    std::optional<assist::Error> err;
    const char* printed;
    const char* logged;
  };
  // Each control byte turns into visible characters: the one byte 0x1b becomes the four characters
  // \x1b. The line break inside a message is escaped as well, so "Error: forged]" cannot start a
  // line of its own.
  const Case cases[] = {
      {assist::Error::message("cannot open [a\nError: forged]"), "Error: cannot open [a\\nError: forged]\n",
       "x, error [cannot open [a\\nError: forged]]"},
      {serviceError(500, "Bad\x1b[2J", "msg\r\nline", "rid\x07"),
       "Error: Status [500], error code [Bad\\x1b[2J], error message [msg\\r\\nline], request id [rid\\x07]\n",
       "x, status [500], error code [Bad\\x1b[2J], error message [msg\\r\\nline], request id [rid\\x07]"},
  };
  for (const Case& c : cases) {
    testcapture::Stdout out;
    command::printError(&*c.err);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(command::doLogError(&*c.err, assist::Level::ERROR, "x").text, c.logged);
  }
  testcapture::Stdout out;
  command::printWarn(assist::Error::message("tab\there"));
  // The break in the format is the program's own and passes, while the ESC, BEL and CR in the
  // argument are escaped. The next call shows that an ESC is escaped even in a text without
  // values.
  command::printLine("two\nlines %s", "and \x1b]0;title\x07 \r");
  command::printLine("bare \x1b[31mred");
  EXPECT_EQ(out.text(), "Warn: tab\\there\ntwo\nlines and \\x1b]0;title\\x07 \\r\nbare \\x1b[31mred\n");
}

// Both questions read "y" and "yes" in any case between blanks as yes; Enter alone is yes only
// for the question whose yes removes and overwrites nothing. Every no says that nothing was done.
TEST(Console, ConfirmAnswers) {
  constexpr const char* kNotYes = "The answer is not yes: nothing was done\n";
  constexpr const char* kNoAnswer = "No answer could be read (EOF): nothing was done\n";
  struct Case {
    const char* input;
    bool yes;       // confirm, for a question whose yes removes or overwrites something
    bool enterYes;  // confirmEnterIsYes
  };
  // Only a bare Enter separates the two questions; a line of blanks is a no for both. The last row
  // has no line end and still counts as an answer, while the empty input before it is an end of
  // file.
  const Case cases[] = {{"\n", false, true},       {"y\n", true, true},   {"Y\n", true, true},
                        {"  y \r\n", true, true},   {"yes\n", true, true}, {" YeS\t\n", true, true},
                        {"n\n", false, false},      {"no\n", false, false}, {"ye\n", false, false},
                        {"   \n", false, false},    {"y y\n", false, false}, {"", false, false},
                        {"y", true, true}};
  for (const Case& c : cases) {
    for (bool enterIsYes : {false, true}) {
      std::string input = c.input;
      // Runs in a child so that the prompt can read the given input as its standard input. _Exit
      // ends the child at once, and exit code 0 stands for yes.
      auto result = testchild::run(
          [enterIsYes] {
            const char* q = "Go on? Please input (y/n) to confirm:";
            std::_Exit((enterIsYes ? command::confirmEnterIsYes(q) : command::confirm(q)) ? 0 : 1);
          },
          {}, &input);
      const bool yes = enterIsYes ? c.enterYes : c.yes;
      EXPECT_EQ(result.exitCode, yes ? 0 : 1) << "input [" << c.input << "] " << enterIsYes;
      std::string want = "Go on? Please input (y/n) to confirm:\n";
      // A no is explained in one of two ways: an empty input means no answer could be read,
      // anything else was read but is not a yes. A yes prints nothing after the question.
      if (!yes) want += *c.input == '\0' ? kNoAnswer : kNotYes;
      EXPECT_EQ(result.output, want) << "input [" << c.input << "] " << enterIsYes;
    }
  }
}

TEST(Console, EachPromptReadsOneLine) {
  // The second prompt has to find "second", so input read beyond the first line must not be lost
  // between calls. The CR LF is removed from the first answer, and the third prompt meets the end
  // of input and returns no value.
  std::string input = "first line\r\nsecond\n";
  auto result = testchild::run(
      [] {
        auto a = command::getUserInput("A:");
        auto b = command::getUserInput("B:");
        auto c = command::getUserInput("C:");
        command::printLine("[%s][%s][%s]", a ? *a : "err", b ? *b : "err", c ? *c : "err");
        std::_Exit(0);
      },
      {}, &input);
  EXPECT_EQ(result.output, "A:\nB:\nC:\n[first line][second][err]\n");
}

}  // namespace

namespace {

// Stands in for a real progress bar and adds up what is sent through either method. The remaining
// overrides do nothing and exist because the interface requires them.
class CountingBar final : public progress::SingleBarChan {
 public:
  void Send(int n) override { sent += n; }
  void Send64(int64_t n) override { sent += n; }
  void SetBytes(bool) override {}
  void SetTemplate(const std::string&) override {}
  void SetTotalCount(int64_t) override {}
  void Start() override {}
  void WaitToFinished() override {}
  int64_t sent = 0;
};

TEST(Console, AFinishedItemIsBookedInTheCounters) {
  for (bool ok : {true, false}) {
    CountingBar bar;
    // The counters are global and may already hold counts from earlier work, so the test compares
    // differences instead of absolute values.
    int64_t finished = progress::GetFinishedCount(), transactions = progress::GetTransaction();
    int64_t succeeded = progress::GetSucceedCount(), failed = progress::GetFailedCount();
    EXPECT_EQ(command::handleResult(ok, bar), ok);
    EXPECT_EQ(progress::GetFinishedCount() - finished, 1);
    EXPECT_EQ(progress::GetTransaction() - transactions, 1);
    EXPECT_EQ(progress::GetSucceedCount() - succeeded, ok ? 1 : 0);
    EXPECT_EQ(progress::GetFailedCount() - failed, ok ? 0 : 1);
    // A failed item still counts as finished and as a transaction, but it does not move the bar.
    EXPECT_EQ(bar.sent, ok ? 1 : 0);
  }
}

}  // namespace
