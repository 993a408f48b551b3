#pragma once
// How deeply a JSON text nests, found without building it. A JSON library's tree of a reply
// nested a hundred thousand levels deep is walked by recursion when it is written out again,
// which overflows the stack; no real reply nests more than a few levels, so a reader checks the
// text first and refuses it whole.

#include <string_view>

namespace assist {

// Deeper than any reply of a service this program talks to.
inline constexpr int kJsonNestingLimit = 64;

// True when text opens more than limit arrays or objects inside one another (brackets inside
// strings do not count). For text that is not JSON the answer covers its valid beginning,
// which is as far as a parser gets before it gives up.
bool JsonNestsDeeperThan(std::string_view text, int limit = kJsonNestingLimit);

}  // namespace assist
