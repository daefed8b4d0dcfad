// The generic interface of the access method and of its address: the address's
// fields as views of one word, its comparisons and its constructor; the access
// method's read-only base address, its flag, and its three functions called with
// argument lists.
#include <gtest/gtest.h>

#include "../access/LocalAgent.h"
#include "ReflectKit.h"
#include "mdio/MdioBlob.h"
#include "mdio/MdioVornDesc.h"
#include "zyn/mount/EntityRef.h"

namespace {

using accessTest::Agent;
using accessTest::pump;
using Hardware::VornOp;
using Hardware::VornRequest;
using Mdio::VornAddress;
using reflkit::gen;
using reflkit::list;
using reflkit::Raised;
using reflkit::raised;
using G = Zyn::GenericIf;

constexpr U64 bit(unsigned n) { return U64(1) << n; }

// ---- the address ---------------------------------------------------------------------

struct FieldCase {
  Zyn::AttributeId id;
  char const* name;
  std::function<G::Ptr()> value;  // what is written
  U64 stored;                     // the word after writing it into 0
  std::function<G::Ptr()> wrong;  // a value of another type
};

FieldCase const fieldCases[] = {
    {2, "value", [] { return gen(U64(0xfedcba9876543210ull)); }, 0xfedcba9876543210ull, [] { return gen(1u); }},
    {3, "agentId", [] { return gen(std::uint8_t(0xff)); }, 0xffull * bit(43), [] { return gen(U64(1)); }},
    {4, "txnType", [] { return gen(U1(1)); }, bit(42), [] { return gen(std::uint8_t(1)); }},
    {5, "accelId", [] { return gen(std::uint8_t(0x81)); }, 0x81ull * bit(34), [] { return gen(U5(1)); }},
    {6, "busId", [] { return gen(std::uint8_t(3)); }, 3 * bit(26), [] { return gen(Hardware::Mdio::BusId(3)); }},
    {7, "portAddr", [] { return gen(U5(0x1f)); }, 0x1full * bit(21), [] { return gen(std::uint8_t(1)); }},
    {8, "devAddr", [] { return gen(U5(5)); }, 5 * bit(16), [] { return gen(U1(1)); }},
    {9, "address", [] { return gen(std::uint16_t(0xffff)); }, 0xffff, [] { return gen(std::uint32_t(1)); }},
};

class AddressGeneric : public ::testing::Test {
protected:
  static void SetUpTestSuite() { reflkit::registerAll(); }
};

TEST_F(AddressGeneric, EachFieldIsReadAndWrittenAsItsType) {
  for (auto const& c : fieldCases) {
    SCOPED_TRACE(c.name);
    G::Ptr g = gen(VornAddress());
    EXPECT_EQ(g->attributeId(c.name), c.id);
    g->attributeOp(c.id, G::write, nullptr, c.value());
    EXPECT_EQ(reflkit::value<VornAddress>(g).value(), c.stored);
    G::Ptr read = g->attributeOp(c.id, G::read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type(), c.value()->type());

    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::write, nullptr, c.wrong()); }), (Raised{"type", c.name}));
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::write); }), (Raised{"type", c.name}));
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::read, gen(1u)); }), (Raised{"bad index", c.name}));
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::remove); }), (Raised{"not supported", c.name}));
    EXPECT_EQ(reflkit::value<VornAddress>(g).value(), c.stored) << "refused writes leave the word";

    G::Ptr cg = Zyn::toGeneric(VornAddress(), true);
    EXPECT_EQ(raised([&] { cg->attributeOp(c.id, G::write, nullptr, c.value()); }).kind, "const");
    EXPECT_EQ(reflkit::value<VornAddress>(cg).value(), 0u);
  }
}

