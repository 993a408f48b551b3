/*
 * Judges an account service address by its text alone, without resolving any name.
 * checkAccountBaseUrl accepts https at once and cuts the host out of an http URL for
 * isLoopbackHost to test.
 */
#include "libdrovane/base_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "assist/strings.h"

namespace libdrovane {

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (assist::ToLowerAscii(host) == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

assist::Status checkAccountBaseUrl(std::string_view url) {
  std::string lower = assist::ToLowerAscii(url);
  if (lower.starts_with("https://")) return {};
  if (lower.starts_with("http://")) {
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
      size_t close = host.find(']');
      // "[::1]:8080" gives "[::1]"; an unclosed bracket gives an empty host, which is refused.
      host = close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (isLoopbackHost(host)) return {};
  }
  return assist::fail("the account service address must begin with https:// (plain http only to this machine)");
}

}  // namespace libdrovane
