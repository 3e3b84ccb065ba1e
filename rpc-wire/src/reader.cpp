#include "rpc_wire/cbor/reader.hpp"

#include <vector>

namespace rpc_wire::cbor {

// Iterative, so that nesting depth costs heap (bounded by the input length,
// one level per input byte at most) and never C++ stack.
Result<void> Reader::skip() {
  struct Level {
    std::uint64_t count;  // definite: items left; indefinite: items seen
    bool indefinite;
    bool map;
  };
  std::vector<Level> stack;
  bool after_tag = false;

  // One whole item has ended at the current level; close every container
  // that it completes.
  auto complete = [&]() -> bool {
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.indefinite) {
        ++top.count;
        return false;
      }
      if (--top.count != 0) return false;
      stack.pop_back();
    }
    return true;
  };

  for (;;) {
    if (!after_tag && !stack.empty() && stack.back().indefinite && pos_ < data_.size() && data_[pos_] == 0xFF) {
      const Level top = stack.back();
      if (top.map && (top.count & 1)) return std::unexpected(malformed(pos_, "indefinite map with a key and no value"));
      ++pos_;
      stack.pop_back();
      if (complete()) return {};
      continue;
    }
    after_tag = false;
    const std::size_t at = pos_;
    auto h = head();
    if (!h) return std::unexpected(h.error());
    switch (h->major) {
      case 2:
      case 3:
        if (h->indefinite) {
          // Chunks of the same major type, each definite, until the break.
          for (;;) {
            if (at_end()) return std::unexpected(unexpected_end(at));
            if (data_[pos_] == 0xFF) {
              ++pos_;
              break;
            }
            const std::size_t chunk_at = pos_;
            auto c = head();
            if (!c) return std::unexpected(c.error());
            if (c->major != h->major || c->indefinite)
              return std::unexpected(malformed(chunk_at, "bad chunk in indefinite-length string"));
            if (c->arg > data_.size() - pos_) return std::unexpected(unexpected_end(chunk_at));
            pos_ += static_cast<std::size_t>(c->arg);
          }
        } else {
          if (h->arg > data_.size() - pos_) return std::unexpected(unexpected_end(at));
          pos_ += static_cast<std::size_t>(h->arg);
        }
        break;
      case 4:
      case 5:
        if (h->indefinite) {
          stack.push_back({0, true, h->major == 5});
          continue;
        }
        if (h->arg == 0) break;
        // Every element takes at least one byte: a longer announcement is
        // truncated input, and rejecting it here keeps the count small.
        if (h->arg > data_.size() - pos_) return std::unexpected(unexpected_end(at));
        stack.push_back({h->major == 5 ? h->arg * 2 : h->arg, false, h->major == 5});
        continue;
      case 6:
        after_tag = true;  // the tagged item follows and belongs to this one
        continue;
      default:  // integers, simple values, floats: the head was all of it
        break;
    }
    if (complete()) return {};
  }
}

}  // namespace rpc_wire::cbor
