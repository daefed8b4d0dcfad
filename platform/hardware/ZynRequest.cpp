/*
 * Stores a request's state and status; handleState runs between storing a state and announcing it,
 * so an onState notifiee can find the status already moved on, even to succeeded.
 */
#include "hardware/ZynRequest.h"

namespace Zyn {

ZYN_ENTITY_TYPE_DEFINE(Request, Entity, "Zyn::Request", "Request", nullptr)

void Request::stateIs(State s) {
  setAttr<NotifieeConst>(*this, state_, s, stateId, [this] { handleState(); }, [](auto& n) { n.onState(); });
}

void Request::statusIs(Status s) {
  setAttr<NotifieeConst>(*this, status_, s, statusId, [] {}, [](auto& n) { n.onStatus(); });
}

String8 Request::attributeString(AttributeId id) const {
  switch (id) {
    case stateId: return "state";
    case statusId: return "status";
    default: return Entity::attributeString(id);
  }
}

}  // namespace Zyn
