// The bus status on the attribute log: a value collection of responses keyed by
// xid, carried like the request table's requests, and mountable. It keeps the
// 16-bit xids only, the ones a client issues: whatever a peer sends, it holds at
// most one response per xid of that space.
#include "quorl/Client.h"
#include "zyn/mount/Mount.h"

namespace QuorlClient {

ZYN_ATTR_LOG_VALUE_COLLECTION_UPTO(Status, Response, Xid, response, Response, XidSpace::size - 1)
ZYN_MOUNTABLE(Status)

}  // namespace QuorlClient
