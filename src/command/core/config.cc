/*
 * Resolves, reads, merges and rewrites the configuration file and holds the loaded values.
 * loadConfiguration goes through readConfigFile, which decrypts secrets, hands plain ones to
 * InitConfigFile to be stored encrypted, and fills gaps from the defaults. InitConfigFile settles
 * configFilePath, gets the merged lines from loadConfigFile and passes them to writeConfigFile.
 * The reading and writing functions work on the shared configFilePath, so it has to be set before
 * they are called. The built-in defaults live in one shared state that supplies the order of
 * appended keys as well as the fallback values.
 */
#include "command/core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "assist/exit_codes.h"
#include "assist/file_util.h"
#include "assist/home.h"
#include "assist/path_util.h"
#include "assist/strings.h"
#include "assist/sys_error.h"
#include "command/core/console.h"
#include "command/core/encryption.h"
#include "command/i18n/catalog.h"

namespace command {

std::string configFilePath;
std::string defaultConfigFilePath;
bool configFileMissing = false;
ConfigMap configMap;

namespace {

constexpr const char* kAkPlaceholder = "*** Provide your Access Key ***";
constexpr const char* kSkPlaceholder = "*** Provide your Secret Key ***";
constexpr const char* kTokenPlaceholder = "";
constexpr const char* kDvTokenPlaceholder = "*** Provide drovane's token ***";
constexpr const char* kDvUserPlaceholder = "*** Provide drovane's username ***";
constexpr const char* kEndpointDefault = "http://your-endpoint";
constexpr const char* kRateLimitInMemory = "104857600";

// Kept in a vector rather than a map because the order of the entries is the order in which
// loadConfigFile appends missing keys.
struct KeyDefault {
  const char* key;
  ConfigDefault value;
};

// The known keys in write order with their built-in defaults; the two log paths are filled in
// from the home folder by GetDefaultConfig.
std::vector<KeyDefault> builtinDefaults() {
  // The spelled-out types fix which alternative of ConfigDefault each value takes, and
  // GetDefaultConfig picks its conversion to text by that alternative. The switches are the
  // strings "true" and "false", not bool values.
  return {
      {"endpoint", std::string(kEndpointDefault)},
      {"ak", std::string(kAkPlaceholder)},
      {"sk", std::string(kSkPlaceholder)},
      {"token", std::string(kTokenPlaceholder)},
      {"endpointCrr", std::string(kEndpointDefault)},
      {"akCrr", std::string(kAkPlaceholder)},
      {"skCrr", std::string(kSkPlaceholder)},
      {"tokenCrr", std::string(kTokenPlaceholder)},
      {"connectTimeout", int64_t{30}},
      {"socketTimeout", int64_t{310}},
      {"maxRetryCount", int64_t{3}},
      {"maxConnections", int64_t{1000}},
      {"defaultBigfileThreshold", int64_t{52428800}},
      {"defaultPartSize", std::string("auto")},
      {"defaultParallels", int64_t{5}},
      {"defaultJobs", int64_t{5}},
      {"defaultJobsCacheCount", int64_t{1000000}},
      {"rateLimitThreshold", int64_t{0}},
      {"sdkLogBackups", int64_t{10}},
      {"sdkLogLevel", std::string("WARN")},
      {"sdkLogPath", std::string()},
      {"sdkMaxLogSize", int64_t{31457280}},
      {"utilLogBackups", int64_t{10}},
      {"utilLogLevel", std::string("INFO")},
      {"utilLogPath", std::string()},
      {"utilMaxLogSize", int64_t{31457280}},
      {"writeBufferIoSize", int64_t{65536}},
      {"readBufferIoSize", int64_t{8192}},
      {"recordMaxLogSize", int64_t{31457280}},
      {"recordBackups", int64_t{1024}},
      {"humanReadableFormat", std::string("true")},
      {"showProgressBar", std::string("true")},
      {"showStartTime", std::string("true")},
      {"helpLanguage", std::string("English")},
      {"defaultTempFileDir", std::string()},
      {"checkSourceChange", std::string("false")},
      {"skipCheckEmptyFolder", std::string("false")},
      {"fsyncForDownload", std::string("false")},
      {"memoryEconomicalScanForUpload", std::string("true")},
      {"forceOverwriteForDownload", std::string("true")},
      {"panicForSymbolicLinkCircle", std::string("false")},
      {"autoChooseSecurityProvider", std::string("false")},
      {"fastFailThreshold", int64_t{5}},
      {"abortHttpStatusForResumableTasks", std::string("401,403,404,405,409")},
      {"showBytesForCopy", std::string("false")},
      {"proxyUrl", std::string()},
      {"faultTolerantMode", std::string("false")},
      {"cloud", std::string("pub")},
      {"dvCloudUsername", std::string(kDvUserPlaceholder)},
      {"dvCloudToken", std::string(kDvTokenPlaceholder)},
      {"dvENTCloudUsername", std::string(kDvUserPlaceholder)},
      {"dvENTCloudToken", std::string(kDvTokenPlaceholder)},
  };
}

// typed is sorted by key and keeps the value types, while keys keeps the write order. texts is a
// cache made from typed once textsReady is set, so a later change to typed no longer reaches it. A
// key must therefore be removed before the first GetDefaultConfig call if it is to be absent from
// the texts.
struct DefaultsState {
  std::map<std::string, ConfigDefault, std::less<>> typed;
  std::vector<std::string> keys;
  ConfigMap texts;
  bool textsReady = false;
};

DefaultsState& defaults() {
  // Built once on first use and never deleted, so references handed out by configKeys and
  // GetDefaultConfig stay valid until the process ends.
  static DefaultsState* s = [] {
    auto* st = new DefaultsState();
    for (auto& d : builtinDefaults()) {
      st->typed.emplace(d.key, d.value);
      st->keys.emplace_back(d.key);
    }
    return st;
  }();
  return *s;
}

// One line of the file: blank/comment, a key and value, or not well formed.
struct ParsedLine {
  // kComment is the initial kind, which is why parseLine can return an empty braced value for
  // blank and comment lines.
  enum Kind { kComment, kValue, kBad } kind = kComment;
  std::string key;
  std::string value;
};

// Splits at the first "=" only, so " sk = ab=c " gives the key "sk" and the value "ab=c". "sk=" is
// a value line with an empty value, whereas "sk" and "=x" are bad. As the line is trimmed first, a
// key is never empty. A "#" further along the line belongs to the value.
ParsedLine parseLine(std::string_view raw) {
  std::string_view line = assist::TrimSpace(raw);
  if (line.empty() || line.front() == '#') return {};
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return {ParsedLine::kBad, {}, {}};
  return {ParsedLine::kValue, std::string(assist::TrimSpace(line.substr(0, eq))),
          std::string(assist::TrimSpace(line.substr(eq + 1)))};
}

// Splits text into lines at "\n", dropping a "\r" before it; the last line needs no line end.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final line feed does not start another line: "a\n" gives one line, and so does "a". Reading
  // and rewriting the file therefore does not add blank lines at its end.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t len = end - start;
    // Only a "\r" that stands right before a line feed is dropped. A last line without a line feed
    // keeps its "\r" here, and parseLine trims lines later.
    if (nl != std::string::npos && len > 0 && text[end - 1] == '\r') --len;
    lines.emplace_back(text.substr(start, len));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The largest configuration file read; a larger one is refused before it is read whole.
constexpr int64_t kMaxConfigFileBytes = 1 << 20;

assist::Error isAFolder(const std::string& path) {
  return assist::Error::message("The specified configuration file url [" + path + "] is a folder, not a file");
}

assist::Error isTooLarge(const std::string& path) {
  return assist::Error::message("The specified configuration file url [" + path + "] is larger than " +
                                std::to_string(kMaxConfigFileBytes) + " bytes");
}

// The configuration file's own words for what keeps a file from being read whole.
assist::Error configFileFault(const std::string& path, assist::WholeFileFault fault) {
  switch (fault) {
    case assist::WholeFileFault::kFolder:
      return isAFolder(path);
    case assist::WholeFileFault::kNotRegular:
      return assist::Error::message("The specified configuration file url [" + path + "] is not a regular file");
    case assist::WholeFileFault::kTooLarge:
      // Leaves the switch so that the return below also covers the end of the function, which must
      // give an error on every path.
      break;
  }
  return isTooLarge(path);
}

// A path that names something other than a regular file (a folder, a FIFO, a device) or a file
// above kMaxConfigFileBytes is no configuration file: reading it could wait for ever or never end.
assist::Status checkFileKind(const std::string& path, const struct stat& st) {
  // Works from a stat result the caller already has, so InitConfigFile can refuse a FIFO or a
  // device without opening it.
  if (auto fault = assist::WholeFileFaultOf(st, kMaxConfigFileBytes)) return assist::fail(configFileFault(path, *fault));
  return {};
}

// The content of the file at path, or the error of opening it or of checkFileKind. A read error
// after the opening ends the content there and is stored in *readError.
assist::Result<std::string> readWhole(const std::string& path, std::optional<assist::Error>* readError) {
  auto content = assist::ReadSmallFile(path, kMaxConfigFileBytes, readError);
  if (content) return content;
  // Only the faults of kind and size are reworded, to the same text checkFileKind gives. Other
  // errors pass through unchanged, because loadConfigFile still has to recognise a file that does
  // not exist.
  if (const auto* fault = content.error().find<assist::WholeFileError>()) {
    return assist::fail(configFileFault(path, fault->fault));
  }
  return content;
}

assist::Error notWellFormed(const std::string& path) {
  return assist::Error::message("Configuration file [" + path + "] is not well-formed");
}

// The file a write replaces: a link to the configuration file is followed so that the link
// stays and its target gets the new content.
std::string writeTarget(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. Renaming onto the link's own path
  // would replace the link with a plain file, so the resolved path is used instead.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string target(real);
      // With a null buffer realpath allocates its result with malloc, so it has to be released
      // with free after the copy.
      std::free(real);
      return target;
    }
  }
  return path;
}

