// Where mount sockets live, what they may be called, and who may be at the
// other end.
//
// Every socket name resolves inside one socket directory. The directory is the
// environment variable ZYN_SOCKET_DIR (an empty one is refused by the check),
// else $XDG_RUNTIME_DIR/zyn when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/zyn-<uid>. It is created with mode 0700 when
// absent (its parent must exist) and refused when it is not a directory (a
// symbolic link included), is owned by neither this user nor root, or is
// writable by group or others. Names are plain: letters, digits, '.', '_' and
// '-', not starting with '.'. No abstract-namespace sockets.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>

#include "zyn/core/Base.h"

namespace Zyn {

// The socket directory named by the environment, not checked.
String8 socketDirFromEnvironment();
// Checks a socket directory, creating it when absent; a RangeException that
// names the directory and what is wrong.
void socketDirCheck(String8 const& dir);
// socketDirFromEnvironment(), checked.
String8 socketDir();

// A RangeException for a name that is not a plain socket name.
void socketNameCheck(String8 const& name);
bool socketNameValid(String8 const& name);

// The address of a socket name in a directory; a RangeException when the name is
// not plain or the path does not fit sun_path.
String8 socketPath(String8 const& dir, String8 const& name);
socklen_t socketAddress(String8 const& dir, String8 const& name, sockaddr_un* addr);

// ---- peer credentials -------------------------------------------------------------

// Which end checks: the mounting side checks the agent, the serving side its
// clients.
enum class PeerRole { agent, client };

// The uid of the process at the other end of a connected Unix socket
// (SO_PEERCRED), or the test override of that role; a RangeException when the
// kernel gives none.
uid_t peerUid(int fd, PeerRole role);

// A peer may be root, this process's user, or the user named by the setting
// ZYN_AGENT_USER (a user name or a decimal uid). Empty when uid may be talked
// to, else the reason why not (an unusable ZYN_AGENT_USER is named there).
String8 peerRefusal(uid_t uid);

// Test seam: make every peer seen in that role appear to run as uid (nullopt:
// the real one again).
void testPeerUidIs(PeerRole role, std::optional<uid_t> uid);

}  // namespace Zyn
