// The bus client library: transaction ids, callbacks, the bus status and the
// client base of an agent's client.
#pragma once

#include <map>
#include <vector>

#include "quorl/Xid.h"
#include "quorl/XidSpace.h"
#include "zyn/log/Adapter.h"
#include "zyn/pattern/Pattern.h"

namespace QuorlClient {

// One byte: true when the agent's response code is 0.
using QuorlStatus = bool;

// Stored per transaction id; called once with the outcome. The client calls only
// the String8 overload; a callback overrides that one. Every base body throws
// Zyn::InternalException "no call for this data type".
class Callback : public Zyn::PtrInterface {
public:
  using Ptr = Zyn::Ptr<Callback>;
  using PtrConst = Zyn::Ptr<Callback const>;
  explicit Callback(Zyn::String8 const& name) : name_(name) {}
  Zyn::String8 const& name() const { return name_; }

  virtual void call(QuorlStatus const& status, Zyn::String8 data);
  virtual void call(QuorlStatus const& status, std::uint64_t data);
  virtual void call(QuorlStatus const& status, std::uint32_t data);
  virtual void call(QuorlStatus const& status, std::uint16_t data);
  virtual void call(QuorlStatus const& status, std::uint8_t data);

private:
  Zyn::String8 name_;
};

// One response of the bus status: the agent's 32-bit result code (0 is success),
// the data bytes it returns, and the agent's serial number of the response (a
// counter per bus status), so that two answers under one xid are never equal
// records: an xid used again with the same data is still a new response. The
// client does not read the serial.
#define QUORL_RESPONSE_FIELDS(F) \
  F(std::uint32_t, code, 3)      \
  F(Zyn::String8, data, 4)       \
  F(std::uint32_t, serial, 5)

class Response {
  ZYN_VALUE(Response, "QuorlClient::Response", "Response", Xid, xid, 2, QUORL_RESPONSE_FIELDS)
};
ZYN_VALUE_DECLARE(, Response)

// The bus status: the agent writes one response per answered xid and removes it
// once the request has left the request table.
class Status : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Status)
  class NotifieeConst : public Zyn::NotifieeOf<Status, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(Response, Xid)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Status, NotifieeConst> {};

  static Ptr StatusIs(Zyn::Name const& name);

  ZYN_VALUE_COLLECTION(Status, QuorlClient::Response, QuorlClient::Xid, xid, response, Response, 258)

  bool hasResponse(Xid xid) const { return zynResponseMap().contains(xid); }
  ZYN_ATTR_LOG_DECLARE(Status)
  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  explicit Status(Zyn::Name const& name) : Zyn::Entity(name) {}
};

class Client;

// Watches a bus status for one client: every response that appears or changes
// goes to the client's handleResponse; a removal makes the answer handed on under
// that xid no longer stale (in the client's xid space). The
// constructor registers it and switches its notification on; it does not hand
// on what the status already holds (when a client starts its reactor, none of
// its requests has reached the agent yet). Re-pointed to another status with
// notifierIs, it hands on every response that status already holds, in
// ascending xid order (first forgetting, in the client's xid space, the answers
// that status no longer holds); an exception of the client there goes to
// onNotificationException(258) and the rest follow. Only a Status is accepted
// as notifier (anything else counts as none). While its notification is off it
// hears nothing and hands nothing on.
class StatusReactor : public Status::NotifieeConst {
public:
  using Ptr = Zyn::Ptr<StatusReactor>;
  StatusReactor(Zyn::Ptr<Status const> const& notifier, Zyn::Ptr<Client> const& client);
  ~StatusReactor() override;
  Zyn::Ptr<Client> const& client() const { return client_; }
  // The same status again changes nothing.
  void notifierIs(Zyn::Ptr<Zyn::PtrInterface const> const& notifier) override;
  void onResponse(Xid const& xid) override;

private:
  void deliverPresent();
  Zyn::Ptr<Client> client_;
};

// Base of an agent's client: its system name, the transaction counter and the
// callbacks of outstanding requests by transaction id.
class Client : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Client)
  class NotifieeConst : public Zyn::NotifieeOf<Client, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(WatchdogPuncher)
    ZYN_ON_SCALAR(NextXid)
    ZYN_ON_SCALAR(LastNonEmptyRequestQueueTime)
    ZYN_ON_SCALAR(LastResponseTime)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Client, NotifieeConst> {};

  static constexpr Zyn::AttributeId watchdogPuncherId = 260;
  static constexpr Zyn::AttributeId nextXidId = 261;
  static constexpr Zyn::AttributeId handleResponseId = 263;
  static constexpr Zyn::AttributeId lastNonEmptyRequestQueueTimeId = 264;
  static constexpr Zyn::AttributeId lastResponseTimeId = 265;

  Zyn::String8 const& sysname() const { return sysname_; }
  bool dieOnDisconnect() const { return dieOnDisconnect_; }

  Xid nextXid() const { return nextXid_; }
  virtual void nextXidIs(Xid xid);

  // The callback of an outstanding request; null when none.
  Callback::Ptr xidToCallback(Xid xid) const;
  // Registers (or replaces) the callback of xid; a null callback removes it.
  virtual void xidToCallbackIs(Xid xid, Callback::Ptr const& cb);
  // Nothing when xid has none.
  virtual void xidToCallbackDel(Xid xid);
  // Hook run after each change of an xid's callback.
  virtual void xidToCallbackNotify(Xid xid) {}
  // Number of registered callbacks.
  std::size_t callbacks() const { return callbackCount_; }
  // True when xid has a callback (xidToCallback without the counted reference).
  bool xidHeld(Xid xid) const {
    return xid < lowXids ? xid < low_.size() && bool(low_[xid]) : high_.count(xid) != 0;
  }

  // Called once in socket mode before the mounts; remembers the agent's socket.
  void doSetupMountTable(Zyn::String8 const& socket) { mountTableSocket_ = socket; }
  Zyn::String8 const& mountTableSocket() const { return mountTableSocket_; }

  // The status reactor's entry for an xid whose response appeared or changed.
  virtual void handleResponse(Xid xid) {}
  // The transaction ids this client shares with the other clients of its request
  // table (its own until it joins another).
  XidSpace::Ptr const& xidSpace() const { return xidSpace_; }
  void xidSpaceIs(XidSpace::Ptr const& space);

  double lastNonEmptyRequestQueueTime() const { return lastNonEmptyRequestQueueTime_; }
  virtual void lastNonEmptyRequestQueueTimeIs(double t);
  double lastResponseTime() const { return lastResponseTime_; }
  virtual void lastResponseTimeIs(double t);

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  Client(Zyn::Name const& name, Zyn::String8 const& sysname, bool dieOnDisconnect);
  ~Client() override;

private:
  Zyn::String8 sysname_;
  bool dieOnDisconnect_;
  Xid nextXid_ = 0;
  double lastNonEmptyRequestQueueTime_ = 0;
  double lastResponseTime_ = 0;
  Zyn::String8 mountTableSocket_;
  // Callbacks of the 16-bit transaction ids in a flat table (the common case),
  // made at the first one and then 8 bytes a slot; the rest in a map.
  static constexpr Xid lowXids = XidSpace::size;
  std::vector<Callback::Ptr> low_;
  std::map<Xid, Callback::Ptr> high_;
  std::size_t callbackCount_ = 0;
  XidSpace::Ptr xidSpace_;
};

inline bool XidSpace::taken(Xid xid) const {
  if (xid < size) return !holders_.empty() && holders_[xid] != 0;
  for (auto* m : members_)
    if (m->xidHeld(xid)) return true;
  return false;
}

}  // namespace QuorlClient
