// Two digests of one stream, in one pass over each chunk.
//
// A download checked against two digests (SHA-1 and SHA-512, say) hashes each
// chunk both ways on the thread that receives it, while the chunk is still in
// the cache. A helper thread hashing the second digest beside the first was
// tried: it saved a few per cent on an idle machine, but it cost one hand-off
// and one wake-up per chunk, and on a busy machine each wake-up waits its
// turn behind other programs, so a large file took several times longer.
#pragma once

#include "core/digest.hpp"

#include <string>

namespace tolva::core {

class DigestPair {
public:
  DigestPair(DigestKind first, DigestKind second) : first_(first), second_(second) {}

  void update(const void *data, std::size_t size) {
    first_.update(data, size);
    second_.update(data, size);
  }

  struct Hex {
    std::string first;
    std::string second;
  };
  // The two digests in lowercase hex.
  Hex finish() const { return {first_.hex(), second_.hex()}; }

private:
  Hasher first_;
  Hasher second_;
};

} // namespace tolva::core
