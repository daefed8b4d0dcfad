// The MDIO hardware-access method: its 64-bit address, the access method over
// the MDIO client, the callback that completes one operation, and the fault
// points around each stage.
#pragma once

#include <cstdint>
#include <ostream>

#include "faultpt/FaultPt.h"
#include "hardware/Vorn.h"
#include "pellix/Export.h"
#include "quorl/Client.h"
#include "units/Units.h"
#include "zyn/pattern/Pattern.h"

namespace Mdio {

// The route of an access method and the address of every operation, in one
// 64-bit word:
//   bits  0-15 address    register address
//   bits 16-20 devAddr    device address
//   bits 21-25 portAddr   port address
//   bits 26-33 busId      bus id on the accelerator
//   bits 34-41 accelId    accelerator id (8 bits here; checked where two are added)
//   bit  42    txnType    1: clause 22 frame, 0: clause 45
//   bits 43-50 agentId    MDIO agent id
//   bits 51-63            no field; carried along unchanged
// Field setters keep the low bits of their argument that fit and never refuse.
class PELLIX_API VornAddress {
public:
  using Self = VornAddress;
  using Key = U64;
  static constexpr char const* zynFullName = "Mdio::VornAddress";
  static constexpr char const* zynShortName = "VornAddress";

  static constexpr Zyn::AttributeId valueId = 2;
  static constexpr Zyn::AttributeId agentIdId = 3;
  static constexpr Zyn::AttributeId txnTypeId = 4;
  static constexpr Zyn::AttributeId accelIdId = 5;
  static constexpr Zyn::AttributeId busIdId = 6;
  static constexpr Zyn::AttributeId portAddrId = 7;
  static constexpr Zyn::AttributeId devAddrId = 8;
  static constexpr Zyn::AttributeId addressId = 9;

  explicit VornAddress(U64 value = 0) : value_(value) {}
  VornAddress(Zyn::NboAttrLog::In* in, Zyn::StreamBogon) { Zyn::valueRead(*in, *this); }
  // A signed 64-bit number whose bit pattern becomes the value; its range error
  // names the attribute "value".
  VornAddress(Zyn::TextIt& it, Zyn::TextIt const& end);

  U64 const& value() const { return value_; }
  void valueIs(U64 v) { value_ = v; }

  std::uint8_t agentId() const { return static_cast<std::uint8_t>(field(43, 8)); }
  void agentIdIs(std::uint64_t v) { fieldIs(43, 8, v); }
  U1 txnType() const { return U1(field(42, 1)); }
  void txnTypeIs(std::uint64_t v) { fieldIs(42, 1, v); }
  void txnTypeIs(U1 v) { fieldIs(42, 1, v.value()); }
  std::uint8_t accelId() const { return static_cast<std::uint8_t>(field(34, 8)); }
  void accelIdIs(std::uint64_t v) { fieldIs(34, 8, v); }
  std::uint8_t busId() const { return static_cast<std::uint8_t>(field(26, 8)); }
  void busIdIs(std::uint64_t v) { fieldIs(26, 8, v); }
  U5 portAddr() const { return U5(field(21, 5)); }
  void portAddrIs(std::uint64_t v) { fieldIs(21, 5, v); }
  void portAddrIs(U5 v) { fieldIs(21, 5, v.value()); }
  U5 devAddr() const { return U5(field(16, 5)); }
  void devAddrIs(std::uint64_t v) { fieldIs(16, 5, v); }
  void devAddrIs(U5 v) { fieldIs(16, 5, v.value()); }
  std::uint16_t address() const { return static_cast<std::uint16_t>(field(0, 16)); }
  void addressIs(std::uint64_t v) { fieldIs(0, 16, v); }

  // The whole word, bits 51-63 included.
  bool operator==(VornAddress const& o) const { return value_ == o.value_; }
  bool operator!=(VornAddress const& o) const { return !(*this == o); }
  bool operator!() const { return value_ == 0; }

  static auto zynFields() { return std::make_tuple(Zyn::FieldDesc<Self, U64>{"value", valueId, &Self::value_}); }
  static Zyn::ZynType* _fwkType();
  Zyn::ZynType* fwkType() const { return _fwkType(); }

private:
  std::uint64_t field(unsigned first, unsigned width) const { return (value_ >> first) & mask(width); }
  void fieldIs(unsigned first, unsigned width, std::uint64_t v) {
    value_ = (value_ & ~(mask(width) << first)) | ((v & mask(width)) << first);
  }
  static constexpr std::uint64_t mask(unsigned width) { return (std::uint64_t(1) << width) - 1; }