std::string lineOf(const std::string& key, const std::string& value) { return key + "=" + value; }

// The text written for key: encrypted for a secret key unless it is the key's placeholder. A
// secret whose cipher text would not read back as the same value is refused: the next read
// would take the cipher text for a plain secret, encrypt it again, and the value would be lost.
assist::Result<std::string> storedValue(const std::string& key, const std::string& value) {
  std::string placeholder;
  // isEncryptedKey must run first because it fills placeholder, which the second test compares.
  // Ordinary keys and untouched placeholders are returned as they are, so a placeholder stays
  // readable in the file.
  if (!isEncryptedKey(key, &placeholder) || value == placeholder) return value;
  auto refused = [&](const char* why) {
    return assist::fail("The value of [" + key + "] in the configuration file [" + configFilePath + "] " + why +
                        ", so it cannot be stored encrypted");
  };
  if (!assist::isValidUtf8(value)) return refused("is not UTF-8 text");
  auto stored = encryptConfigValue(value);
  if (!stored) return stored;
  // Decrypts the fresh cipher text at once and compares it with the input, so a mismatch is found
  // while the plain value is still in the file.
  if (auto back = decryptConfigValue(*stored); !back || *back != value) return refused("would not read back the same");
  return stored;
}

}  // namespace

// An absent key and a key with an empty value give the same result; a caller that must tell them
// apart has to search configMap itself.
std::string configValue(std::string_view key) {
  auto it = configMap.find(key);
  return it == configMap.end() ? std::string() : it->second;
}

