#pragma once
// Small stateless helpers of the storage client: XML escaping, time formats, the IPv4 test,
// percent-encoding and the content type of a key. Digests and Base64 come from assist/crypto.h,
// decimal numbers and UTF-8 checks from assist/numbers.h and assist/strings.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fyr/model.h"

namespace fyr {

// "&" then "<", ">", "'" and '"' replaced by their entities.
std::string XmlTranscoding(std::string_view text);
// Every occurrence of from replaced by to (text unchanged when from is empty).
std::string StringContains(std::string_view text, std::string_view from, std::string_view to);

// Milliseconds since 1970-01-01 UTC, from the process clock.
int64_t GetCurrentTimestamp();
// The process clock's time in UTC, formatted with a strftime layout.
std::string FormatUtcNow(const std::string& layout);
// An HTTP date: "Fri, 01 Mar 2024 08:00:00 GMT".
std::string FormatUtcToRfc1123(TimePoint t);
// An HTTP date ("Fri, 01 Mar 2024 08:00:00 GMT", zone GMT or UTC) or nullopt.
std::optional<TimePoint> ParseRfc1123(std::string_view text);
// An RFC 3339 time ("2024-03-01T08:00:00.123Z", or a numeric zone) or nullopt; a time outside
// the representable range (years 1678 to 2261) is also nullopt.
std::optional<TimePoint> ParseRfc3339(std::string_view text);

// The Base64 text of the MD5 digest of data (a "Content-MD5" value).
std::string Base64Md5(std::string_view data);

// True when the whole text is a dotted-quad IPv4 address (each number 0..255, 1 to 3 digits).
bool IsIP(std::string_view text);
// Query-component escaping (blank as "+"); with chineseOnly only the ideographs U+4E00..U+9FA5
// are escaped and every other character is kept (an invalid byte becomes U+FFFD).
std::string UrlEncode(std::string_view text, bool chineseOnly);
// Path-segment escaping of an object key: every byte outside A-Z a-z 0-9 "-" "." "_" "~" as
// %XX, so a blank is %20, a "+" %2B and a "/" %2F. A "+" in a path is a "+" to most servers, so
// a blank written the query's way ("+") would name another key there.
std::string PathEscape(std::string_view text);
// The content type registered for the lower-cased text after the last "." of name.
std::pair<std::string, bool> GetContentType(std::string_view name);

// Text with blanks and other Unicode white space removed from both ends.
std::string trimSpace(std::string_view text);

}  // namespace fyr
