// Registration of fault-point sections: the walker over a linker section, its
// idempotence, and the refusal of bad sections.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "faultpt/FaultPt.h"

namespace {

// The record as a library declares it, spelled out here independently of the
// library's own struct so that a layout change shows up.
struct TestRecord {
  // The array is inside the record, so with 8-byte pointers the point lies at offset 128 and the
  // record takes 136 bytes.
  char name[128];
  FaultPt::FaultPoint const* point;
};

// The section name is a valid C identifier, which is what makes the linker define the __start_ and
// __stop_ symbols used below. The used attribute keeps a record even where the compiler sees no
// reference to it. The alignment puts the 136-byte records 160 bytes apart.
#define TEST_FAULT_RECORD(var, text) \
  TestRecord var __attribute__((section("faultPtTestSection"), used, aligned(32))) = {text, nullptr}

TEST_FAULT_RECORD(alphaRecord, "TestSectionAlpha");
TEST_FAULT_RECORD(betaRecord, "TestSectionBeta");
TEST_FAULT_RECORD(gammaRecord, "TestSectionGamma");

}  // namespace

// Declared as arrays so that the bare names give addresses. The stop symbol lies one past the last
// byte of the section.
extern "C" unsigned char __start_faultPtTestSection[];
extern "C" unsigned char __stop_faultPtTestSection[];

namespace {

using FaultPt::FaultPoint;

// The tests reach the records through these pointers and not by their place in the section, so the
// order the linker chose does not matter.
std::vector<TestRecord*> linkerRecords() { return {&alphaRecord, &betaRecord, &gammaRecord}; }

void registerLinkerSection() { FaultPt::doAddFaultPointSection(__start_faultPtTestSection, __stop_faultPtTestSection); }

// A hand-made section in an aligned buffer.
struct alignas(32) Buffer {
  // Starts zeroed, so a point that is still null shows that the walk did not fill that record. The
  // alignment of the struct makes record(0) a valid section start, and odd offsets from it can be
  // made misaligned on purpose.
  unsigned char bytes[4 * FaultPt::recordStride] = {};

  // Also gives the end of a section of i records, with the tail padding of the last one included:
  // record(2) is byte 320.
  unsigned char* record(std::size_t i) { return bytes + i * FaultPt::recordStride; }
  // Writes the name bytes as given: a 128-byte name gets no NUL.
  void nameIs(std::size_t i, std::string const& name) {
    // Clearing the whole field first gives every shorter name its NUL. The point behind the name
    // is left as it was.
    std::memset(record(i), 0, FaultPt::nameSize);
    // A name longer than the field is cut there, so it cannot run over the point.
    std::memcpy(record(i), name.data(), std::min(name.size(), FaultPt::nameSize));
  }
  // Copies the bytes out, because the buffer holds plain bytes and no record object was ever made
  // in it. The point is taken to follow the name directly.
  FaultPoint const* point(std::size_t i) {
    FaultPoint const* p;
    std::memcpy(&p, record(i) + FaultPt::nameSize, sizeof p);
    return p;
  }
};

// The points are global to the process, so they are reset on both sides of each test. Tests that
// expect a name to be unknown depend on this.
class FaultPtSection : public ::testing::Test {
protected:
  void SetUp() override { FaultPt::faultPointsReset(); }
  void TearDown() override { FaultPt::faultPointsReset(); }
};

TEST_F(FaultPtSection, LinkerLaysOutRecordsAtTheStride) {
  ASSERT_EQ(8u, sizeof(void*)) << "layout expectations below are for 64-bit pointers";
  EXPECT_EQ(136u, sizeof(TestRecord));
  EXPECT_EQ(sizeof(TestRecord), FaultPt::recordSize);
  EXPECT_EQ(offsetof(TestRecord, point), offsetof(FaultPt::FaultPointRecord, point));
  // 136 rounded up to the next multiple of 32 is 160.
  EXPECT_EQ(160u, FaultPt::recordStride);

  // Three records, the last without tail padding.
  ASSERT_EQ(std::ptrdiff_t(2 * 160 + 136), __stop_faultPtTestSection - __start_faultPtTestSection);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(__start_faultPtTestSection) % 32);
  // Taken together the three checks allow only the offsets 0, 160 and 320, in whatever order the
  // linker placed the records.
  for (TestRecord* r : linkerRecords()) {
    std::ptrdiff_t offset = reinterpret_cast<unsigned char*>(r) - __start_faultPtTestSection;
    EXPECT_EQ(0, offset % 160) << r->name;
    EXPECT_LE(0, offset) << r->name;
    EXPECT_GT(480, offset) << r->name;
  }
}

