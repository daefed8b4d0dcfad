/*
 * Settles which directory holds the mount sockets, turns a name in it into a Unix socket address,
 * and decides whether the process at the other end may be talked to. The directory comes from the
 * environment and is checked before socketDir hands it out; socketPath and socketAddress check the
 * name and length but take the directory as given. For a peer, peerUid gets the uid and
 * peerRefusal judges it, an empty string meaning accepted. Failures of the directory, name and
 * credential steps are thrown.
 */
#include "zyn/mount/SocketDir.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyn/core/Text.h"

namespace Zyn {

namespace {

String8 quoted(String8 const& s) { return valueToStrep(s); }

String8 errnoText(int e) { return String8(std::strerror(e)); }

}  // namespace

String8 socketDirFromEnvironment() {
  if (char const* d = std::getenv("ZYN_SOCKET_DIR")) return String8(d);
  // An empty or relative XDG_RUNTIME_DIR is no runtime directory: it is passed
  // over, as the convention of that variable asks ("" would make "/zyn").
  if (char const* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') return String8(x) + "/zyn";
  return format("/tmp/zyn-%u", unsigned(geteuid()));
}

void socketDirCheck(String8 const& dir) {
  // Each call throws, so the checks below run in order and may rely on the earlier ones: dir[0]
  // needs a non-empty string, and c_str() would cut the path at a NUL byte.
  auto refuse = [&](String8 const& why) { throwRangeException("socket directory " + quoted(dir) + " " + why); };
  if (dir.empty()) refuse("is empty");
  if (dir.find('\0') != String8::npos) refuse("holds a NUL byte");
  if (dir[0] != '/') refuse("is not an absolute path");

  struct stat st;
  // lstat does not follow a link in the last component, so the link test below can see one.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) refuse("cannot be examined: " + errnoText(errno));
    // EEXIST means that something appeared since the first lstat; the second one examines it, and
    // the same checks apply.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) refuse("cannot be created: " + errnoText(errno));
    if (lstat(dir.c_str(), &st) != 0) refuse("cannot be examined: " + errnoText(errno));
  }
  if (S_ISLNK(st.st_mode)) refuse("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) refuse("is not a directory");
  if (st.st_uid != geteuid() && st.st_uid != 0)
    refuse(format("is owned by uid %u, neither this user (%u) nor root", unsigned(st.st_uid), unsigned(geteuid())));
  // Mode 0755 passes; 0775 has the group write bit (020) and is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) refuse(format("is writable by group or others (mode %04o)", unsigned(st.st_mode & 07777)));
}

String8 socketDir() {
  String8 d = socketDirFromEnvironment();
  socketDirCheck(d);
  return d;
}

bool socketNameValid(String8 const& name) { return plainNameValid(name); }

void socketNameCheck(String8 const& name) {
  if (!socketNameValid(name))
    throwRangeException("bad socket name " + quoted(name) +
                        ": letters, digits, '.', '_' and '-' only, not empty and not starting with '.'");
}

String8 socketPath(String8 const& dir, String8 const& name) {
  socketNameCheck(name);
  String8 path = dir + "/" + name;
  // The terminating NUL needs a byte too: with a sun_path of 108 bytes, a path of 107 fits and one
  // of 108 is refused.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    throwRangeException(format("socket path %s is %zu bytes long, above the %zu that a Unix socket address holds",
                               quoted(path).c_str(), path.size(), sizeof(sockaddr_un{}.sun_path) - 1));
  return path;
}

socklen_t socketAddress(String8 const& dir, String8 const& name, sockaddr_un* addr) {
  String8 path = socketPath(dir, name);
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  // The 1 counts the terminating NUL, which the memset left behind the path.
  return socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// ---- peer credentials -------------------------------------------------------------

namespace {
std::optional<uid_t>& peerUidOverride(PeerRole role) {
  static std::optional<uid_t> o[2];
  return o[role == PeerRole::agent ? 0 : 1];
}

// ZYN_AGENT_USER as a uid; nullopt with a reason when set and unusable.
std::optional<uid_t> settingUid(String8* why) {
  char const* v = std::getenv("ZYN_AGENT_USER");
  // An empty setting counts as unset: *why stays empty, by which peerRefusal tells it from an
  // unusable one.
  if (!v || !*v) return std::nullopt;
  String8 s(v);
  bool digits = true;
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // The largest 32-bit value has ten digits, so the length test also keeps strtoull from
    // overflowing; leading zeros count towards it.
    if (s.size() > 10) {
      *why = "ZYN_AGENT_USER " + quoted(s) + " is not a uid";
      return std::nullopt;
    }
    unsigned long long u = std::strtoull(s.c_str(), nullptr, 10);
    // 4294967295 is uid_t(-1), which stands for no uid; 4294967294 still passes.
    if (u > 0xfffffffeULL) {
      *why = "ZYN_AGENT_USER " + quoted(s) + " is not a uid";
      return std::nullopt;
    }
    return uid_t(u);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; 16384 bytes serve then.
  std::vector<char> buf(size > 0 && size < (1 << 20) ? std::size_t(size) : 16384);
  struct passwd pw, *found = nullptr;
  int rc = getpwnam_r(s.c_str(), &pw, buf.data(), buf.size(), &found);
  // An unknown name gives rc 0 with found null, so both are tested.
  if (rc != 0 || !found) {
    *why = "ZYN_AGENT_USER " + quoted(s) + " names no user";
    return std::nullopt;
  }
  return found->pw_uid;
}
}  // namespace

void testPeerUidIs(PeerRole role, std::optional<uid_t> uid) { peerUidOverride(role) = uid; }

uid_t peerUid(int fd, PeerRole role) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    throwRangeException("the peer's credentials are not available: " + errnoText(errno));
  // The override is looked up after the kernel has answered, so even a test needs a connected
  // socket.
  if (auto o = peerUidOverride(role)) return *o;
  return cred.uid;
}

String8 peerRefusal(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return String8();
  String8 why;
  auto allowed = settingUid(&why);
  if (allowed && *allowed == uid) return String8();
  String8 text = format("the peer runs as uid %u, which is neither root, this user (%u)", unsigned(uid), unsigned(geteuid()));
  if (allowed)
    text += format(" nor ZYN_AGENT_USER (%u)", unsigned(*allowed));
  else if (!why.empty())
    text += " nor ZYN_AGENT_USER (" + why + ")";
  else
    text += " nor a user named by ZYN_AGENT_USER (not set)";
  return text;
}

}  // namespace Zyn
