// Test kit of the MDIO client: a mount machinery that records the URIs and
// completes mounts on demand, a recording callback, and a fixture that gives each
// test a fresh directory of clients, a fresh global directory, manual time and
// captured traces.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Clock.h"
#include "zyn/mount/Dir.h"
#include "zyn/runtime/Trace.h"

namespace clientkit {

// A mount that stays incomplete until the test completes it; completing makes
// the entity of the URI's type and binds it.
class TestMount : public Zyn::Mount {
 public:
  TestMount(Zyn::Dir* dir, Zyn::Name name, Zyn::EntityUri uri)
      : dir_(dir), name_(std::move(name)), uri_(std::move(uri)) {}
  bool complete() const override { return complete_; }
  Zyn::Entity::Ptr entity() const override { return entity_; }
  Zyn::EntityUri const& uri() const { return uri_; }
  // Binds an entity of the URI's type (or the one given) and completes.
  void completeIs(Zyn::Entity::Ptr e = nullptr) {
    if (!e) e = Zyn::ZynType::typeNode(uri_.type())->newEntity(name_);
    entity_ = e;
    complete_ = true;
    entity_->parentIs(Zyn::Entity::Ptr(dir_));
  }

 private:
  Zyn::Dir* dir_;
  Zyn::Name name_;
  Zyn::EntityUri uri_;
  Zyn::Entity::Ptr entity_;
  bool complete_ = false;
};

inline std::vector<Zyn::Ptr<TestMount>>& mounts() {
  static std::vector<Zyn::Ptr<TestMount>> m;
  return m;
}

inline Zyn::Ptr<Zyn::Mount> testMountFactory(Zyn::Dir& dir, Zyn::Name const& name, Zyn::EntityUri const& uri) {
  Zyn::Ptr<TestMount> m(new TestMount(&dir, name, uri));
  mounts().push_back(m);
  return m;
}

inline std::vector<std::string> mountUris() {
  std::vector<std::string> out;
  for (auto const& m : mounts()) out.push_back(m->uri().text());
  return out;
}

// The mount whose URI names the type.
inline Zyn::Ptr<TestMount> mountOf(char const* type) {
  for (auto const& m : mounts())
    if (m->uri().type() == type) return m;
  return nullptr;
}

struct Call {
  bool status;
  std::string data;
};

class RecordingCallback : public QuorlClient::Callback {
 public:
  RecordingCallback() : Callback("test") {}
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    calls.push_back({status, data});
    if (during) during();
  }
  std::vector<Call> calls;
  std::function<void()> during;
};

// Sets or unsets an environment variable for a scope.
class EnvVar {
 public:
  EnvVar(char const* name, char const* value) : name_(name) {
    if (char const* old = std::getenv(name)) old_ = std::string(old);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline QuorlClient::Response response(QuorlClient::Xid xid, std::uint32_t code, Zyn::String8 const& data) {
  QuorlClient::Response r(xid);
  r.codeIs(code);
  r.dataIs(data);
  return r;
}

// A fresh directory of clients over a fresh global directory, in manual time,
// with the Pellix traces captured at level 9. `local` selects the mode read by
// the client's start-up.
class ClientFixture : public ::testing::Test {
 protected:
  explicit ClientFixture(bool local)
      : localMode_("MDIO_AGENT_LOCAL", local ? "" : nullptr), sockName_("MDIOAGENTSOCKNAME", nullptr) {}

  void SetUp() override {
    Zyn::globalDirReset();
    mounts().clear();
    previousFactory_ = Zyn::mountFactory();
    Zyn::mountFactoryIs(&testMountFactory);
    dir = Pellix::mdioDirFactory("clients");
  }
  void TearDown() override {
    // Clients and their reactors hold each other: break the rings.
    if (dir) {
      for (auto it = dir->pellixIteratorConst(); it; ++it) release(*it);
    }
    for (auto const& c : extra_) release(c);
    extra_.clear();
    dir = nullptr;
    mounts().clear();
    Zyn::globalDirReset();
    Zyn::mountFactoryIs(previousFactory_);
  }
  static void release(Pellix::Client::Ptr const& c) {
    c->mountCompletePollerDel();
    c->statusReactorDel();
  }

  Pellix::Client::Ptr newClient(Hardware::QuorlAgentId id = Hardware::QuorlAgentId(3),
                                Zyn::Name const& clientName = "4711", Zyn::String8 const& sysname = "sys1") {
    return dir->pellixIs(sysname, true, clientName, id);
  }
  // Keeps a client made outside the directory for the teardown.
  void keep(Pellix::Client::Ptr const& c) { extra_.push_back(c); }

  // A read of `count` words at register address `address`.
  static void read(Pellix::Client::Ptr const& c, QuorlClient::Callback::Ptr const& cb, U16 address = 0, U16 count = 1) {
    c->doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(1), Hardware::Mdio::BusId(2), Hardware::Mdio::PortAddr(3),
                    U5(4), address, "", count, "", false, cb);
  }

  std::vector<std::string> texts(int level = -1) const {
    std::vector<std::string> out;
    for (auto const& r : capture.records())
      if (level < 0 || r.level == level) out.push_back(r.text);
    return out;
  }

  Zyn::ManualTime time;
  Zyn::TraceCapture capture{{"Pellix", 9}};
  EnvVar localMode_;
  EnvVar sockName_;
  Pellix::MdioDir::Ptr dir;

 private:
  Zyn::MountFactory previousFactory_ = nullptr;
  std::vector<Pellix::Client::Ptr> extra_;
};

class LocalFixture : public ClientFixture {
 protected:
  LocalFixture() : ClientFixture(true) {}
  void SetUp() override {
    ClientFixture::SetUp();
    client = newClient();
    status = client->status();
    config = client->config();
    capture.clear();
  }
  // The agent answers xid in the bus status.
  void answer(QuorlClient::Xid xid, std::uint32_t code, Zyn::String8 const& data) {
    status->responseIs(response(xid, code, data));
  }

  Pellix::Client::Ptr client;
  QuorlClient::Status::Ptr status;
  Pellix::Config::Ptr config;
};

class SocketFixture : public ClientFixture {
 protected:
  SocketFixture() : ClientFixture(false) {}
};

}  // namespace clientkit
