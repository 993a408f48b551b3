#pragma once
// Console output: every message of the program reaches standard output through these
// functions, one write per line, so lines of different threads never mix within a line.

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "assist/error.h"
#include "assist/log_writer.h"
#include "command/i18n/format.h"

namespace progress {
class SingleBarChan;
}

namespace command {

// Writes text to standard output in one write (retried only for what a short write left).
void writeStdout(std::string_view text);

// Writes one line and its line feed; the line's terminal controls are escaped first (line feeds
// and tabs kept: assist::EscapeTerminalControls), so no text that reached it can move or
// restyle the terminal.
void writeLine(std::string line);

// Prints format and a line feed; with arguments the format is filled first (%s %d %v %q, widths
// in characters), without them it is printed as it stands ("%" included). Either way through
// writeLine. Names among the arguments are the caller's to escape (assist::EscapeControls).
template <class F, class... A>
  requires std::is_convertible_v<const F&, std::string_view>
void printLine(const F& format, const A&... args) {
  std::string_view f(format);
  if constexpr (sizeof...(A) == 0) {
    writeLine(std::string(f));
  } else {
    writeLine(i18n::format(f, {i18n::FormatArg(args)...}));
  }
}

// Prints an error for the user: nothing for none or SkipError; "Error: Status [%d], error code
// [%s], error message [%s], request id [%s]" for a service error (vendor words removed from
// the message; the code is the HTTP status when the reply's body named none); "Error: %s" with the text otherwise. Error texts hold names as they are: the
// code, message, request id and text are escaped here (assist::EscapeControls).
void printError(const assist::Error* err);
inline void printError(const assist::Error& err) { printError(&err); }
// Prints "Warn: %s" with the error's text, escaped.
void printWarn(const assist::Error& err);

// What doLogError built: the request id of a service error and the full text.
struct LoggedError {
  std::string requestId;
  std::string text;
};
// Builds message plus the error's details (escaped as printError escapes them; message is the
// caller's) and logs it at level on the tool log; no console output.
LoggedError doLogError(const assist::Error* err, assist::Level level, std::string_view message,
                       std::source_location where = std::source_location::current());
// doLogError, then prints the same text; returns the request id.
std::string logError(const assist::Error* err, assist::Level level, std::string_view message,
                     std::source_location where = std::source_location::current());

// The four values a report line records for an error.
struct ErrorInfo {
  int status = 0;
  std::string code;
  std::string message;
  std::string requestId;
};
// Status, code, message (as received) and request id of a service error (the code is the HTTP
// status when the reply named none, as printError shows it); for a failure
// wrapped with its request id (0, "", the wrapped text, the id); else (0, "", the text, "").
ErrorInfo getErrorInfo(const assist::Error& err);

// The service message without "aws", "amz" and "amazon" in any case.
std::string cleanVendorWords(std::string_view message);

// Books one finished item in the process-wide counters (finished, transactions, then succeeded
// with the bar advanced by one, or failed); returns succeeded.
bool handleResult(bool succeeded, progress::SingleBarChan& bar);

// Prints the prompt, then reads one line from standard input (line end removed); the end of
// input before any character or a read failure is an error.
assist::Result<std::string> getUserInput(std::string_view prompt);
// Asks a yes/no question whose yes may remove or overwrite something: "y" or "yes" (any case,
// blanks around) is yes; an empty line, anything else and the end of input are no, and a no
// prints a line saying that nothing was done.
bool confirm(std::string_view question);
// Asks a question whose yes neither removes nor overwrites anything: as confirm, but an empty
// line (Enter alone) is yes too.
bool confirmEnterIsYes(std::string_view question);

}  // namespace command
