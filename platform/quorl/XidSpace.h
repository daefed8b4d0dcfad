// The transaction ids of one request table, and which answer under each was
// already handed on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quorl/Xid.h"
#include "zyn/core/Base.h"

namespace QuorlClient {

class Client;
class Status;

// Every rule about reusing an xid lives here. Clients that share one request
// table share one space: an xid is free only while none of them holds a callback
// under it. An xid is reusable as soon as its request has been answered, so an
// answer still in the bus status (the agent removes it only once the request has
// left the table) must not reach the next request under that xid: the space
// remembers, per xid, the serial of the response last handed on, and that
// response is stale until the bus status removes it.
class XidSpace : public Zyn::PtrInterface {
public:
  using Ptr = Zyn::Ptr<XidSpace>;
  // The 16-bit ids that clients issue.
  static constexpr Xid size = 0x10000;

  // ---- who holds what ----
  // Members are not counted: a client joins when it starts and leaves before it goes.
  void memberIs(Client* c);
  void memberDel(Client* c);
  std::vector<Client*> const& members() const { return members_; }
  // True when a member holds a callback under xid (inline in quorl/Client.h).
  bool taken(Xid xid) const;
  // The first free xid from start on, wrapping in the 16-bit space; a
  // RangeException when every one is taken. A few word steps, however many are
  // taken.
  Xid freeFrom(Xid start) const {
    return start < size && !taken(start) ? start : freeAfter(start);
  }
  // A member took (b) or dropped a callback under xid. The bits change only when
  // the first holder comes or the last one goes.
  void heldIs(Xid xid, bool b) {
    if (xid >= size) return;
    if (holders_.empty()) holdersMake();
    auto& n = holders_[xid];
    if (b ? n++ == 0 : (n != 0 && --n == 0)) bitsIs(xid, b);
  }

  // ---- answers handed on ----
  // The response with this serial under xid has been handed on (or used up) by
  // member by.
  void answeredIs(Xid xid, std::uint32_t serial, Client const* by) {
    if (xid >= size) return;
    if (serial_.empty()) grow();
    serial_[xid] = serial;
    answered_[xid] = slotOf(by);
    connectionOf_[xid] = connection_;
  }
  // The table's connection to its agent was lost: the removals of answered
  // requests sent on it may never have been applied.
  void connectionLost() { ++connection_; }
  // True when the last answer under xid was handed on over a connection that
  // has since been lost (and the bus status has not removed it).
  bool answeredEarlier(Xid xid) const { return answered(xid) && connectionOf_[xid] != connection_; }
  // True for the response that was last handed on under xid, until removed.
  bool stale(Xid xid, std::uint32_t serial) const { return answered(xid) && serial_[xid] == serial; }
  bool answered(Xid xid) const { return xid < answered_.size() && answered_[xid] != 0; }
  // True when member c handed on the last answer under xid (the other members of
  // the table see that answer as well).
  bool answeredBy(Xid xid, Client const* c) const { return answered(xid) && answered_[xid] == slotOf(c); }
  // The bus status no longer holds a response under xid.
  void responseGone(Xid xid) {
    if (xid < answered_.size()) answered_[xid] = 0;
  }
  // Forgets every answer that the status no longer holds (it may have removed
  // them while nobody was listening).
  void responsesGoneUnlessIn(Status const& status);

private:
  static constexpr Xid words = size / 64;
  Xid freeAfter(Xid start) const;
  // The first xid in [from, to) that nobody holds, or size.
  Xid firstFree(Xid from, Xid to) const;
  void holdersOf(Client const* c, bool b);
  void holdersMake();
  void bitsIs(Xid xid, bool b) {
    std::uint64_t const bit = std::uint64_t(1) << (xid % 64);
    Xid const w = xid / 64;
    held_[w] = b ? held_[w] | bit : held_[w] & ~bit;
    std::uint64_t const wordBit = std::uint64_t(1) << (w % 64);
    full_[w / 64] = held_[w] == ~std::uint64_t(0) ? full_[w / 64] | wordBit : full_[w / 64] & ~wordBit;
  }
  void grow();
  // A member's mark in answered_: 1 to 255, the last shared by the 255th member
  // and any after it.
  std::uint8_t slotOf(Client const* c) const {
    for (std::size_t i = 0; i < members_.size(); ++i)
      if (members_[i] == c) return std::uint8_t(std::min<std::size_t>(slots_[i], 255));
    return 255;
  }
  std::vector<Client*> members_;
  std::vector<std::size_t> slots_;  // beside members_
  // Per 16-bit xid, how many members hold a callback under it; a bit per xid held
  // by any, and a bit per word of those that is full.
  std::vector<std::uint16_t> holders_;
  std::vector<std::uint64_t> held_;
  std::vector<std::uint64_t> full_;
  std::vector<std::uint32_t> serial_;
  std::vector<std::uint8_t> answered_;
  // Per xid, the connection over which its last answer was handed on; the
  // current one. Counted by every member's loss: only equality matters.
  std::vector<std::uint16_t> connectionOf_;
  std::uint16_t connection_ = 0;
};

}  // namespace QuorlClient