// "data" becomes "data/", "data/" stays as it is, and an empty path stays empty rather than
// becoming "/".
std::string asBasePath(std::string_view basePath) {
  std::string out(basePath);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  return out;
}

std::vector<std::string>& configKeys() { return defaults().keys; }

// Matches the exact key name. For a key that is not secret, *placeholder is left untouched, so it
// may be read only after a true result.
bool isEncryptedKey(std::string_view key, std::string* placeholder) {
  static const std::map<std::string, std::string, std::less<>> keys = {
      {"ak", kAkPlaceholder},        {"sk", kSkPlaceholder},        {"token", kTokenPlaceholder},
      {"akCrr", kAkPlaceholder},     {"skCrr", kSkPlaceholder},     {"tokenCrr", kTokenPlaceholder},
      {"dvCloudToken", kDvTokenPlaceholder}, {"dvENTCloudToken", kDvTokenPlaceholder},
  };
  auto it = keys.find(key);
  if (it == keys.end()) return false;
  if (placeholder != nullptr) *placeholder = it->second;
  return true;
}

void removeDefaultConfigKey(std::string_view key) {
  auto& d = defaults();
  // Found first and erased by iterator, since the lookup accepts a string_view without building a
  // string.
  if (auto it = d.typed.find(key); it != d.typed.end()) d.typed.erase(it);
  std::erase(d.keys, std::string(key));
}

