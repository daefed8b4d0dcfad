// The request table on the attribute log: its requests, keyed by xid, besides
// isNondestructing; mountable over a socket.
#include "pellix/Config.h"
#include "zyn/mount/Mount.h"

namespace Pellix {

ZYN_ATTR_LOG_VALUE_COLLECTION(Config, Request, QuorlClient::Xid, request, Request)
ZYN_MOUNTABLE(Config)

}  // namespace Pellix