TEST_F(FaultPtSection, RegisteringTwiceFillsRecordsOnceAndKeepsConfiguration) {
  // An earlier test in the same process may have filled these static records. Clearing them makes
  // sure that the walk below is what sets the points.
  for (TestRecord* r : linkerRecords()) r->point = nullptr;  // as declared

  registerLinkerSection();
  std::vector<FaultPoint const*> first;
  for (TestRecord* r : linkerRecords()) {
    ASSERT_NE(nullptr, r->point) << r->name;
    EXPECT_EQ(r->name, r->point->name());
    EXPECT_EQ(r->point, FaultPt::faultPoint(r->name));
    EXPECT_FALSE(r->point->enabled()) << r->name;
    first.push_back(r->point);
  }

  // Gives the point a state that differs from a fresh one, so that the second registration would
  // show if it replaced or reset it.
  FaultPoint* beta = FaultPt::faultPoint("TestSectionBeta");
  beta->enabledIs(true);
  beta->conditionIs("interface", "vorn*");
  beta->actionIs(FaultPoint::Action::throwing);
  FaultPt::triggerFault(FaultPt::faultPoint("TestSectionAlpha"));  // disabled: no count

  registerLinkerSection();
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], linkerRecords()[i]->point) << linkerRecords()[i]->name;
  }
  EXPECT_TRUE(beta->enabled());
  EXPECT_EQ("vorn*", beta->conditionVal("interface"));
  EXPECT_EQ(FaultPoint::Action::throwing, beta->action());
}

// Points are found by name: the second section's record gets the pointer that the first one
// already has. The other name shows that the buffer was really walked and that a new name gets a
// point of its own.
TEST_F(FaultPtSection, SameNameInAnotherSectionSharesThePoint) {
  registerLinkerSection();
  Buffer other;
  other.nameIs(0, "TestSectionBeta");
  other.nameIs(1, "TestSectionOnlyInBuffer");
  FaultPt::doAddFaultPointSection(other.record(0), other.record(2));

  EXPECT_EQ(betaRecord.point, other.point(0));
  EXPECT_NE(nullptr, other.point(1));
  EXPECT_NE(betaRecord.point, other.point(1));
}

// Every whole record of a section is walked, with or without the last one's
// tail padding; nothing past the end is touched.
TEST_F(FaultPtSection, WalksEveryWholeRecord) {
  struct Case {
    std::size_t size;
    std::size_t records;
  };
  std::size_t const s = FaultPt::recordStride, r = FaultPt::recordSize;
  // With r = 136 and s = 160, the last case has 639 bytes: three full strides take 480, and the
  // 159 left over still hold a whole record, so four are walked. At 3 * s nothing is left over and
  // the count stays three.
  for (Case c : std::vector<Case>{{0, 0}, {r, 1}, {s, 1}, {s + r, 2}, {2 * s + r, 3}, {3 * s, 3}, {3 * s + s - 1, 4}}) {
    SCOPED_TRACE(testing::Message() << "section size " << c.size);
    Buffer buf;
    // All four records get a valid name whatever the section size, so a walk that went past the
    // end would fill a point and be noticed.
    for (std::size_t i = 0; i < 4; ++i) buf.nameIs(i, "TestWalk" + std::to_string(i));
    FaultPt::doAddFaultPointSection(buf.record(0), buf.record(0) + c.size);
    for (std::size_t i = 0; i < 4; ++i) {
      if (i < c.records) {
        ASSERT_NE(nullptr, buf.point(i)) << i;
        EXPECT_EQ("TestWalk" + std::to_string(i), buf.point(i)->name());
      } else {
        EXPECT_EQ(nullptr, buf.point(i)) << i;
      }
    }
  }
}