  U64 value_ = 0;
};

// The value as an unsigned decimal number.
PELLIX_API Zyn::String8 valueToStrep(VornAddress const& v);
PELLIX_API std::ostream& operator<<(std::ostream& os, VornAddress const& v);
PELLIX_API void operator<<(Zyn::Ptr<Zyn::NboAttrLog::Out> const& out, VornAddress const& v);

inline void nboWrite(Zyn::NboAttrLog::Out& out, VornAddress const& v) { Zyn::valueWrite(out, v); }
inline void nboRead(Zyn::NboAttrLog::In& in, VornAddress& v) { v = VornAddress(&in, Zyn::StreamBogon()); }
inline Zyn::String8 fieldStrep(VornAddress const& v) { return valueToStrep(v); }
inline void fieldParse(Zyn::TextIt& it, Zyn::TextIt const& end, VornAddress& v, Zyn::String8 const& name) {
  try {
    v = VornAddress(it, end);
  } catch (Zyn::RangeException const& e) {
    Zyn::rethrowFromDeserializeAttr(e, name);
  }
}

// The MDIO access method. It holds its base address and no client: for every
// operation it finds the client of the agent in the process-wide directory of
// clients, so all access methods of one agent share one client.
class PELLIX_API Vorn : public Hardware::Vorn {
public:
  ZYN_ENTITY_TYPE(Vorn)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<Vorn, Hardware::Vorn::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(Initialized)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Vorn, NotifieeConst> {};

  static constexpr Zyn::AttributeId baseAddrId = 386;
  static constexpr Zyn::AttributeId handleMdioOpCompletionId = 387;
  static constexpr Zyn::AttributeId initializedId = 388;
  static constexpr Zyn::AttributeId handleInitId = 389;

  static Ptr VornIs(Zyn::Name const& name, VornAddress const& baseAddr);

  VornAddress const& baseAddr() const { return baseAddr_; }

  bool initialized() const { return initialized_; }
  void initializedIs(bool b);

  // Makes sure the agent's client exists and registers the fault points; once.
  void handleInit();

  // Issues every operation of a request in state 1, in queue order; any other
  // state does nothing. An operation that cannot be issued raises a
  // RangeException: the operations before it stay issued, later ones are not
  // touched.
  void handleState(Zyn::Ptr<Hardware::VornRequest> const& req) override;

  // Hands one completion to the platform.
  void handleMdioOpCompletion(QuorlClient::QuorlStatus status, Zyn::String8 data,
                              Zyn::Ptr<Hardware::VornRequest> const& req, Zyn::Ptr<Hardware::VornOp> const& op,
                              unsigned int generation);

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  Vorn(Zyn::Name const& name, VornAddress const& baseAddr);
  ~Vorn() override;

private:
  void doIssue(Zyn::Ptr<Hardware::VornRequest> const& req, Zyn::Ptr<Hardware::VornOp> const& op, unsigned& k);

  VornAddress baseAddr_;
  bool initialized_ = false;
};

// Carries one operation's completion from the client back to the access method,
// with the request's generation at the time the operation was issued. It
// completes its operation at most once.
class PELLIX_API VornOpCallback : public QuorlClient::Callback {
public:
  using Ptr = Zyn::Ptr<VornOpCallback>;

  static Ptr VornOpCallbackIs(Zyn::Ptr<Vorn> const& vorn, Zyn::Ptr<Hardware::VornRequest> const& request,
                              Zyn::Ptr<Hardware::VornOp> const& op, unsigned int generation);
  ~VornOpCallback() override;

  using QuorlClient::Callback::call;
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override;

  Zyn::Ptr<Vorn> const& vorn() const { return vorn_; }
  Zyn::Ptr<Hardware::VornRequest> const& request() const { return request_; }
  Zyn::Ptr<Hardware::VornOp> const& op() const { return op_; }
  unsigned int generation() const { return generation_; }
  // The completion has reached the access method and returned.
  bool completed() const { return completed_; }

private:
  VornOpCallback(Zyn::Ptr<Vorn> const& vorn, Zyn::Ptr<Hardware::VornRequest> const& request,
                 Zyn::Ptr<Hardware::VornOp> const& op, unsigned int generation);

  Zyn::Ptr<Vorn> vorn_;
  Zyn::Ptr<Hardware::VornRequest> request_;
  Zyn::Ptr<Hardware::VornOp> op_;
  unsigned int generation_;
  bool completed_ = false;
  bool inCall_ = false;
};

// Evaluate a fault point's conditions and fire it. Both expect a point that
// exists and is enabled. The four-argument form is for one operation of a
// request: index is the walk's fault-point index.
PELLIX_API void clientTriggerFault(FaultPt::FaultPoint const*& fip, Zyn::String8 interfaceName);
PELLIX_API void clientTriggerFault(FaultPt::FaultPoint const*& fip, Zyn::String8 interfaceName,
                                   Zyn::Ptr<Hardware::VornRequest> const& request, unsigned int index);

// Registers the unit's types with the type registry while introspection is
// active; once per process.
PELLIX_API void registerMdioVornTypes();

// The bounds of the library's fault-point section, as registered.
PELLIX_API unsigned char* faultPointSectionBegin();
PELLIX_API unsigned char* faultPointSectionEnd();

}  // namespace Mdio