const ConfigMap& GetDefaultConfig() {
  auto& d = defaults();
  if (d.textsReady) return d.texts;
  // When the home folder cannot be found the two log paths keep their empty defaults, and the
  // result is cached all the same.
  if (auto home = assist::Home()) {
    std::string base = assist::NormalizeFilePath(*home);
    d.typed["utilLogPath"] = base + "/.drovane_lumiraq_log/lumiraq.log";
    d.typed["sdkLogPath"] = base + "/.drovane_lumiraq_log/sdk.log";
  }
  for (const auto& [key, value] : d.typed) {
    if (auto* s = std::get_if<std::string>(&value)) {
      d.texts[key] = *s;
    } else if (auto* n = std::get_if<int64_t>(&value)) {
      d.texts[key] = std::to_string(*n);
    } else if (auto* b = std::get_if<bool>(&value)) {
      d.texts[key] = *b ? "true" : "false";
    }
  }
  d.textsReady = true;
  return d.texts;
}

assist::Status InitConfigFile(const ConfigMap& values, bool keepExisting) {
  // Resolved only while empty, so a path set beforehand, or by an earlier call, is kept.
  if (configFilePath.empty()) {
    auto home = assist::Home();
    if (!home) return assist::fail(home.error());
    configFilePath = assist::NormalizeFilePath(*home) + kConfigFileName;
  }
  if (defaultConfigFilePath.empty()) defaultConfigFilePath = configFilePath;

  struct stat st {};
  if (::stat(configFilePath.c_str(), &st) != 0) {
    int err = errno;
    // A missing file, or a path that runs through something that is not a folder, counts as "not
    // there yet". Other stat errors, such as a denied permission, end the call here.
    if (err != ENOENT && err != ENOTDIR) return assist::fail(assist::sysError("stat", configFilePath, err));
    configFileMissing = true;
    std::string folder = assist::ParentOf(configFilePath);
    struct stat fst {};
    // An existing parent folder is left alone, permissions included; only a missing one is
    // created, with mode 0700.
    if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
      if (auto made = assist::MkdirAll(folder, 0700); !made) {
        return assist::fail("Cannot create parent folder for [" + configFilePath + "], " + made.error().text());
      }
    }
  } else if (auto kind = checkFileKind(configFilePath, st); !kind) {
    return kind;
  } else {
    configFileMissing = false;
  }

  // By this point the path is settled, the parent folder exists and configFileMissing is up to
  // date, which is all that a call with an empty map asks for.
  if (values.empty()) return {};
  auto lines = loadConfigFile(values, keepExisting);
  if (!lines) return assist::fail(lines.error());
  if (keepExisting) {
    // The file is read a second time for its keys. If every known key has a line, loadConfigFile
    // had nothing to append and the lines equal what is on disk, so the write is skipped.
    auto present = readConfigFileKeys();
    bool complete = true;
    for (const auto& key : configKeys()) {
      if (!present.contains(key)) {
        complete = false;
        break;
      }
    }
    if (complete) return {};
  }
  return writeConfigFile(*lines);
}

