/*
 * Brings bus answers back to a client and keeps its callbacks by xid. The reactor listens to a
 * status and passes each response that appears or changes to the client's handleResponse, a hook
 * that does nothing in this base; removals go to the client's xid space instead. Callbacks of xids
 * below lowXids sit in a flat vector and the rest in a map, and the xid space, which several
 * clients may share, is told when a low slot fills or empties.
 */
#include "quorl/Client.h"

namespace QuorlClient {

// ---- callbacks -------------------------------------------------------------------

namespace {
[[noreturn]] void noCall() { Zyn::throwInternalException("no call for this data type"); }
}  // namespace

void Callback::call(QuorlStatus const&, Zyn::String8) { noCall(); }
void Callback::call(QuorlStatus const&, std::uint64_t) { noCall(); }
void Callback::call(QuorlStatus const&, std::uint32_t) { noCall(); }
void Callback::call(QuorlStatus const&, std::uint16_t) { noCall(); }
void Callback::call(QuorlStatus const&, std::uint8_t) { noCall(); }

// ---- the bus status ----------------------------------------------------------------

ZYN_VALUE_DEFINE(Response)

Status::Ptr Status::StatusIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new Status(name))); }

ZYN_ENTITY_TYPE_DEFINE(Status, Zyn::Entity, "QuorlClient::Status", "Status", &Status::StatusIs)

Zyn::String8 Status::attributeString(Zyn::AttributeId id) const {
  if (id == responseId) return "response";
  return Zyn::Entity::attributeString(id);
}

// ---- the status reactor --------------------------------------------------------------

StatusReactor::StatusReactor(Zyn::Ptr<Status const> const& notifier, Zyn::Ptr<Client> const& client)
    : client_(client) {
  // Not the virtual notifierIs: starting up hands nothing on.
  Status::NotifieeConst::notifierIs(notifier);
  isRegisteredNotifieeIs(true);
  hasNotificationActiveIs(true);
}

StatusReactor::~StatusReactor() = default;

void StatusReactor::notifierIs(Zyn::Ptr<Zyn::PtrInterface const> const& notifier) {
  Zyn::Ptr<Status const> status(dynamic_cast<Status const*>(notifier.ptr()));
  // Without this return, setting the same status again would hand on all its responses a second
  // time.
  if (status == this->notifier()) return;
  Status::NotifieeConst::notifierIs(status);
  // Removals that came while nobody listened.
  if (status && client_) client_->xidSpace()->responsesGoneUnlessIn(*status);
  deliverPresent();
}

void StatusReactor::onResponse(Xid const& xid) {
  Status const* status = notifierPtr();
  if (!client_ || !status) return;
  // The notification carries only the xid, so this lookup is what tells a new or changed response
  // from a removed one.
  if (status->hasResponse(xid))
    client_->handleResponse(xid);
  else
    client_->xidSpace()->responseGone(xid);
}

// The xids are taken first: the client's handling may change the status. Each one
// still present when its turn comes is handed on; an exception of the client goes
// to the exception hook, as it would in a notification, and the rest follow.
void StatusReactor::deliverPresent() {
  auto status = notifier();
  if (!status || !client_) return;
  std::vector<Xid> xids;
  xids.reserve(status->zynResponseMap().size());
  for (auto it = status->responseIteratorConst(); it; ++it) xids.push_back(it.key());
  // The client's handling may drop the last other reference to this reactor while the loop still
  // uses it.
  Ptr self(this);
  for (Xid xid : xids) {
    // Handling one response may switch this reactor off or re-point it. A nested notifierIs has by
    // then delivered from the new status itself, so the rest of the old list is dropped.
    if (!hasNotificationActive() || notifier() != status) return;
    if (!status->hasResponse(xid)) continue;
    try {
      client_->handleResponse(xid);
    } catch (...) {
      onNotificationException(Status::responseId);
    }
  }
}

// ---- the client base ------------------------------------------------------------------

Client::Client(Zyn::Name const& name, Zyn::String8 const& sysname, bool dieOnDisconnect)
    : Zyn::Entity(name), sysname_(sysname), dieOnDisconnect_(dieOnDisconnect), xidSpace_(new XidSpace()) {
  xidSpace_->memberIs(this);
}

