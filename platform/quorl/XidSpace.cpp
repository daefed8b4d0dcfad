/*
 * Tracks which 16-bit transaction ids the member clients hold and searches for a free one through
 * a two-level bitmap. Joining or leaving counts the client's existing callbacks in or out. The
 * tables are allocated on first use, so an empty one means that nothing is held or answered yet.
 */
#include "quorl/XidSpace.h"

#include <algorithm>

#include "quorl/Client.h"

namespace QuorlClient {

void XidSpace::memberIs(Client* c) {
  if (std::find(members_.begin(), members_.end(), c) != members_.end()) return;
  // The lowest mark that no member has.
  std::size_t slot = 1;
  while (std::find(slots_.begin(), slots_.end(), slot) != slots_.end()) ++slot;
  members_.push_back(c);
  slots_.push_back(slot);
  holdersOf(c, true);
}

void XidSpace::memberDel(Client* c) {
  auto it = std::find(members_.begin(), members_.end(), c);
  if (it == members_.end()) return;
  // Goes first, because the index comes from it, which the erase from members_ invalidates.
  slots_.erase(slots_.begin() + (it - members_.begin()));
  members_.erase(it);
  holdersOf(c, false);
}

// The callbacks a client holds when it joins or leaves.
void XidSpace::holdersOf(Client const* c, bool b) {
  if (c->callbacks() == 0) return;
  for (Xid xid = 0; xid < size; ++xid)
    if (c->xidHeld(xid)) heldIs(xid, b);
}

void XidSpace::holdersMake() {
  holders_.resize(size);
  held_.resize(words);
  full_.resize(words / 64);
}

Xid XidSpace::firstFree(Xid from, Xid to) const {
  if (from >= to) return size;
  Xid w = from / 64;
  // Masks out ids below from: 70 gives word 1 with its bits 0 to 5 cleared.
  std::uint64_t freeBits = ~held_[w] & (~std::uint64_t(0) << (from % 64));
  while (!freeBits) {
    // The next word that is not full, through the summary.
    Xid next = w + 1;
    if (next >= words) return size;
    std::uint64_t open = ~full_[next / 64] & (~std::uint64_t(0) << (next % 64));
    while (!open) {
      next = (next / 64 + 1) * 64;
      if (next >= words) return size;
      open = ~full_[next / 64];
    }
    w = next / 64 * 64 + Xid(__builtin_ctzll(open));
    freeBits = ~held_[w];
  }
  Xid const xid = w * 64 + Xid(__builtin_ctzll(freeBits));
  // Whole words are searched, so the hit can lie past the range: with to 70, a hit at 75 counts as
  // none.
  return xid < to ? xid : size;
}

Xid XidSpace::freeAfter(Xid start) const {
  Xid const s = start % size;
  // Without tables nothing is held, and firstFree would index an empty held_.
  if (holders_.empty()) return s;
  Xid xid = firstFree(s, size);
  if (xid == size) xid = firstFree(0, s);
  if (xid == size) Zyn::throwRangeException("all 65536 transaction ids are outstanding");
  return xid;
}

void XidSpace::grow() {
  serial_.resize(size);
  answered_.resize(size);
  connectionOf_.resize(size);
}

void XidSpace::responsesGoneUnlessIn(Status const& status) {
  for (Xid xid = 0; xid < answered_.size(); ++xid)
    if (answered_[xid] && !status.hasResponse(xid)) answered_[xid] = 0;
}

}  // namespace QuorlClient
