/*
 * Keeps a descriptor's access method and makes it on demand: doEnsureVorn returns the stored one,
 * or calls the derived doMakeVorn, whose result has to arrive through vornIs.
 */
#include "hardware/VornDesc.h"

namespace Hardware {

ZYN_ENTITY_TYPE_DEFINE(VornDesc, Zyn::Entity, "Hardware::VornDesc", "VornDesc", nullptr)
ZYN_ATTR_LOG_OPS(VornDesc)

VornDesc::~VornDesc() = default;

void VornDesc::vornIs(Zyn::Ptr<Vorn> const& v) {
  Zyn::setAttr<NotifieeConst>(*this, vorn_, v, vornId, [] {}, [](auto& n) { n.onVorn(); });
}

Zyn::Ptr<Vorn> VornDesc::doEnsureVorn() {
  if (vorn_) return vorn_;
  Ptr self(this);  // a notifiee of onVorn may drop the last other reference
  doMakeVorn();
  // doMakeVorn returns nothing, so vorn_ is the only sign that it worked.
  if (!vorn_) Zyn::throwInternalException("Hardware::VornDesc " + fullName() + ": doMakeVorn stored no access method");
  return vorn_;
}

Zyn::String8 VornDesc::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case doMakeVornId: return "doMakeVorn";
    case vornId: return "vorn";
    default: return Zyn::Entity::attributeString(id);
  }
}

}  // namespace Hardware
