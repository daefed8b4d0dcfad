// The bus status on the attribute log: a value collection of responses keyed by
// xid, carried like the request table's requests, and mountable.
#include "quorl/Client.h"
#include "zyn/mount/Mount.h"

namespace QuorlClient {

ZYN_ATTR_LOG_VALUE_COLLECTION(Status, Response, Xid, response, Response)
ZYN_MOUNTABLE(Status)

}  // namespace QuorlClient
