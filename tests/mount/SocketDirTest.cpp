// The socket directory, socket names and the peer rule.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support.h"
#include "zyn/mount/SocketDir.h"

using MountTest::ScopedEnv;
using MountTest::TempDir;
using ::testing::HasSubstr;

namespace {

// Table-driven tests that pin how the socket directory is chosen and checked, which socket names
// and paths are valid, and which peer uids are refused. The environment rows set variables through
// scoped guards, so one row's settings don't reach the next. The directory rows build a real file
// system entry under a fresh temporary base and then run the check on it. A refusal is matched by
// a fragment of its message, so the wording is part of what is tested.
struct EnvCase {
  char const* label;
  // nullopt unsets the variable and "" sets it empty. The two give different results for
  // ZYN_SOCKET_DIR.
  std::optional<std::string> socketDir, xdg;
  std::string expected;
};

TEST(SocketDirTest, DirectoryComesFromTheEnvironmentInOrder) {
  EnvCase const cases[] = {
      {"ZYN_SOCKET_DIR wins", "/srv/sock", "/run/user/7", "/srv/sock"},
      {"XDG_RUNTIME_DIR next", std::nullopt, "/run/user/7", "/run/user/7/zyn"},
      {"else /tmp per user", std::nullopt, std::nullopt, Zyn::format("/tmp/zyn-%u", unsigned(geteuid()))},
      {"an empty XDG_RUNTIME_DIR is passed over", std::nullopt, "", Zyn::format("/tmp/zyn-%u", unsigned(geteuid()))},
      {"a relative XDG_RUNTIME_DIR is passed over", std::nullopt, "run/user/7",
       Zyn::format("/tmp/zyn-%u", unsigned(geteuid()))},
      {"an empty ZYN_SOCKET_DIR is taken, and refused by the check", "", "/run/user/7", ""},
  };
  for (auto const& c : cases) {
    // Both variables are set or unset for every row, so a value inherited from the login session
    // can't decide the result.
    ScopedEnv a("ZYN_SOCKET_DIR", c.socketDir), b("XDG_RUNTIME_DIR", c.xdg);
    EXPECT_EQ(Zyn::socketDirFromEnvironment(), c.expected) << c.label;
  }
  ScopedEnv empty("ZYN_SOCKET_DIR", "");
  try {
    // The lookup above returns the empty string without complaint; the refusal comes only from
    // this call.
    Zyn::socketDir();
    ADD_FAILURE() << "an empty ZYN_SOCKET_DIR was accepted";
  } catch (Zyn::RangeException const& e) {
    EXPECT_THAT(e.what(), HasSubstr("socket directory '' is empty"));
  }
}

// How a directory is prepared before the check, and what the check says.
struct DirCase {
  char const* label;
  // An empty result means the setup failed, and the loop reports that instead of running the
  // check.
  std::function<std::string(std::string const& base)> prepare;  // returns the directory to check
  char const* refusal;                                           // nullptr: accepted
};

TEST(SocketDirTest, DirectoryRules) {
  // "/new" is created because its parent exists, while "/no/such" is refused: only the last
  // component gets made.
  DirCase const cases[] = {
      {"missing: created", [](std::string const& b) { return b + "/new"; }, nullptr},
      {"private: accepted",
       [](std::string const& b) {
         mkdir((b + "/ok").c_str(), 0700);
         return b + "/ok";
       },
       nullptr},
      {"mode 0777",
       [](std::string const& b) {
         mkdir((b + "/open").c_str(), 0700);
         // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so chmod sets the exact
         // bits.
         chmod((b + "/open").c_str(), 0777);
         return b + "/open";
       },
       "is writable by group or others (mode 0777)"},
      {"group-writable",
       [](std::string const& b) {
         mkdir((b + "/grp").c_str(), 0700);
         chmod((b + "/grp").c_str(), 0720);
         return b + "/grp";
       },
       "is writable by group or others (mode 0720)"},
      {"a file",
       [](std::string const& b) {
         std::ofstream(b + "/file") << "x";
         return b + "/file";
       },
       "is not a directory"},
      {"a symbolic link",
       [](std::string const& b) {
         mkdir((b + "/real").c_str(), 0700);
         // The target is a private directory that would pass by itself, so the refusal must come
         // from the link.
         symlink((b + "/real").c_str(), (b + "/link").c_str());
         return b + "/link";
       },
       "is a symbolic link"},
      {"someone else's",
       [](std::string const& b) {
         mkdir((b + "/theirs").c_str(), 0700);
         // Giving a directory away needs privilege, so this row fails as unprepared for an
         // ordinary user.
         if (chown((b + "/theirs").c_str(), 4242, 4242) != 0) return std::string();
         return b + "/theirs";
       },
       "is owned by uid 4242"},
      {"missing parent", [](std::string const& b) { return b + "/no/such"; }, "cannot be created"},
      {"relative", [](std::string const&) { return std::string("relative/dir"); }, "is not an absolute path"},
  };
  for (auto const& c : cases) {
    TempDir base;
    std::string dir = c.prepare(base.path());
    if (dir.empty()) {
      ADD_FAILURE() << c.label << ": could not prepare (not root?)";
      continue;
    }
    if (!c.refusal) {
      EXPECT_NO_THROW(Zyn::socketDirCheck(dir)) << c.label;
      struct stat st;
      ASSERT_EQ(lstat(dir.c_str(), &st), 0) << c.label;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.label;
      // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0700.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.label;
      continue;
    }
    try {
      Zyn::socketDirCheck(dir);
      ADD_FAILURE() << c.label << ": accepted";
    } catch (Zyn::RangeException const& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.refusal)) << c.label;
      EXPECT_THAT(e.what(), HasSubstr("socket directory")) << c.label;
    }
  }
}

