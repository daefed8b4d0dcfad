#include "quorl/XidSpace.h"

#include <algorithm>

#include "quorl/Client.h"

namespace QuorlClient {

void XidSpace::memberIs(Client* c) {
  if (std::find(members_.begin(), members_.end(), c) == members_.end()) members_.push_back(c);
}

void XidSpace::memberDel(Client* c) { members_.erase(std::remove(members_.begin(), members_.end(), c), members_.end()); }

Xid XidSpace::freeAfter(Xid start) const {
  Xid xid = start % size;
  for (Xid tried = 0; taken(xid); ++tried) {
    if (tried == size) Zyn::throwRangeException("all 65536 transaction ids are outstanding");
    xid = (xid + 1) % size;
  }
  return xid;
}

void XidSpace::grow() {
  serial_.resize(size);
  answered_.resize(size);
}

void XidSpace::responsesGoneUnlessIn(Status const& status) {
  for (Xid xid = 0; xid < answered_.size(); ++xid)
    if (answered_[xid] && !status.hasResponse(xid)) answered_[xid] = 0;
}

}  // namespace QuorlClient