assist::Result<std::vector<std::string>> loadConfigFile(const ConfigMap& values, bool keepExisting) {
  std::string content;
  std::optional<assist::Error> readError;
  if (auto read = readWhole(configFilePath, &readError)) {
    // A file that does not exist leaves content empty, so all lines then come from values.
    content = std::move(*read);
  } else if (!assist::isNotExist(read.error())) {
    return assist::fail(read.error());
  }
  // A file that was not read whole is never rewritten.
  if (readError) return assist::fail(*readError);

  // A working copy that shrinks: a key is erased when its first line is met, and what remains
  // after the loop has no line in the file yet.
  ConfigMap toPlace = values;
  std::set<std::string> replaced;  // keys whose first line got the new value
  std::vector<std::string> out;
  for (const auto& raw : splitLines(content)) {
    ParsedLine p = parseLine(raw);
    // One bad line refuses the whole merge, so a file that cannot be understood is not rewritten.
    if (p.kind == ParsedLine::kBad) return assist::fail(notWellFormed(configFilePath));
    if (p.kind == ParsedLine::kComment) {
      out.push_back(raw);
      continue;
    }
    if (auto it = toPlace.find(p.key); it != toPlace.end()) {
      // With "defaultJobs=5" and "defaultJobs=9" in the file and 7 in values, keepExisting keeps
      // both lines. Without it the first line becomes "defaultJobs=7" and the second is dropped
      // through replaced.
      if (keepExisting) {
        out.push_back(raw);
      } else {
        auto stored = storedValue(p.key, it->second);
        if (!stored) return assist::fail(stored.error());
        out.push_back(lineOf(p.key, *stored));
        replaced.insert(p.key);
      }
      toPlace.erase(it);
      continue;
    }
    // A later line of a key just written would win the next read over the new value.
    if (replaced.contains(p.key)) continue;
    out.push_back(raw);
  }
  // Appends in the order of configKeys, not in the map's sorted order. A key of values that is
  // neither in the file nor in configKeys is not written.
  for (const auto& key : configKeys()) {
    auto it = toPlace.find(key);
    if (it == toPlace.end()) continue;
    auto stored = storedValue(key, it->second);
    if (!stored) return assist::fail(stored.error());
    out.push_back(lineOf(key, *stored));
  }
  return out;
}

