#pragma once
// What the ls, rm, mv and mkdir tests share: the stand-in suite of the cp tests with the
// account's base path, the request log read by operation, and the console output without the
// listing spinner.

#include <string>
#include <vector>

#include "cp_program.h"

namespace objtest {

using cptest::kBase;
using cptest::kBucket;
using testchild::Outcome;

// The key of a logged object request ("/bkt/u%2F1001%2Fa" -> "u/1001/a"), "" for a bucket request.
inline std::string keyOf(const testsupport::LoggedRequest& r) {
  std::string path = r.path;
  const std::string head = "/" + std::string(kBucket) + "/";
  if (path.rfind(head, 0) != 0) return "";
  std::string out;
  for (size_t i = head.size(); i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// True for a listing of the bucket (GET of the bucket with no sub-resource but the listing's).
inline bool isListing(const testsupport::LoggedRequest& r) {
  return r.method == "GET" && r.path == "/" + std::string(kBucket) && r.query.find("quota") == std::string::npos &&
         r.query.find("location") == std::string::npos;
}

// The number of <Object> entries in a DeleteObjects body.
inline int objectsIn(const std::string& body) {
  int n = 0;
  for (size_t at = body.find("<Object>"); at != std::string::npos; at = body.find("<Object>", at + 1)) ++n;
  return n;
}

// The console lines of a run, the spinners' redrawn lines and their two line feeds taken out
// (a spinner that ends before its first redraw leaves only its two line feeds, at the start).
inline std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> out;
  bool afterSpinner = false;
  std::vector<std::string> all = testfiles::lines(output);
  if (all.size() >= 2 && all[0].empty() && all[1].empty()) all.erase(all.begin(), all.begin() + 2);
  for (auto& l : all) {
    size_t cr = l.rfind('\r');
    std::string rest = cr == std::string::npos ? l : l.substr(cr + 1);
    if (rest.rfind("Listing ", 0) == 0 || rest.rfind("Querying the storage classes", 0) == 0) {
      afterSpinner = true;
      continue;
    }
    if (afterSpinner && rest.empty()) {
      afterSpinner = false;
      continue;
    }
    afterSpinner = false;
    out.push_back(rest);
  }
  return out;
}

// The requests of log that act on objects (all but the listings) and name one of texts in
// their key, their copy source or their body, as "METHOD key".
inline std::vector<std::string> actionsNaming(const std::vector<testsupport::LoggedRequest>& log,
                                              const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& r : log) {
    if (isListing(r)) continue;
    const std::string named = keyOf(r) + "\n" + r.header("x-amz-copy-source").value_or("") + "\n" + r.body.value_or("");
    for (const auto& t : texts) {
      if (named.find(t) != std::string::npos) {
        out.push_back(r.method + " " + keyOf(r));
        break;
      }
    }
  }
  return out;
}

// True when a line of the tool log text is at level ("WARN", "INFO"...) and holds message.
inline bool loggedAt(const std::string& log, const std::string& level, const std::string& message) {
  for (const auto& l : testfiles::lines(log)) {
    if (l.find("[" + level + "]: ") != std::string::npos && l.find(message) != std::string::npos) return true;
  }
  return false;
}

inline int countPrefixed(const std::vector<std::string>& ls, const std::string& head) {
  int n = 0;
  for (const auto& l : ls) n += l.rfind(head, 0) == 0 ? 1 : 0;
  return n;
}

class ObjectCommands : public cptest::CpStandinSuite {
 protected:
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    account_->reset();
  }
  // Stores objects at the user's paths (below the base path).
  void put(const std::string& userPath, const std::string& data = "") {
    fyr_->putObject(kBucket, kBase + userPath, data);
  }
  // n empty objects "k00000.zip"... under folder.
  void putMany(const std::string& folder, int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "k%05d.zip", i);
      keys.push_back(kBase + folder + buf);
    }
    fyr_->putEmptyObjects(kBucket, keys);
  }
  // A fresh bucket (with the file-system feature when fileSystem) holding the objects at the
  // user paths inside (each its path as data) and the whole keys outside ("outside" as data),
  // folder keys empty, whose every listing also names what fault adds; the log starts empty.
  void plantListing(bool fileSystem, const std::vector<std::string>& inside, const std::vector<std::string>& outside,
                    testsupport::Fault fault) {
    fyr_->reset();
    fyr_->createBucket(kBucket, fileSystem);
    for (const auto& p : inside) put(p, p.ends_with("/") ? "" : p);
    for (const auto& k : outside) fyr_->putObject(kBucket, k, k.ends_with("/") ? "" : "outside");
    fyr_->clearLog();
    fyr_->addFault(fault.method("GET").times(0));
  }
  std::vector<testsupport::LoggedRequest> requests(const std::string& method) {
    std::vector<testsupport::LoggedRequest> out;
    for (auto& r : fyr_->requestLog()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  std::vector<testsupport::LoggedRequest> listings() {
    std::vector<testsupport::LoggedRequest> out;
    for (auto& r : fyr_->requestLog()) {
      if (isListing(r)) out.push_back(r);
    }
    return out;
  }
  testsupport::TempDir dir;
  std::string reports = dir.file("reports");
};

}  // namespace objtest