TEST_F(AddressGeneric, AFieldWriteKeepsTheOtherBits) {
  G::Ptr g = gen(VornAddress(~U64(0)));
  g->attributeOp(8, G::write, nullptr, gen(U5(5)));
  EXPECT_EQ(reflkit::value<VornAddress>(g).value(), ~U64(0) & ~(0x1aull << 16));
  EXPECT_EQ(reflkit::value<U5>(g->attributeOp(8, G::read)).value(), 5u);
  EXPECT_EQ(reflkit::value<U5>(g->attributeOp(7, G::read)).value(), 0x1fu);
  EXPECT_EQ(reflkit::value<std::uint16_t>(g->attributeOp(9, G::read)), 0xffff);

  // The example route, field by field.
  G::Ptr r = gen(VornAddress());
  r->attributeOp(3, G::write, nullptr, gen(std::uint8_t(1)));
  r->attributeOp(4, G::write, nullptr, gen(U1(1)));
  r->attributeOp(5, G::write, nullptr, gen(std::uint8_t(2)));
  r->attributeOp(6, G::write, nullptr, gen(std::uint8_t(3)));
  r->attributeOp(7, G::write, nullptr, gen(U5(4)));
  r->attributeOp(8, G::write, nullptr, gen(U5(5)));
  r->attributeOp(9, G::write, nullptr, gen(std::uint16_t(0x12)));
  EXPECT_EQ(reflkit::value<U64>(r->attributeOp(2, G::read)),
            bit(43) + bit(42) + 2 * bit(34) + 3 * bit(26) + 4 * bit(21) + 5 * bit(16) + 0x12);
}

TEST_F(AddressGeneric, TheWholeAddressComparesAndNegates) {
  G::Ptr a = gen(VornAddress(5));
  auto is = [](G::Ptr const& g) { return reflkit::value<bool>(g); };
  EXPECT_TRUE(is(a->attributeOp(0, G::equal, nullptr, gen(VornAddress(5)))));
  EXPECT_FALSE(is(a->attributeOp(0, G::notEqual, nullptr, gen(VornAddress(5)))));
  EXPECT_TRUE(is(a->attributeOp(0, G::notEqual, nullptr, gen(VornAddress(5 | bit(51)))))) << "bits 51-63 count";
  EXPECT_FALSE(is(a->attributeOp(0, G::logicalNot)));
  EXPECT_TRUE(is(gen(VornAddress())->attributeOp(0, G::logicalNot)));
  // A missing operand names the operand; one of another type names the type.
  for (int code : {G::equal, G::notEqual}) {
    EXPECT_EQ(raised([&] { a->attributeOp(0, code); }), (Raised{"type", "zynOpArg"}));
    for (G::Ptr const& other : {gen(U64(5)), gen(Mdio::MdioOp(5)), reflkit::list({})})
      EXPECT_EQ(raised([&] { a->attributeOp(0, code, nullptr, other); }), (Raised{"type", "VornAddress"}))
          << code << " with " << other->typeShortName();
  }
  EXPECT_EQ(raised([&] { a->cast(Mdio::Vorn::_fwkType()); }), (Raised{"type", "VornAddress"}));
}

TEST_F(AddressGeneric, TheConstructorTakesAtMostTheValue) {
  Zyn::ZynType const* t = VornAddress::_fwkType();
  EXPECT_EQ(reflkit::value<VornAddress>(Zyn::genericIf(t, list({gen(U64(0x1234))}))).value(), 0x1234u);
  EXPECT_EQ(reflkit::value<VornAddress>(Zyn::genericIf(t, list())).value(), 0u) << "an empty list is the default";
  EXPECT_EQ(raised([&] {
              Zyn::genericIf(t, list({gen(U64(1)), gen(U64(2))}));
            }),
            (Raised{"unknown arg", "VornAddress"}));
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, list({gen(1u)})); }), (Raised{"type", "value"}));
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, gen(U64(1))); }), (Raised{"type", "Zyn::GenericIf::List_"}));
}

TEST_F(AddressGeneric, TheTypeObjectReadsTheTextForm) {
  Zyn::ZynType const* t = VornAddress::_fwkType();
  U64 const v = bit(43) + bit(42) + 2 * bit(34) + 3 * bit(26) + 4 * bit(21) + 5 * bit(16) + 0x12;
  G::Ptr read = Zyn::genericIfFromText(t, Mdio::valueToStrep(VornAddress(v)));
  EXPECT_EQ(reflkit::value<VornAddress>(read).value(), v);
  EXPECT_EQ(reflkit::value<VornAddress>(Zyn::genericIfFromText(t, "-1")).value(), ~U64(0));
  auto r = raised([&] { Zyn::genericIfFromText(t, "12x"); });
  EXPECT_EQ(r.kind, "range");
  EXPECT_NE(r.name.find("junk at column 2"), std::string::npos) << r.name;
}

// ---- the access method -----------------------------------------------------------------

