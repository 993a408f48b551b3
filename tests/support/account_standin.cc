/*
 * Drives a Python HTTP server run as a child process and turns its replies into values a test can
 * check. The constructor passes the settings as start arguments; later changes, resets and log
 * reads are HTTP requests to admin paths on the port the process reports, and a status other than
 * 200 becomes an exception. The request log comes back as text lines, a field name and a
 * percent-encoded value, which are gathered into one record at a time.
 */
#include "support/account_standin.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unquote(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape counts just when two hex digits follow: "%41" becomes "A", while "%4" and "%zz"
    // stay as they are. A "+" is kept too.
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> startArgs(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> a = {"--port", "0"};
  for (const auto& [name, value] : settings) {
    a.push_back("--set");
    a.push_back(name + "=" + value);
  }
  return a;
}

void expectOk(const HttpReply& r, const std::string& what) {
  if (r.status != 200) throw std::runtime_error("account stand-in " + what + " failed: " + r.body);
}

}  // namespace

std::optional<std::string> AccountRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first because std::equal reads as many characters from name as k
    // holds.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

AccountStandin::AccountStandin(const std::map<std::string, std::string>& settings)
    : process_(sourceDir() + "/tests/servers/account_standin.py", startArgs(settings)) {}

std::string AccountStandin::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

void AccountStandin::set(const std::string& name, const std::string& value) {
  expectOk(httpRequest(port(), "POST", "/_account_admin/config?" + queryEscape(name) + "=" + queryEscape(value)),
           "config " + name);
}

void AccountStandin::reset() { expectOk(httpRequest(port(), "POST", "/_account_admin/reset"), "reset"); }

std::vector<AccountRequest> AccountStandin::requests() {
  HttpReply r = httpRequest(port(), "GET", "/_account_admin/requests");
  expectOk(r, "request log");
  std::vector<AccountRequest> out;
  std::istringstream in(r.body);
  std::string line;
  AccountRequest cur;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    // A line without a space is all field name with an empty value, as "end" is. raw points into
    // line, so it has to be decoded before the next getline.
    std::string field = line.substr(0, sp);
    std::string_view raw = sp == std::string::npos ? std::string_view() : std::string_view(line).substr(sp + 1);
    if (field == "request") {
      cur = AccountRequest{};
    } else if (field == "end") {
      // A record counts once its "end" line is read; one that breaks off earlier is dropped.
      out.push_back(cur);
    } else if (field == "method") {
      cur.method = unquote(raw);
    } else if (field == "path") {
      cur.path = unquote(raw);
    } else if (field == "query") {
      cur.query = unquote(raw);
    } else if (field == "body") {
      cur.body = unquote(raw);
    } else if (field == "header") {
      std::string h = unquote(raw);
      size_t colon = h.find(": ");
      cur.headers.emplace_back(h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 2));
    } else if (field == "form") {
      // Split before decoding, so an encoded "=" stays in the name: "a%3Db=c" gives "a=b" the
      // value "c".
      size_t eq = raw.find('=');
      cur.form[unquote(raw.substr(0, eq))] = eq == std::string_view::npos ? "" : unquote(raw.substr(eq + 1));
    }
  }
  return out;
}

}  // namespace testsupport
