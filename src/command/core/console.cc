/*
 * Writes messages to standard output, words errors for the screen and the log, counts finished
 * work and asks yes-or-no questions. An error that carries a service reply is shown by status,
 * code, message and request id, and other errors by their text. logError prints the same line that
 * doLogError builds and logs. Both confirm functions go through askYesNo, which reads the answer
 * with getUserInput.
 */
#include "command/core/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "assist/escape.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "fyr/error.h"
#include "progress/counters.h"
#include "progress/single_bar_chan.h"

namespace command {

void writeStdout(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text: if 4 of 10 bytes go out, the next round sends the other
  // 6. An interrupted call is repeated, while any other error drops the rest silently.
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void writeLine(std::string line) {
  // Escaped before the line feed is added, so that the line's own end is not treated as a control
  // character.
  line = assist::EscapeTerminalControls(line);
  line += '\n';
  writeStdout(line);
}

std::string cleanVendorWords(std::string_view message) {
  std::string out(message);
  RE2::GlobalReplace(&out, vendorWordRegexp(), "");
  return out;
}

namespace {

// The error code a line shows: the one the reply's body named or, for a reply without one (a
// HEAD has no body), its HTTP status, so that "error code []" never hides what the service said.
std::string errorCodeOf(const fyr::FyrError& fe) {
  // An empty code with status 404 is shown as "404". With status 0 there is nothing to fall back
  // on and the code stays empty.
  if (!fe.Code.empty() || fe.StatusCode == 0) return fe.Code;
  return std::to_string(fe.StatusCode);
}

}  // namespace

void printError(const assist::Error* err) {
  // A null pointer and SkipError both mean that there is nothing to show.
  if (err == nullptr || err->is(SkipError)) return;
  if (const auto* fe = err->find<fyr::FyrError>()) {
    printLine("Error: Status [%d], error code [%s], error message [%s], request id [%s]", fe->StatusCode,
              assist::EscapeControls(errorCodeOf(*fe)), assist::EscapeControls(cleanVendorWords(fe->Message)),
              assist::EscapeControls(fe->RequestId));
    return;
  }
  printLine("Error: %s", assist::EscapeControls(err->text()));
}

void printWarn(const assist::Error& err) { printLine("Warn: %s", assist::EscapeControls(err.text())); }

LoggedError doLogError(const assist::Error* err, assist::Level level, std::string_view message,
                       std::source_location where) {
  LoggedError out;
  out.text = std::string(message);
  if (err != nullptr) {
    if (const auto* fe = err->find<fyr::FyrError>()) {
      out.text += i18n::format(", status [%d], error code [%s], error message [%s], request id [%s]",
                               {fe->StatusCode, assist::EscapeControls(errorCodeOf(*fe)),
                                assist::EscapeControls(cleanVendorWords(fe->Message)), assist::EscapeControls(fe->RequestId)});
      // Kept as received, while the copy inside text is escaped.
      out.requestId = fe->RequestId;
    } else {
      out.text += ", error [" + assist::EscapeControls(err->text()) + "]";
    }
  }
  // The text is returned even when no log is open, since logError still prints it.
  if (isToolLogOpen()) doLog(level, out.text, where);
  return out;
}

std::string logError(const assist::Error* err, assist::Level level, std::string_view message,
                     std::source_location where) {
  LoggedError logged = doLogError(err, level, message, where);
  printLine(logged.text);
  return logged.requestId;
}

// Tries the service error first, then the wrapper with its own request id, then the plain text.
// Status 0 marks an error without a service reply. The message is not escaped here.
ErrorInfo getErrorInfo(const assist::Error& err) {
  if (const auto* fe = err.find<fyr::FyrError>()) return {fe->StatusCode, errorCodeOf(*fe), fe->Message, fe->RequestId};
  if (const auto* w = err.find<errorWrapper>()) return {0, "", w->text(), w->requestId};
  return {0, "", err.text(), ""};
}

bool handleResult(bool succeeded, progress::SingleBarChan& bar) {
  progress::AddFinishedCount(1);
  progress::AddTransaction(1);
  if (succeeded) {
    // The bar moves for successes only. After three results with one failure the finished count
    // has grown by 3, the succeeded count by 2, the failed count by 1 and the bar by 2.
    bar.Send64(1);
    progress::AddSucceedCount(1);
  } else {
    progress::AddFailedCount(1);
  }
  return succeeded;
}

namespace {

// One question and its answer at a time: stdin is read byte by byte so that what follows the
// line stays unread for the next prompt.
std::mutex& promptMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

assist::Result<std::string> getUserInput(std::string_view prompt) {
  std::lock_guard<std::mutex> lock(promptMutex());
  printLine(prompt);
  std::string line;
  // Tells an empty line from the end of input, as line is empty in both cases.
  bool any = false;
  while (true) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return assist::fail(assist::sysError("read", "standard input", errno));
    }
    if (n == 0) {
      // Input that ends after some bytes still counts as an answer; only an end before the first
      // byte is an error.
      if (!any) return assist::fail("EOF");
      break;
    }
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// The one reading of an answer both questions share; an empty line gives enterMeans.
bool askYesNo(std::string_view question, bool enterMeans) {
  auto answer = getUserInput(question);
  // Unreadable input is a no, even where an empty line would mean yes.
  if (!answer) {
    printLine("No answer could be read (%s): nothing was done", answer.error().text());
    return false;
  }
  // Tested before trimming, so a line of blanks is not taken as Enter and ends as a no.
  if (answer->empty() && enterMeans) return true;
  const std::string word = assist::ToLowerAscii(assist::TrimSpace(*answer));
  if (word == "y" || word == "yes") return true;
  printLine("The answer is not yes: nothing was done");
  return false;
}

}  // namespace

bool confirm(std::string_view question) { return askYesNo(question, false); }

bool confirmEnterIsYes(std::string_view question) { return askYesNo(question, true); }

}  // namespace command
