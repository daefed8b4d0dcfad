#include "quorl/XidSpace.h"

#include <algorithm>

#include "quorl/Client.h"

namespace QuorlClient {

void XidSpace::memberIs(Client* c) {
  if (std::find(members_.begin(), members_.end(), c) == members_.end()) members_.push_back(c);
}

void XidSpace::memberDel(Client* c) { members_.erase(std::remove(members_.begin(), members_.end(), c), members_.end()); }

bool XidSpace::taken(Xid xid) const {
  for (auto* m : members_)
    if (m->xidToCallback(xid)) return true;
  return false;
}

Xid XidSpace::freeFrom(Xid start) const {
  Xid xid = start % size;
  for (Xid tried = 0; taken(xid); ++tried) {
    if (tried == size) Zyn::throwRangeException("all 65536 transaction ids are outstanding");
    xid = (xid + 1) % size;
  }
  return xid;
}

void XidSpace::answeredIs(Xid xid, std::uint32_t serial) {
  if (xid >= size) return;
  if (serial_.empty()) {
    serial_.resize(size);
    answered_.resize(size);
  }
  serial_[xid] = serial;
  answered_[xid] = true;
}

bool XidSpace::stale(Xid xid, std::uint32_t serial) const { return answered(xid) && serial_[xid] == serial; }

void XidSpace::responseGone(Xid xid) {
  if (xid < answered_.size()) answered_[xid] = false;
}

void XidSpace::responsesGoneUnlessIn(Status const& status) {
  for (Xid xid = 0; xid < answered_.size(); ++xid)
    if (answered_[xid] && !status.hasResponse(xid)) answered_[xid] = false;
}

}  // namespace QuorlClient
