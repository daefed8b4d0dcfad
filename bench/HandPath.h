// The least a hand-written client could do for the same bookkeeping, with the
// standard containers: a transaction id from a 16-bit counter, the callback kept
// under it, the request in an ordered table whose observers hear of each change,
// a responder that answers into an ordered status table, and on the response the
// callback, the request's removal and the callback's release.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Hand {

struct Request {
  std::uint32_t xid = 0;
  std::uint32_t clause = 0;
  std::uint8_t agentId = 0;
  std::uint8_t accelId = 0;
  std::uint8_t busId = 0;
  std::uint8_t portAddr = 0;
  std::uint8_t devAddr = 0;
  std::uint16_t address = 0;
  std::string data;
  std::string blobletPath;
  bool write = false;
  std::uint16_t count = 0;
};

struct Response {
  std::uint32_t code = 0;
  std::string data;
};

class Callback {
public:
  virtual ~Callback() = default;
  virtual void call(bool status, std::string const& data) = 0;
};

class Observer {
public:
  virtual ~Observer() = default;
  virtual void onChange(std::uint32_t xid) = 0;
};

// An ordered table keyed by xid whose observers hear of every change.
template <class V>
class Table {
public:
  void set(std::uint32_t xid, V const& v) {
    rows_.insert_or_assign(xid, v);
    notify(xid);
  }
  void del(std::uint32_t xid) {
    if (rows_.erase(xid)) notify(xid);
  }
  V const* find(std::uint32_t xid) const {
    auto it = rows_.find(xid);
    return it == rows_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return rows_.size(); }
  void observerIs(Observer* o) { observers_.push_back(o); }

private:
  void notify(std::uint32_t xid) {
    for (auto* o : observers_) o->onChange(xid);
  }
  std::map<std::uint32_t, V> rows_;
  std::vector<Observer*> observers_;
};

class Client : public Observer {
public:
  Client(Table<Request>& requests, Table<Response>& responses) : requests_(requests), responses_(responses) {
    responses_.observerIs(this);
  }

  void doNewRequest(std::uint32_t clause, std::uint8_t accelId, std::uint8_t busId, std::uint8_t portAddr,
                    std::uint8_t devAddr, std::uint16_t address, std::string data, std::uint16_t count,
                    std::string blobletPath, bool write, std::shared_ptr<Callback> callback) {
    std::uint32_t xid = nextXid_;
    if (callbacks_.count(xid)) throw std::runtime_error("all transaction ids are taken");
    nextXid_ = (xid + 1) & 0xffff;
    Request r;
    r.xid = xid;
    r.clause = clause;
    r.accelId = accelId;
    r.busId = busId;
    r.portAddr = portAddr;
    r.devAddr = devAddr;
    if (blobletPath.empty()) {
      r.address = address;
      r.data = std::move(data);
      r.count = count;
    } else {
      r.blobletPath = std::move(blobletPath);
    }
    r.write = write;
    callbacks_.emplace(xid, std::move(callback));
    requests_.set(xid, r);
  }

  // A response appeared (a removal finds none and does nothing).
  void onChange(std::uint32_t xid) override {
    Response const* found = responses_.find(xid);
    if (!found) return;
    Response r = *found;
    auto it = callbacks_.find(xid);
    if (it == callbacks_.end()) return;
    std::shared_ptr<Callback> cb = it->second;
    cb->call(r.code == 0, r.data);
    requests_.del(xid);
    callbacks_.erase(xid);
  }

  std::size_t outstanding() const { return callbacks_.size(); }

private:
  Table<Request>& requests_;
  Table<Response>& responses_;
  std::uint32_t nextXid_ = 0;
  std::unordered_map<std::uint32_t, std::shared_ptr<Callback>> callbacks_;
};

// Answers every request that appears and removes the answer when the request goes.
class Responder : public Observer {
public:
  Responder(Table<Request>& requests, Table<Response>& responses) : requests_(requests), responses_(responses) {
    requests_.observerIs(this);
  }
  void onChange(std::uint32_t xid) override {
    if (requests_.find(xid)) {
      Response r;
      r.data = std::string("\xbe\xef", 2);
      responses_.set(xid, r);
    } else {
      responses_.del(xid);
    }
  }

private:
  Table<Request>& requests_;
  Table<Response>& responses_;
};

}  // namespace Hand