TEST(SocketDirTest, SocketNames) {
  for (char const* good : {"mdio", "mdio3", "a.b_c-d", "X", "3"}) EXPECT_TRUE(Zyn::socketNameValid(good)) << good;
  // The explicit length 3 keeps the NUL inside the name; without it the string would end at "a".
  for (std::string bad : {std::string(), std::string(".mdio"), std::string("a/b"), std::string("a b"),
                          std::string("a\0b", 3), std::string("\xc3\xbc"), std::string("a:b"), std::string("..")}) {
    EXPECT_FALSE(Zyn::socketNameValid(bad)) << bad;
    EXPECT_THROW(Zyn::socketNameCheck(bad), Zyn::RangeException) << bad;
    EXPECT_THROW(Zyn::socketPath("/tmp", bad), Zyn::RangeException) << bad;
  }
}

TEST(SocketDirTest, PathMustFitTheSocketAddress) {
  // The directory has 5 + 90 = 95 characters. "/mdio" makes 100, which fits; a slash and 20 more
  // make 116, above 107.
  std::string dir = "/tmp/" + std::string(90, 'd');
  EXPECT_EQ(Zyn::socketPath(dir, "mdio"), dir + "/mdio");
  try {
    Zyn::socketPath(dir, std::string(20, 'n'));
    ADD_FAILURE() << "a path beyond sun_path was accepted";
  } catch (Zyn::RangeException const& e) {
    EXPECT_THAT(e.what(), HasSubstr("above the 107"));
  }
}

struct PeerCase {
  char const* label;
  uid_t peer;
  std::optional<std::string> setting;
  char const* refusal;  // nullptr: allowed
};

TEST(SocketDirTest, PeerRule) {
  // The "daemon" rows rely on the host's user database giving that name uid 1. 99999999999 doesn't
  // fit a 32-bit uid.
  PeerCase const cases[] = {
      {"root", 0, std::nullopt, nullptr},
      {"this user", geteuid(), std::nullopt, nullptr},
      {"stranger, no setting", 4242, std::nullopt, "not set"},
      {"stranger named by uid", 4242, "4242", nullptr},
      {"stranger named by user name", 1, "daemon", nullptr},
      {"another user named", 4242, "daemon", "nor ZYN_AGENT_USER (1)"},
      {"unknown user name", 4242, "no-such-user-here", "names no user"},
      {"uid out of range", 4242, "99999999999", "is not a uid"},
  };
  for (auto const& c : cases) {
    ScopedEnv e("ZYN_AGENT_USER", c.setting);
    // A refusal comes back as text, not as an exception, and an empty string means the peer is
    // allowed.
    Zyn::String8 r = Zyn::peerRefusal(c.peer);
    if (!c.refusal)
      EXPECT_EQ(r, "") << c.label;
    else
      EXPECT_THAT(r, HasSubstr(c.refusal)) << c.label;
  }
}

}  // namespace