// Each test uses agent ids of its own.
class VornGeneric : public reflkit::LocalFixture {
protected:
  void TearDown() override { pump(); }
  static Mdio::Vorn::Ptr vornOf(unsigned agentId) {
    VornAddress a;
    a.agentIdIs(agentId);
    return Mdio::Vorn::VornIs("vorn", a);
  }
  static G::Ptr wrap(Zyn::Ptr<Zyn::PtrInterface> const& o, bool isConst = false) {
    return Zyn::genericIfOf(o.ptr(), isConst);
  }
};

class InitializedWatcher : public Mdio::Vorn::NotifieeConst {
public:
  int seen = 0;
  void onInitialized() override { ++seen; }
};

TEST_F(VornGeneric, BaseAddressIsReadOnlyAndInitializedIsWritten) {
  auto vorn = vornOf(70);
  G::Ptr g = wrap(vorn);
  EXPECT_EQ(reflkit::value<VornAddress>(g->attributeOp(386, G::read)).agentId(), 70);
  EXPECT_EQ(raised([&] { g->attributeOp(386, G::write, nullptr, gen(VornAddress())); }),
            (Raised{"not supported", "baseAddr"}));
  EXPECT_EQ(vorn->baseAddr().agentId(), 70);

  Zyn::Ptr<InitializedWatcher> w(new InitializedWatcher);
  w->notifierIs(vorn);
  w->isRegisteredNotifieeIs(true);
  std::vector<Zyn::AttributeId> forwarded;
  g->observerIs([&](Zyn::AttributeId id, G::PtrConst const&) { forwarded.push_back(id); });
  EXPECT_TRUE(reflkit::value<bool>(g->attributeOp(388, G::read)));
  g->attributeOp(388, G::write, nullptr, gen(false));
  EXPECT_FALSE(vorn->initialized());
  EXPECT_EQ(w->seen, 1);
  EXPECT_EQ(forwarded, std::vector<Zyn::AttributeId>{388});
  EXPECT_EQ(raised([&] { g->attributeOp(388, G::write, nullptr, gen(1u)); }), (Raised{"type", "initialized"}));
  EXPECT_EQ(raised([&] { wrap(vorn, true)->attributeOp(388, G::write, nullptr, gen(true)); }).kind, "const");
  EXPECT_FALSE(vorn->initialized());

  // handleInit through the interface sets it again, directly.
  EXPECT_EQ(raised([&] { g->attributeOp(389, G::read, list({gen(1u)})); }), (Raised{"unknown arg", "handleInit"}));
  EXPECT_FALSE(g->attributeOp(389, G::read, list()));
  EXPECT_TRUE(vorn->initialized());
  EXPECT_EQ(w->seen, 1);
}

TEST_F(VornGeneric, HandleStateIssuesTheRequestThroughTheVirtualOperation) {
  auto agent = Agent::of(71);
  auto vorn = vornOf(71);
  auto req = VornRequest::VornRequestIs("req", vorn);
  auto op = req->doMakeReadOp(0x22, 1);
  req->stateIs(1);
  ASSERT_EQ(agent->requests.size(), 1u) << "the platform's own call";
  pump();

  G::Ptr g = wrap(vorn);
  EXPECT_EQ(raised([&] {
              g->attributeOp(259, G::read, list({wrap(req), gen(1u)}));
            }),
            (Raised{"unknown arg", "handleState"}));
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read, list({gen(1u)})); }), (Raised{"type", "req"}));
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read); }), (Raised{"type", "Zyn::GenericIf::List_"}));
  EXPECT_EQ(agent->requests.size(), 1u);
  EXPECT_FALSE(g->attributeOp(259, G::read, list({nullptr}))) << "no request: nothing to do";
  EXPECT_FALSE(g->attributeOp(259, G::read, list({wrap(req)})));
  EXPECT_EQ(agent->requests.size(), 2u);
  EXPECT_EQ(agent->requests[1].address(), 0x22);
}