TEST_F(FaultPtSection, LongestNameFitsWithItsNul) {
  Buffer buf;
  // The 8 is the length of "TestLong": 8 + 119 = 127 characters, which leaves the last of the 128
  // bytes for the NUL.
  std::string const name = "TestLong" + std::string(FaultPt::nameSize - 1 - 8, 'n');
  buf.nameIs(0, name);
  FaultPt::doAddFaultPointSection(buf.record(0), buf.record(1));
  ASSERT_NE(nullptr, buf.point(0));
  EXPECT_EQ(name, buf.point(0)->name());
}

TEST_F(FaultPtSection, RefusesBadBoundsAndRegistersNothing) {
  struct Case {
    char const* what;
    std::ptrdiff_t begin;  // offsets into the buffer; -1 for null
    std::ptrdiff_t end;
    char const* message;
  };
  std::ptrdiff_t const s = FaultPt::recordStride;
  // Each case spoils one thing only. The misaligned starts keep a length of two strides, and
  // offset 8 would suit a pointer but not a record. End 100 is short of the first record's 136
  // bytes, and s + 8 = 168 is 8 bytes into the second.
  Case const cases[] = {
      {"reversed", 2 * s, 0, "fault-point section: bounds reversed"},
      {"start misaligned", 1, 1 + 2 * s, "fault-point section: start not aligned to 32 bytes"},
      {"start off by a pointer", 8, 8 + 2 * s, "fault-point section: start not aligned to 32 bytes"},
      {"end inside the first record", 0, 100, "fault-point section: ends inside a record"},
      {"end inside the second record", 0, s + 8, "fault-point section: ends inside a record"},
      {"null begin", -1, s, "fault-point section: null bounds"},
      {"null end", 0, -1, "fault-point section: null bounds"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buf;
    buf.nameIs(0, "TestBoundsFirst");
    buf.nameIs(1, "TestBoundsSecond");
    // Compared with the buffer after the call. Even where the first record is whole, as with the
    // end inside the second, it must stay unfilled: the bounds are checked before anything is
    // registered.
    Buffer const before = buf;
    unsigned char* begin = c.begin < 0 ? nullptr : buf.bytes + c.begin;
    unsigned char* end = c.end < 0 ? nullptr : buf.bytes + c.end;
    try {
      FaultPt::doAddFaultPointSection(begin, end);
      ADD_FAILURE() << "accepted";
    } catch (Zyn::RangeException const& e) {
      EXPECT_STREQ(c.message, e.what());
    }
    EXPECT_EQ(0, std::memcmp(before.bytes, buf.bytes, sizeof buf.bytes));
    EXPECT_EQ(nullptr, FaultPt::faultPoint("TestBoundsFirst"));
    EXPECT_EQ(nullptr, FaultPt::faultPoint("TestBoundsSecond"));
  }
}

// A bad record stops the walk there: the records before it are registered,
// it and those after it are not.
TEST_F(FaultPtSection, RefusesBadRecordFromThereOn) {
  struct Case {
    char const* what;
    std::string name;
    char const* message;
  };
  Case const cases[] = {
      {"unterminated", std::string(FaultPt::nameSize, 'x'),
       "fault-point section: record 1: name not NUL-terminated within 128 bytes"},
      {"empty", "", "fault-point section: record 1: empty name"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The points are not reset between the cases of one test, so each case uses names of its own.
    // Otherwise a lookup could find what the case before had registered.
    std::string const before = std::string("TestBadBefore_") + c.what;
    std::string const after = std::string("TestBadAfter_") + c.what;
    Buffer buf;
    buf.nameIs(0, before);
    buf.nameIs(1, c.name);
    buf.nameIs(2, after);
    try {
      FaultPt::doAddFaultPointSection(buf.record(0), buf.record(3));
      ADD_FAILURE() << "accepted";
    } catch (Zyn::RangeException const& e) {
      EXPECT_STREQ(c.message, e.what());
    }
    // The walk fills records as it goes and does not undo them when it throws, so the record
    // before the bad one keeps its point.
    ASSERT_NE(nullptr, buf.point(0));
    EXPECT_EQ(FaultPt::faultPoint(before), buf.point(0));
    EXPECT_EQ(nullptr, buf.point(1));
    EXPECT_EQ(nullptr, buf.point(2));
    EXPECT_EQ(nullptr, FaultPt::faultPoint(after));
  }
}

}  // namespace
