/*
 * Pulls chunks through scratch and pushes them on; each read overwrites the chunk before.
 */
#include "assist/io.h"

namespace assist {

Status Reader::drainTo(ChunkSink& sink, std::span<char> scratch) {
  for (;;) {
    auto n = read(scratch);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto st = sink.take(scratch.first(*n)); !st) return st;
  }
}

}  // namespace assist
