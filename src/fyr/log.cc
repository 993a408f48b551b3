/*
 * Formats the client's log lines, masks secrets in them and hands them to one process-wide log. A
 * line passes through doLog in a fixed order: level test, formatting, redactForLog, then the queue
 * of the object behind clientLog(). Redaction makes two passes over a copy of the text, first over
 * XML elements and then over name and value pairs. The opening, closing and level functions
 * forward to that same object.
 */
#include "fyr/log.h"

#include <cctype>
#include <cstdarg>

#include "assist/log_writer.h"
#include "assist/strings.h"

namespace fyr {
namespace {

constexpr std::string_view kMask = "xxxx";

// The cast matters because isalnum is undefined for negative values, which a plain char can hold
// for non-ASCII bytes.
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// The elements whose content is masked: a service's echo of the signed text, of the signature
// sent and of a refused token.
bool isSecretElement(std::string_view name) {
  // A namespace prefix is dropped before the comparison, so "ns:StringToSign" counts as
  // "StringToSign".
  if (size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  for (std::string_view e : {"StringToSign", "StringToSignBytes", "SignatureProvided", "CanonicalRequest",
                             "CanonicalRequestBytes"}) {
    if (name == e) return true;
  }
  return name.starts_with("Token-");
}

// Replaces the content of each secret element in place and keeps its tags:
// "<StringToSign>abc</StringToSign>" becomes "<StringToSign>xxxx</StringToSign>".
void maskElements(std::string& text) {
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    size_t nameEnd = pos + 1;
    while (nameEnd < text.size() && (isNameChar(text[nameEnd]) || text[nameEnd] == ':')) ++nameEnd;
    std::string name = text.substr(pos + 1, nameEnd - pos - 1);
    size_t open = text.find('>', nameEnd);
    // Closing tags and "<?xml" give an empty name, and a "/" before ">" marks an element without
    // content. The npos test must come before text[open - 1] is read.
    if (name.empty() || open == std::string::npos || !isSecretElement(name) || text[open - 1] == '/') {
      pos = nameEnd;
      continue;
    }
    size_t close = text.find("</" + name + ">", open + 1);
    if (close == std::string::npos) close = text.size();  // a cut-off body hides the rest
    text.replace(open + 1, close - open - 1, kMask);
    pos = open + 1 + kMask.size();
  }
}

// Masks the value after "name:" or "name=" for every secret name at a word start.
void maskValues(std::string& text) {
  // Signature and Policy are secret as query parameters only ("signature:v2" names a kind).
  struct Name {
    std::string_view name;
    bool asHeader;
  };
  // "proxy-authorization" needs its own entry: the "authorization" inside it follows a "-", so it
  // fails the word-start test below.
  static constexpr Name kNames[] = {{"x-amz-security-token", true}, {"proxy-authorization", true},
                                    {"authorization", true},        {"signature", false},
                                    {"policy", false}};
  // Names are searched in this lower-case copy while values are cut from text, so both must keep
  // the same length and offsets.
  std::string lower = assist::ToLowerAscii(text);
  for (const auto& [name, asHeader] : kNames) {
    // An authorization value holds a blank ("AWS id:signature"); the others end at one.
    const bool toLineEnd = name.ends_with("authorization");
    size_t pos = 0;
    while ((pos = lower.find(name, pos)) != std::string::npos) {
      size_t after = pos + name.size();
      bool atWordStart = pos == 0 || !isNameChar(lower[pos - 1]);
      // Moving on before the checks lets every continue below resume after this name instead of
      // finding it again.
      pos = after;
      if (!atWordStart || after >= lower.size() || (lower[after] != '=' && !(asHeader && lower[after] == ':'))) continue;
      size_t start = after + 1;
      while (start < text.size() && text[start] == ' ') ++start;
      if (start < text.size() && text[start] == '[') ++start;  // the header dump's "name:[value]"
      size_t end = start;
      while (end < text.size()) {
        // With "policy=ab&x=1" the value runs from 7 to 9, where "&" ends it, and the line becomes
        // "policy=xxxx&x=1". An authorization value runs past blanks and commas up to a line end,
        // quote, bracket, "<" or backslash.
        char c = text[end];
        if (c == '\n' || c == '\r' || c == '\\' || c == '<' || c == '"' || c == ']') break;
        if (!toLineEnd && (c == ' ' || c == '\t' || c == '&' || c == ',' || c == ';')) break;
        ++end;
      }
      if (end == start || std::string_view(text).substr(start, end - start) == kMask) continue;
      text.replace(start, end - start, kMask);
      // The same replacement keeps the copy aligned with text; without it, later matches would
      // mask the wrong characters.
      lower.replace(start, end - start, kMask);
      pos = start + kMask.size();
    }
  }
}

}  // namespace

std::string redactForLog(std::string_view text) {
  std::string out(text);
  // Every mask depends on one of these three characters, so a line without them skips both passes.
  if (out.find_first_of(":=<") == std::string::npos) return out;
  maskElements(out);
  maskValues(out);
  return out;
}

assist::LevelLog& clientLog() {
  static assist::LevelLog* log = new assist::LevelLog();  // never destroyed: worker threads may log at exit
  return *log;
}

assist::Status InitLog(const std::string& path, int64_t maxLogSize, int backups, Level level, bool logToConsole) {
  return InitLogWithCacheCnt(path, maxLogSize, backups, level, logToConsole, 50);
}

assist::Status InitLogWithCacheCnt(const std::string& path, int64_t maxLogSize, int backups, Level level, bool,
                                   int cacheCount) {
  return clientLog().open(path, maxLogSize, backups, level, cacheCount);
}

void CloseLog() { clientLog().close(); }

void doLog(LogSite site, const char* format, ...) {
  assist::LevelLog& log = clientLog();
  // Testing the level first spares a rejected line the cost of formatting and redaction.
  if (!log.accepts(site.level)) return;
  va_list args;
  va_start(args, format);
  std::string text = assist::vSprintf(format, args);
  va_end(args);
  // Redaction sees the finished text, so secrets that came in through the arguments are masked
  // too.
  log.log(site.level, site.where.file_name(), static_cast<int>(site.where.line()), redactForLog(text));
}

bool isDebugLogEnabled() { return clientLog().isDebugLogEnabled(); }
bool isInfoLogEnabled() { return clientLog().isInfoLogEnabled(); }
bool isWarnLogEnabled() { return clientLog().isWarnLogEnabled(); }
bool isErrorLogEnabled() { return clientLog().isErrorLogEnabled(); }
bool logEnabled() { return clientLog().isOpen(); }

}  // namespace fyr
