// The bus status on the attribute log: a value collection of responses keyed by
// xid, carried like the request table's requests, and mountable.
#include "quorl/Client.h"
#include "zyn/AttrLog.h"
#include "zyn/Mount.h"

namespace QuorlClient {
namespace {

struct ResponseLog : Zyn::NboAttrLog::OrderedCollectionLog<ResponseLog, Status, Xid, Response> {
  static constexpr Zyn::AttributeId id = Status::responseId;
  static constexpr char const* name = "response";
  static auto const& map(Status const& s) { return s.zynResponseMap(); }
  static Xid key(Response const& r) { return r.xid(); }
  static void set(Status& s, Response const& r) { s.responseIs(r); }
  static void del(Status& s, Xid const& xid) { s.responseDel(xid); }
};

class StatusSaNotifiee : public Zyn::NboAttrLog::SaNotifieeOf<Status::Notifiee> {
public:
  using Status::Notifiee::onResponse;
  void onResponse(Xid const& xid) override { changed<ResponseLog>(xid); }
};

class StatusSa : public Zyn::NboAttrLog::SaOf<Status, StatusSaNotifiee, ResponseLog> {
public:
  StatusSa(Status* s, std::uint32_t mask, Connection* c, Zyn::Entity::ZynNboAttrLogSa* parent) : SaOf(s, mask, c, parent) {}
};

Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> statusSaIs(Zyn::Entity& e, Zyn::NboAttrLog::Connection* c) {
  auto* s = dynamic_cast<Status*>(&e);
  if (!s) Zyn::throwRangeException("entity " + e.fullName() + " is not a QuorlClient::Status");
  return Zyn::NboAttrLog::saIs<StatusSa>(s, 0, c, nullptr);
}

struct MountableAtLoad {
  MountableAtLoad() { Zyn::mountableTypeIs(Status::_fwkType(), &statusSaIs); }
} mountableAtLoad;

}  // namespace
}  // namespace QuorlClient
