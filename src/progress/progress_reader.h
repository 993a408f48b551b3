#pragma once
// Readers that limit, digest and count a body. ReaderWrapper stops after a byte limit;
// CheckSumReader adds an MD5 of the bytes it returns; SingleProgressReader reports the bytes
// to the process counters and a bar; SingleProgressReaderV2 can be rewound for a retry and
// then takes back what it reported, so a resent body is counted once.
// Draining a SingleProgressReader without a limit or a digest counts the source's chunks as they
// pass; with either, the chunks are read through read(), which applies both.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "assist/crypto.h"
#include "assist/error.h"
#include "assist/io.h"
#include "progress/single_bar_chan.h"

namespace progress {

// The error of a Reset on a source that cannot reset.
inline constexpr assist::Sentinel UnsupportResetError{"UnsupportResetError"};

class ReaderWrapper : public assist::Reader {
 public:
  // A reader over source (borrowed) with a byte limit: above 0 a limit, 0 nothing may be read,
  // below 0 no limit.
  ReaderWrapper(assist::Reader& source, int64_t totalCount) : source_(&source), TotalCount(totalCount) {}
  // One source read, cut at the limit: the read that reaches it returns the remainder (a source
  // error is then dropped); once reached, reads return 0.
  assist::Result<size_t> read(std::span<char> buf) override;

 protected:
  assist::Reader* source_;

 public:
  const int64_t TotalCount;
  // Bytes passed under a limit (stays 0 without one).
  int64_t ReadedCount = 0;
};

class CheckSumReader : public ReaderWrapper {
 public:
  // A ReaderWrapper that keeps an MD5 of the bytes returned when md5 is set.
  CheckSumReader(assist::Reader& source, int64_t totalCount, bool md5);
  assist::Result<size_t> read(std::span<char> buf) override;
  // Lower-case hex MD5 of the bytes returned (empty without MD5); fixed at the first call of
  // this or Base64Md5.
  std::string HexMd5();
  // Standard Base64 of the same digest (empty without MD5).
  std::string Base64Md5();

 protected:
  // Starts the digest again (when there is one).
  void restartMd5();
  // True when the bytes returned are digested.
  bool digesting() const { return md5Hash_ != nullptr; }

 private:
  std::string digest();

  std::string checksum_;
  bool taken_ = false;
  std::unique_ptr<assist::Md5Hash> md5Hash_;
};

class SingleProgressReader : public CheckSumReader {
 public:
  // A CheckSumReader that adds every byte returned to EffectiveStream and FinishedStream and
  // sends it to bar (when given).
  SingleProgressReader(assist::Reader& source, int64_t totalCount, bool md5, std::shared_ptr<SingleBarChan> bar)
      : CheckSumReader(source, totalCount, md5), BarCh(std::move(bar)) {}
  assist::Result<size_t> read(std::span<char> buf) override;
  // The source's chunks, each reported as read() reports it.
  assist::Status drainTo(assist::ChunkSink& sink, std::span<char> scratch) override;

 protected:
  std::shared_ptr<SingleBarChan> BarCh;
  // Bytes reported since the start or the last Reset (equal to ReadedCount under a limit;
  // without a limit it is what a Reset must take back).
  int64_t reported_ = 0;

 private:
  // Adds got bytes to the counters and the bar.
  void report(int64_t got);
};

class SingleProgressReaderV2 final : public SingleProgressReader, public assist::IRepeatable {
 public:
  using SingleProgressReader::SingleProgressReader;
  // Resets the source, restarts the digest and takes back the bytes reported so far (from the
  // bar and both counters); UnsupportResetError, changing nothing, when the source cannot reset.
  assist::Status Reset() override;
};

// A SingleProgressReader without MD5 (limit -1: no limit).
std::unique_ptr<SingleProgressReader> NewSingleProgressReader(assist::Reader& source, int64_t limit,
                                                              std::shared_ptr<SingleBarChan> bar);
// A SingleProgressReaderV2, with a new MD5 when md5 is set.
std::unique_ptr<SingleProgressReaderV2> NewSingleProgressReaderV2(assist::Reader& source, int64_t limit, bool md5,
                                                                  std::shared_ptr<SingleBarChan> bar);

}  // namespace progress