TEST_F(VornGeneric, HandleMdioOpCompletionTakesItsFiveArguments) {
  auto agent = Agent::of(72);
  agent->holding = true;
  auto vorn = vornOf(72);
  auto req = VornRequest::VornRequestIs("req", vorn);
  auto op = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  ASSERT_EQ(op->state(), VornOp::issued_);

  G::Ptr g = wrap(vorn);
  std::vector<G::Ptr> const five = {gen(true), gen(Zyn::String8("\x12\x34")), wrap(req),
                                    Zyn::genericIfOf(op.ptr(), false), gen(req->generation())};
  auto without = [&](std::size_t n) { return std::vector<G::Ptr>(five.begin(), five.begin() + n); };
  auto with = [&](std::size_t i, G::Ptr v) {
    auto l = five;
    l[i] = std::move(v);
    return l;
  };
  auto sixArgs = five;
  sixArgs.push_back(gen(1u));
  struct Refusal {
    char const* what;
    std::vector<G::Ptr> args;
    Raised raised;
  } const refusals[] = {
      {"without generation", without(4), {"type", "generation"}},
      {"without data", without(1), {"type", "data"}},
      {"with a sixth argument", sixArgs, {"unknown arg", "handleMdioOpCompletion"}},
      {"a mistyped status", with(0, gen(1u)), {"type", "status"}},
      {"no status", with(0, nullptr), {"type", "status"}},
      {"a mistyped generation", with(4, gen(true)), {"type", "generation"}},
      {"a mistyped request", with(2, wrap(vorn)), {"type", "req"}},
  };
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(raised([&] { g->attributeOp(387, G::read, list(r.args)); }), r.raised);
    EXPECT_EQ(op->state(), VornOp::issued_) << "nothing reaches the request";
  }
  EXPECT_FALSE(g->attributeOp(387, G::read, list(five)));
  EXPECT_EQ(op->state(), VornOp::succeeded_);
  EXPECT_EQ(op->data(), Zyn::String8("\x12\x34"));
  EXPECT_EQ(req->status(), Zyn::Request::succeeded_);
}

TEST_F(VornGeneric, CastsAndNames) {
  auto vorn = vornOf(73);
  G::Ptr g = wrap(vorn);
  for (Zyn::ZynType* t : {Mdio::Vorn::_fwkType(), Hardware::Vorn::_fwkType(), Zyn::Entity::_fwkType(),
                          Zyn::ZynType::typeNode("Zyn::PtrInterface")})
    EXPECT_EQ(g->cast(t).ptr(), vorn.ptr()) << t->fullName();
  EXPECT_EQ(raised([&] { g->cast(MdioVorn::VornDesc::_fwkType()); }), (Raised{"type", "Vorn"}));
  for (auto const& [id, name] : std::vector<std::pair<Zyn::AttributeId, char const*>>{{259, "handleState"},
                                                                                      {386, "baseAddr"},
                                                                                      {387, "handleMdioOpCompletion"},
                                                                                      {388, "initialized"},
                                                                                      {389, "handleInit"}}) {
    EXPECT_EQ(g->attributeId(name), id);
    EXPECT_EQ(g->attributeString(id), name);
  }
}

// The access method's type object refuses to stand on none, from the text
// "None" or from a null or foreign pointer; the descriptor's and the
// directory's give a wrapper on none.
TEST_F(VornGeneric, TheTypeObjectRefusesNoneWhereTheDescriptorsWrapIt) {
  auto vorn = vornOf(74);
  auto dir = MdioVorn::vornDirFactory("devices");
  struct Case {
    Zyn::ZynType* type;
    Zyn::PtrInterface* foreign;
    bool refuses;
  };
  for (Case const& c : {Case{Mdio::Vorn::_fwkType(), dir.ptr(), true},
                        Case{MdioVorn::VornDesc::_fwkType(), vorn.ptr(), false},
                        Case{MdioVorn::VornDir::_fwkType(), vorn.ptr(), false}}) {
    SCOPED_TRACE(c.type->fullName());
    std::vector<std::function<G::Ptr()>> wraps = {
        [&] { return Zyn::genericIfOfStrep(c.type, "None", false); },
        [&] { return Zyn::genericIf(c.type, static_cast<Zyn::PtrInterface*>(nullptr), false); },
        [&] { return Zyn::genericIf(c.type, c.foreign, false); }};
    for (auto const& wrapNone : wraps) {
      if (c.refuses) {
        EXPECT_EQ(raised([&] { wrapNone(); }), (Raised{"range", "null ValidPtr"}));
      } else {
        G::Ptr none = wrapNone();
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->object());
      }
    }
  }
  EXPECT_EQ(Zyn::genericIf(Mdio::Vorn::_fwkType(), vorn.ptr(), false)->object(), vorn.ptr());
}

}  // namespace