assist::Status writeConfigFile(const std::vector<std::string>& lines) {
  std::string target = writeTarget(configFilePath);
  std::string folder = assist::ParentOf(target);
  std::string content;
  for (const auto& line : lines) {
    content += line;
    content += '\n';
  }
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within one file system.
  std::string tmpl = target + ".XXXXXX";
  // mkostemp overwrites the six X characters in place, so it needs a writable buffer ending in a
  // null byte; the final name is read back from it.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return assist::fail(assist::sysError("open", tmpl, errno));
  std::string tmp(name.data());
  assist::File file(fd, tmp);
  // Used for each failure after the temporary file exists, so that no stray copy holding keys and
  // tokens stays behind. The error is built before unlink runs, so unlink cannot change the errno
  // it reports.
  auto cleanup = [&tmp](const assist::Error& e) -> assist::Status {
    ::unlink(tmp.c_str());
    return assist::fail(e);
  };
  // The order matters: the data is written, synced and closed with its errors checked before the
  // rename. Renaming earlier could leave the real name on incomplete content after a crash.
  if (auto w = file.write(std::span<const char>(content.data(), content.size())); !w) return cleanup(w.error());
  if (auto s = file.sync(); !s) return cleanup(s.error());
  if (auto c = file.closeChecked(); !c) return cleanup(c.error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return cleanup(assist::sysError("rename", target, errno));
  // Make the rename itself durable.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open the folder is not an error, as the new content is already in place by then.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::set<std::string> readConfigFileKeys() {
  std::set<std::string> keys;
  std::optional<assist::Error> readError;
  auto content = readWhole(configFilePath, &readError);
  // A failed read looks like a file without keys. Bad lines are skipped here, whereas
  // readConfigFile and loadConfigFile refuse them.
  if (!content) return keys;
  for (const auto& raw : splitLines(*content)) {
    ParsedLine p = parseLine(raw);
    if (p.kind == ParsedLine::kValue) keys.insert(p.key);
  }
  return keys;
}

assist::Result<ConfigMap> readConfigFile() {
  // A read error after the opening ends the lines where it happened.
  std::optional<assist::Error> readError;
  auto content = readWhole(configFilePath, &readError);
  if (!content) return assist::fail(content.error());
  ConfigMap result;
  // Plain secrets found in the file that still have to be stored encrypted.
  ConfigMap writeBack;
  for (const auto& raw : splitLines(*content)) {
    ParsedLine p = parseLine(raw);
    if (p.kind == ParsedLine::kComment) continue;
    if (p.kind == ParsedLine::kBad) return assist::fail(notWellFormed(configFilePath));
    std::string placeholder;
    if (!isEncryptedKey(p.key, &placeholder)) {
      result[p.key] = p.value;
      continue;
    }
    // Decryption is tried first, so a value that decrypts is taken as cipher text. Next comes the
    // placeholder, and whatever is left is a secret typed in plain.
    if (auto plain = decryptConfigValue(p.value)) {
      result[p.key] = *plain;
      // The last line of a key wins. An earlier plain line of the same key must not stay queued,
      // or its old value would be written over this one.
      writeBack.erase(p.key);
    } else if (p.value == placeholder) {
      result[p.key] = p.value;
      writeBack.erase(p.key);
    } else {
      result[p.key] = p.value;
      writeBack[p.key] = p.value;
    }
  }
  // Checked before anything is written, so a refused value leaves the file as it was.
  for (const auto& [key, value] : writeBack) {
    if (auto stored = storedValue(key, value); !stored) return assist::fail(stored.error());
  }
  if (!writeBack.empty()) {
    // A failed write only warns, because result already holds the usable values. The line is still
    // plain in the file, so the next load tries again.
    if (auto st = InitConfigFile(writeBack, false); !st) {
      printLine("Warn: Try to write config file failed, %s", st.error().text());
    }
  }
  // try_emplace leaves keys from the file alone, even empty ones: "endpoint=" stays empty instead
  // of getting the default.
  for (const auto& [key, value] : GetDefaultConfig()) result.try_emplace(key, value);
  return result;
}

// Reads configMap, so it has to run after the map is loaded. The default "English" is passed on as
// "english".
void setCurrentLanguage() { i18n::SetCurrentLanguage(assist::ToLowerAscii(configValue("helpLanguage"))); }

assist::Status loadConfiguration() {
  auto loaded = readConfigFile();
  if (!loaded) {
    printError(loaded.error());
    return assist::fail(assist::InitializingError);
  }
  // Replaced only after a successful read; on an error configMap keeps its earlier content.
  configMap = std::move(*loaded);
  // A base path typed into the file names a folder, as the one the account step gives does.
  if (auto it = configMap.find("basePath"); it != configMap.end()) it->second = asBasePath(it->second);
  setCurrentLanguage();
  // Overrides whatever the file or the defaults gave, and only in memory, so the file keeps its
  // own value.
  configMap["rateLimitThreshold"] = kRateLimitInMemory;
  return {};
}

void resetConfigStateForTest() {
  configFilePath.clear();
  defaultConfigFilePath.clear();
  configFileMissing = false;
  configMap.clear();
  // defaults() builds its state just once per process, so the built-in entries have to be put back
  // here by hand, including any that removeDefaultConfigKey took out.
  auto& d = defaults();
  d.typed.clear();
  d.keys.clear();
  d.texts.clear();
  d.textsReady = false;
  for (auto& kd : builtinDefaults()) {
    d.typed.emplace(kd.key, kd.value);
    d.keys.emplace_back(kd.key);
  }
}

}  // namespace command
