/*
 * Turns finished parts into checked text lines and replays such text onto a record. Both
 * directions build the header with the same functions, so a replay compares the whole first line
 * instead of parsing it, and both use the same check routine and digit count. A record must hold
 * its full plan before a replay, because the header is computed from that plan and part numbers
 * index into it. Nothing here opens or writes the log; removePartsLog alone touches the disk.
 */
#include "command/transfer/parts_log.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "assist/crypto.h"
#include "assist/sys_error.h"

namespace command {

namespace {

// This text is part of what applyTo compares, so changing it makes existing logs count as another
// plan's and their parts are not applied.
constexpr std::string_view kHeaderStart = "parts-log 1 ";
constexpr size_t kCheckDigits = 8;

// CRC-32 (the polynomial of zip and PNG): enough to tell a torn or damaged line from a whole one.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Bits leave at the low end, so the polynomial is in its reflected form; eight steps give the
    // effect of one whole byte.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint32_t crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  // The final inversion belongs to the standard form: "123456789" gives cbf43926.
  return c ^ 0xFFFFFFFFu;
}

constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Upper-case digits are refused; kHexDigits, which the writer uses, has lower-case ones.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A byte the ETag keeps as it is: printable, no blank, and not the escape itself.
bool plainByte(unsigned char b) { return b > ' ' && b <= '~' && b != '%'; }

// Each field as its length and its text, so no two plans share a name.
void addField(std::string& out, std::string_view field) {
  // "ab", "c" becomes "2:ab1:c" while "a", "bc" becomes "1:a2:bc"; joined without lengths, both
  // would read "abc".
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

std::string headerOf(std::string_view kind, std::initializer_list<std::string_view> fields, size_t parts) {
  std::string identity(kind);
  for (std::string_view f : fields) addField(identity, f);
  // The part count is in the name too, so a plan cut differently under the same upload does not
  // take over part numbers that meant other ranges.
  addField(identity, std::to_string(parts));
  std::string header(kHeaderStart);
  header += assist::HexMd5(identity);
  header += '\n';
  return header;
}

// The part number and ETag of one line without its line feed; false when the line is not intact.
bool parseLine(std::string_view line, int& number, std::string& etag) {
  // The shortest line has 10 characters: eight digits, the blank and one character of payload.
  if (line.size() < kCheckDigits + 2 || line[kCheckDigits] != ' ') return false;
  uint32_t check = 0;
  for (size_t i = 0; i < kCheckDigits; ++i) {
    const int v = hexValue(line[i]);
    if (v < 0) return false;
    check = (check << 4) | static_cast<uint32_t>(v);
  }
  const std::string_view payload = line.substr(kCheckDigits + 1);
  if (crc32(payload) != check) return false;
  size_t at = 0;
  int64_t n = 0;
  // The test on n ends a long run of digits as soon as the limit is passed, so n cannot grow on
  // towards overflow.
  while (at < payload.size() && payload[at] >= '0' && payload[at] <= '9' && n <= kMaxDownloadParts) {
    n = n * 10 + (payload[at] - '0');
    ++at;
  }
  // Zero gets through here; applyTo refuses it, since it alone knows the plan's range.
  if (at == 0 || n > kMaxDownloadParts) return false;
  number = static_cast<int>(n);
  // The caller reuses one string for all lines, so without this a line that has no ETag would keep
  // the previous one's.
  etag.clear();
  if (at == payload.size()) return true;
  if (payload[at] != ' ') return false;
  for (++at; at < payload.size(); ++at) {
    const char c = payload[at];
    if (c != '%') {
      etag += c;
      continue;
    }
    // Both digits must lie inside the payload: "1 %41" passes with at = 2 and size 5, "1 %4" does
    // not.
    if (at + 2 >= payload.size()) return false;
    const int hi = hexValue(payload[at + 1]);
    const int lo = hexValue(payload[at + 2]);
    if (hi < 0 || lo < 0) return false;
    etag += static_cast<char>(hi * 16 + lo);
    at += 2;
  }
  return true;
}

// One body serves the three record kinds: the overloads of partsLogHeader and planOf pick the plan
// by type. The header ends in a line feed, so a first line that is cut short does not match.
template <class Record>
size_t applyTo(std::string_view text, Record& record) {
  const std::string header = partsLogHeader(record);
  if (!text.starts_with(header)) return 0;
  auto& parts = planOf(record);
  size_t applied = 0;
  std::string etag;
  for (size_t at = header.size(); at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // torn: the write of this line did not end
    int number = 0;
    if (!parseLine(text.substr(at, end - at), number, etag)) break;
    if (number < 1 || static_cast<size_t>(number) > parts.size()) break;
    // Part numbers start at 1 and the vector at 0. A number listed twice is marked again, the
    // later line's ETag winning, and counts twice in the result.
    markCompleted(parts[static_cast<size_t>(number - 1)], etag);
    ++applied;
    at = end + 1;
  }
  return applied;
}

}  // namespace

std::string partsLogPath(const std::string& checkpointFile) { return checkpointFile + ".log"; }

std::string partsLogHeader(const UploadFileCheckpoint& record) {
  return headerOf("upload", {record.Bucket, record.Key, record.UploadId}, record.UploadParts.size());
}
std::string partsLogHeader(const DownloadFileCheckpoint& record) {
  // The fields are views, and the temporary made from the size lives until the end of this full
  // expression, so it outlasts the call.
  return headerOf("download",
                  {record.TempFileInfo.TempFileUrl, record.ObjectInfo.ETag, std::to_string(record.ObjectInfo.Size)},
                  record.DownloadParts.size());
}
std::string partsLogHeader(const CopyObjectCheckpoint& record) {
  return headerOf("copy", {record.DestinationBucket, record.DestinationKey, record.UploadId}, record.CopyParts.size());
}

void appendPartsLogLine(std::string& out, int partNumber, std::string_view etag) {
  const size_t checkAt = out.size();
  // The check stands before the payload it covers, so zeros hold its place until the payload is
  // written. Positions are kept as offsets because appending may move the string's storage.
  out.append(kCheckDigits, '0');
  out += ' ';
  const size_t payloadAt = out.size();
  out += std::to_string(partNumber);
  if (!etag.empty()) {
    out += ' ';
    for (unsigned char b : etag) {
      if (plainByte(b)) {
        out += static_cast<char>(b);
      } else {
        out += '%';
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
      }
    }
  }
  uint32_t check = crc32(std::string_view(out).substr(payloadAt));
  // Filled from the last digit back, so leading zeros stay: 0x1a becomes "0000001a".
  for (size_t i = kCheckDigits; i-- > 0;) {
    out[checkAt + i] = kHexDigits[check & 0xF];
    check >>= 4;
  }
  out += '\n';
}

size_t applyPartsLog(std::string_view text, UploadFileCheckpoint& record) { return applyTo(text, record); }
size_t applyPartsLog(std::string_view text, DownloadFileCheckpoint& record) { return applyTo(text, record); }
size_t applyPartsLog(std::string_view text, CopyObjectCheckpoint& record) { return applyTo(text, record); }

assist::Status removePartsLog(const std::string& checkpointFile) {
  const std::string path = partsLogPath(checkpointFile);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    // errno is copied first, since building the message may change it.
    int code = errno;
    return assist::fail(assist::sysError("remove", path, code));
  }
  return {};
}

}  // namespace command
