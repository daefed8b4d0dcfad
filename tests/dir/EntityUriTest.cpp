// Parsing of entity URIs: the texts the client mounts with, and malformed ones.
#include <gtest/gtest.h>

#include <string>

#include "zyn/mount/Dir.h"

namespace {

using Zyn::EntityUri;
using Zyn::String8;

struct GoodUri {
  String8 text;
  char const* socket;
  char const* path;
  char const* type;
  char const* flags;
  // Not simply whether a w occurs in the flags: "wm" and "w" make a writer, "-w" and "m" do not.
  bool writer;
};

TEST(EntityUri, GoodTexts) {
  // Between them the rows show that type and flags may come in either order, that the path keeps
  // its leading slash, and which punctuation passes: dot, dash and underscore in a socket name,
  // dot, dash and colon in a path, a leading underscore in a type name.
  GoodUri const cases[] = {
      {"tbl://mdio3/sys1/mdio/3/config/4711?type=Pellix::Config;flags=wm", "mdio3", "/sys1/mdio/3/config/4711",
       "Pellix::Config", "wm", true},
      {"tbl://mdio3/sys1/mdio/3/status/4711?type=QuorlClient::Status;flags=-w", "mdio3", "/sys1/mdio/3/status/4711",
       "QuorlClient::Status", "-w", false},
      {"tbl://mdio/sys1/mdio/0/status/1?flags=-w;type=QuorlClient::Status", "mdio", "/sys1/mdio/0/status/1",
       "QuorlClient::Status", "-w", false},
      {"tbl://a_b-c.9/x?type=_T2;flags=w", "a_b-c.9", "/x", "_T2", "w", true},
      {"tbl://s/a.b/c-d/e:f?type=A::B::C;flags=m", "s", "/a.b/c-d/e:f", "A::B::C", "m", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EntityUri uri(c.text);
    EXPECT_EQ(uri.text(), c.text);
    EXPECT_EQ(uri.scheme(), "tbl");
    EXPECT_EQ(uri.socket(), c.socket);
    EXPECT_EQ(uri.path(), c.path);
    EXPECT_EQ(uri.type(), c.type);
    EXPECT_EQ(uri.flags(), c.flags);
    EXPECT_EQ(uri.isWriter(), c.writer);
  }
}

// Gives the message of the refusal, or a marker that no expected fault matches if the text was
// accepted. Exceptions other than RangeException pass through and fail the test.
std::string refusal(String8 const& text) {
  try {
    EntityUri uri(text);
  } catch (Zyn::RangeException const& e) {
    return e.text();
  }
  return "<accepted>";
}

TEST(EntityUri, MalformedTextsNameTheirFault) {
  // Most rows have a single fault, so the message must name that one. The row with a NUL gives its
  // full length, 30, since the literal would otherwise end after "a" and be refused for another
  // reason. Percent escapes are not decoded: the % itself is the bad character. A trailing
  // semicolon counts as one more, empty query item.
  struct {
    String8 text;
    char const* fault;
  } const cases[] = {
      {"", "no scheme"},
      {"mdio3/sys1?type=T;flags=w", "no scheme"},
      {"http://mdio3/sys1?type=T;flags=w", "scheme 'http' is not tbl"},
      {"tbl:///sys1?type=T;flags=w", "empty socket name"},
      {"tbl://md io/sys1?type=T;flags=w", "bad character in socket name"},
      {"tbl://md%69o/sys1?type=T;flags=w", "bad character in socket name"},
      {"tbl://mdio3", "no path after the socket"},
      {"tbl://mdio3?type=T;flags=w", "no path after the socket"},
      {"tbl://mdio3/?type=T;flags=w", "empty path element"},
      {"tbl://mdio3/a//b?type=T;flags=w", "empty path element"},
      {"tbl://mdio3/a/?type=T;flags=w", "empty path element"},
      {"tbl://mdio3/a b?type=T;flags=w", "bad character in path"},
      {String8("tbl://mdio3/a\0b?type=T;flags=w", 30), "bad character in path"},
      {"tbl://mdio3/a\xff?type=T;flags=w", "bad character in path"},
      {"tbl://mdio3/sys1", "no query"},
      {"tbl://mdio3/sys1?", "query item '' has no '='"},
      {"tbl://mdio3/sys1?type=T;flags=w;", "query item '' has no '='"},
      {"tbl://mdio3/sys1?type", "query item 'type' has no '='"},
      {"tbl://mdio3/sys1?type=T", "no flags="},
      {"tbl://mdio3/sys1?flags=w", "no type="},
      {"tbl://mdio3/sys1?type=A;type=B;flags=w", "type given twice"},
      {"tbl://mdio3/sys1?flags=w;type=T;flags=m", "flags given twice"},
      {"tbl://mdio3/sys1?type=;flags=w", "bad type name ''"},
      {"tbl://mdio3/sys1?type=2A;flags=w", "bad type name"},
      {"tbl://mdio3/sys1?type=A:::B;flags=w", "bad type name"},
      {"tbl://mdio3/sys1?type=A::;flags=w", "bad type name"},
      {"tbl://mdio3/sys1?type=A B;flags=w", "bad type name"},
      {"tbl://mdio3/sys1?type=T;flags=", "empty flags"},
      {"tbl://mdio3/sys1?type=T;flags=w1", "bad flags 'w1'"},
      {"tbl://mdio3/sys1?type=T;flags=w;mode=x", "unknown query key 'mode'"},
  };
  for (auto const& c : cases) {
    auto got = refusal(c.text);
    EXPECT_NE(got.find(c.fault), std::string::npos) << c.text << " -> " << got;
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix that each refusal carries in front of its particular fault.
    EXPECT_EQ(got.rfind("bad entity URI ", 0), 0u) << got;
  }
}

}  // namespace
