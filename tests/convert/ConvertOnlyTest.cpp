// A host that converts the library's values with zyn/reflect/Convert.h alone,
// without the builders of zyn/reflect/Reflect.h: every value type and
// enumeration that a unit describes is wrapped and read back, and the wrapper
// carries the description its unit made known. Nothing else in this binary
// includes Reflect.h, so a conversion that needs it does not link.
#include <gtest/gtest.h>

#include "mdio/MdioBlob.h"
#include "mdio/MdioBlobWriter.h"
#include "mdio/MdioVorn.h"
#include "pellix/Request.h"
#include "quorl/Client.h"
#include "zyn/reflect/Convert.h"

namespace {

template <class T>
void roundTrip(T const& v, char const* shortName) {
  SCOPED_TRACE(shortName);
  for (bool isConst : {false, true}) {
    Zyn::GenericIf::Ptr g = Zyn::toGeneric(v, isConst);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->isConst(), isConst);
    EXPECT_EQ(g->typeShortName(), shortName);
    EXPECT_EQ(g->type(), T::_fwkType());
    EXPECT_TRUE(Zyn::fromGeneric<T>(*g, "v") == v);
  }
}

TEST(ConvertOnly, EveryDescribedValueTypeWrapsAndReadsBack) {
  Pellix::Request request(7);
  request.addressIs(0x10);
  roundTrip(request, "Request");
  roundTrip(Mdio::VornAddress(0x123456789ull), "VornAddress");
  Mdio::MdioOp op(3);
  op.dataIs(0xbeef);
  roundTrip(op, "MdioOp");
  QuorlClient::Response response(9);
  response.dataIs("ok");
  roundTrip(response, "Response");
}

TEST(ConvertOnly, EnumerationsWrapAndReadBackAndGiveTheirNumber) {
  EXPECT_EQ(Zyn::fromGeneric<Pellix::Clause>(*Zyn::toGeneric(Pellix::clause45), "v"), Pellix::clause45);
  struct Case {
    Zyn::GenericIf::Ptr g;
    char const* shortName;
    std::uint32_t number;
  };
  for (Case const& c : {Case{Zyn::toGeneric(Pellix::clause45), "Clause", 1},
                        Case{Zyn::toGeneric(Pellix::mhz10, true), "Speed", 3},
                        Case{Zyn::toGeneric(Mdio::BlobWriter::started), "State", 2},
                        Case{Zyn::toGeneric(Mdio::BlobWriter::failed), "Status", 2}}) {
    EXPECT_EQ(c.g->typeShortName(), c.shortName);
    EXPECT_EQ(Zyn::enumNumber(*c.g), c.number) << c.shortName;
  }
  // Anything else has no number.
  for (Zyn::GenericIf::Ptr const& other : {Zyn::toGeneric(1u), Zyn::toGeneric(Mdio::VornAddress(1))}) {
    try {
      Zyn::enumNumber(*other);
      ADD_FAILURE() << other->typeShortName();
    } catch (Zyn::TypeException const& e) {
      EXPECT_EQ(e.name(), other->typeShortName());
    }
  }
}

}  // namespace