// The space can outlive this client, and its taken() calls xidHeld through plain member pointers,
// so the client has to leave it here.
Client::~Client() { xidSpace_->memberDel(this); }

void Client::xidSpaceIs(XidSpace::Ptr const& space) {
  if (!space || space == xidSpace_) return;
  xidSpace_->memberDel(this);
  xidSpace_ = space;
  xidSpace_->memberIs(this);
}

ZYN_ENTITY_TYPE_DEFINE(Client, Zyn::Entity, "QuorlClient::Client", "Client", nullptr)

void Client::nextXidIs(Xid xid) {
  Zyn::setAttr<NotifieeConst>(*this, nextXid_, xid, nextXidId, [] {}, [](auto& n) { n.onNextXid(); });
}

Callback::Ptr Client::xidToCallback(Xid xid) const {
  // The vector is empty until the first low callback is registered, so the size check also answers
  // null for xid 0 before then.
  if (xid < lowXids) return xid < low_.size() ? low_[xid] : Callback::Ptr();
  auto it = high_.find(xid);
  return it == high_.end() ? Callback::Ptr() : it->second;
}

void Client::xidToCallbackIs(Xid xid, Callback::Ptr const& cb) {
  if (!cb) {
    xidToCallbackDel(xid);
    return;
  }
  if (xid < lowXids) {
    if (low_.empty()) low_.resize(lowXids);
    auto& slot = low_[xid];
    if (slot == cb) return;
    // Only a slot going from empty to filled counts. Registering xid 5 makes the count 1 and marks
    // it held, replacing its callback changes neither, and one removal brings both back.
    if (!slot) {
      ++callbackCount_;
      xidSpace_->heldIs(xid, true);
    }
    slot = cb;
  } else {
    auto [it, added] = high_.try_emplace(xid, cb);
    if (!added) {
      if (it->second == cb) return;
      it->second = cb;
    } else {
      // No heldIs for a high xid: XidSpace::taken finds those by asking each member's xidHeld.
      ++callbackCount_;
    }
  }
  xidToCallbackNotify(xid);
}

void Client::xidToCallbackDel(Xid xid) {
  // Keeps the removed callback alive until this function returns. If this was the last reference,
  // its destructor runs after the table, the count and the hook are done.
  Callback::Ptr old;
  if (xid < lowXids) {
    if (xid >= low_.size() || !low_[xid]) return;
    old = std::move(low_[xid]);
    xidSpace_->heldIs(xid, false);
  } else {
    auto it = high_.find(xid);
    if (it == high_.end()) return;
    old = std::move(it->second);
    high_.erase(it);
  }
  --callbackCount_;
  xidToCallbackNotify(xid);
}

void Client::lastNonEmptyRequestQueueTimeIs(double t) {
  Zyn::setAttr<NotifieeConst>(*this, lastNonEmptyRequestQueueTime_, t, lastNonEmptyRequestQueueTimeId, [] {},
                              [](auto& n) { n.onLastNonEmptyRequestQueueTime(); });
}

void Client::lastResponseTimeIs(double t) {
  // A time equal to the stored one is not announced, so two responses with the same clock reading
  // give one onLastResponseTime.
  Zyn::setAttr<NotifieeConst>(*this, lastResponseTime_, t, lastResponseTimeId, [] {},
                              [](auto& n) { n.onLastResponseTime(); });
}

Zyn::String8 Client::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case watchdogPuncherId: return "watchdogPuncher";
    case nextXidId: return "nextXid";
    case handleResponseId: return "handleResponse";
    case lastNonEmptyRequestQueueTimeId: return "lastNonEmptyRequestQueueTime";
    case lastResponseTimeId: return "lastResponseTime";
    default: return Zyn::Entity::attributeString(id);
  }
}

namespace {
// Loading the library puts the bus client's types in the type tree.
struct TypesAtLoad {
  TypesAtLoad() {
    Response::_fwkType();
    Status::_fwkType();
    Client::_fwkType();
  }
} typesAtLoad;
}  // namespace

}  // namespace QuorlClient
