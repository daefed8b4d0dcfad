// The framework's request: an entity with a numeric state, set by whoever
// submits the request, and a numeric status, set by whoever serves it.
#pragma once

#include <cstdint>

#include "zyn/pattern/Pattern.h"

namespace Zyn {

class Request : public Entity {
public:
  ZYN_ENTITY_TYPE(Request)

  class NotifieeConst : public NotifieeOf<Request, Entity::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(State)
    ZYN_ON_SCALAR(Status)
  };
  class Notifiee : public MutableNotifieeOf<Request, NotifieeConst> {};

  using State = std::uint32_t;
  using Status = std::uint32_t;

  // Status numbering shared by every request kind.
  static constexpr Status idle_ = 0;
  static constexpr Status running_ = 1;
  static constexpr Status failed_ = 2;
  static constexpr Status succeeded_ = 3;
  static constexpr Status aborted_ = 4;

  static constexpr AttributeId stateId = 258;
  static constexpr AttributeId statusId = 259;

  State state() const { return state_; }
  // Equal value: nothing. Otherwise store, run handleState(), notify onState.
  void stateIs(State s);

  Status status() const { return status_; }
  // Equal value: nothing. Otherwise store and notify onStatus.
  void statusIs(Status s);

  String8 attributeString(AttributeId id) const override;

protected:
  explicit Request(Name const& name) : Entity(name) {}
  // The request kind's reaction to a new state, before the notifiees hear of it.
  virtual void handleState() {}

private:
  State state_ = 0;
  Status status_ = idle_;
};

}  // namespace Zyn
