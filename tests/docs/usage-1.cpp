// The frame of docs/usage.md's mount of the agent's descriptor directory: the
// fragment is built with the names it uses; it is not run, since it mounts
// from an agent's socket.
#include <string>

#include "mdio/MdioVornDesc.h"
#include "zyn/mount/Dir.h"

[[maybe_unused]] static void mountTheAgentsDescriptors(Zyn::String8 const& sysname, Zyn::String8 const& socket, int n) {
#include PELLIX_DOC_FRAGMENT
}

int main() { return 0; }
