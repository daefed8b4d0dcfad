// The least a hand-written client could do for the same bookkeeping: a
// transaction id, the callback kept under it, the request in a table whose
// observers hear of each change, a responder that answers into a status table,
// and on the response the callback, the request's removal and the callback's
// release. Two forms: over the standard ordered containers (a 16-bit counter for
// the xid), and over flat tables indexed by the 16-bit xid (a ring of free xids),
// which is what a tuned hand-written client would use.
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
class MapTable {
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

constexpr std::size_t xidSpace = 0x10000;

// A table with a slot for each 16-bit xid whose observers hear of every change.
template <class V>
class FlatTable {
public:
  FlatTable() : rows_(xidSpace), present_(xidSpace) {}
  void set(std::uint32_t xid, V const& v) {
    rows_[xid] = v;
    if (!present_[xid]) ++size_;
    present_[xid] = 1;
    notify(xid);
  }
  void del(std::uint32_t xid) {
    if (!present_[xid]) return;
    present_[xid] = 0;
    --size_;
    notify(xid);
  }
  V const* find(std::uint32_t xid) const { return xid < xidSpace && present_[xid] ? &rows_[xid] : nullptr; }
  std::size_t size() const { return size_; }
  void observerIs(Observer* o) { observers_.push_back(o); }

private:
  void notify(std::uint32_t xid) {
    for (auto* o : observers_) o->onChange(xid);
  }
  std::vector<V> rows_;
  std::vector<std::uint8_t> present_;
  std::size_t size_ = 0;
  std::vector<Observer*> observers_;
};

// The callbacks of a client over the ordered containers: the xid from a 16-bit
// counter, refused when its callback is still there.
class MapCallbacks {
public:
  std::uint32_t freeXid() {
    std::uint32_t xid = nextXid_;
    if (callbacks_.count(xid)) throw std::runtime_error("all transaction ids are taken");
    nextXid_ = (xid + 1) & 0xffff;
    return xid;
  }
  void set(std::uint32_t xid, std::shared_ptr<Callback> cb) { callbacks_.emplace(xid, std::move(cb)); }
  std::shared_ptr<Callback> const* find(std::uint32_t xid) const {
    auto it = callbacks_.find(xid);
    return it == callbacks_.end() ? nullptr : &it->second;
  }
  void del(std::uint32_t xid) { callbacks_.erase(xid); }
  std::size_t size() const { return callbacks_.size(); }

private:
  std::uint32_t nextXid_ = 0;
  std::unordered_map<std::uint32_t, std::shared_ptr<Callback>> callbacks_;
};

// The callbacks of a client over flat tables: a slot per xid and a ring of the
// free xids, the one freed longest ago first.
class FlatCallbacks {
public:
  FlatCallbacks() : callbacks_(xidSpace), free_(xidSpace) {
    for (std::size_t i = 0; i < xidSpace; ++i) free_[i] = std::uint16_t(i);
  }
  std::uint32_t freeXid() {
    if (!freeCount_) throw std::runtime_error("all transaction ids are taken");
    std::uint32_t xid = free_[head_];
    head_ = (head_ + 1) & (xidSpace - 1);
    --freeCount_;
    return xid;
  }
  void set(std::uint32_t xid, std::shared_ptr<Callback> cb) { callbacks_[xid] = std::move(cb); }
  std::shared_ptr<Callback> const* find(std::uint32_t xid) const {
    return xid < xidSpace && callbacks_[xid] ? &callbacks_[xid] : nullptr;
  }
  void del(std::uint32_t xid) {
    callbacks_[xid].reset();
    free_[(head_ + freeCount_) & (xidSpace - 1)] = std::uint16_t(xid);
    ++freeCount_;
  }
  std::size_t size() const { return xidSpace - freeCount_; }

private:
  std::vector<std::shared_ptr<Callback>> callbacks_;
  std::vector<std::uint16_t> free_;
  std::size_t head_ = 0;
  std::size_t freeCount_ = xidSpace;
};

template <template <class> class Table, class Callbacks>
class ClientOf : public Observer {
public:
  ClientOf(Table<Request>& requests, Table<Response>& responses) : requests_(requests), responses_(responses) {
    responses_.observerIs(this);
  }

  void doNewRequest(std::uint32_t clause, std::uint8_t accelId, std::uint8_t busId, std::uint8_t portAddr,
                    std::uint8_t devAddr, std::uint16_t address, std::string data, std::uint16_t count,
                    std::string blobletPath, bool write, std::shared_ptr<Callback> callback) {
    std::uint32_t xid = callbacks_.freeXid();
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
    callbacks_.set(xid, std::move(callback));
    requests_.set(xid, r);
  }

  // A response appeared (a removal finds none and does nothing).
  void onChange(std::uint32_t xid) override {
    Response const* found = responses_.find(xid);
    if (!found) return;
    Response r = *found;
    auto const* slot = callbacks_.find(xid);
    if (!slot) return;
    std::shared_ptr<Callback> cb = *slot;
    cb->call(r.code == 0, r.data);
    requests_.del(xid);
    callbacks_.del(xid);
  }

  std::size_t outstanding() const { return callbacks_.size(); }

private:
  Table<Request>& requests_;
  Table<Response>& responses_;
  Callbacks callbacks_;
};

// Answers every request that appears and removes the answer when the request goes.
template <template <class> class Table>
class ResponderOf : public Observer {
public:
  ResponderOf(Table<Request>& requests, Table<Response>& responses) : requests_(requests), responses_(responses) {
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

using Client = ClientOf<MapTable, MapCallbacks>;
using Responder = ResponderOf<MapTable>;
using FlatClient = ClientOf<FlatTable, FlatCallbacks>;
using FlatResponder = ResponderOf<FlatTable>;

}  // namespace Hand
