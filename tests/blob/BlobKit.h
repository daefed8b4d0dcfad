// Test support for the blob model and the blob writer: recorders of notifications,
// a blob model built from a list of settle times, and a request whose platform the
// test plays (no access method: the test sets its status).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mdio/MdioBlobWriter.h"
#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Trace.h"

namespace blobTest {

using Strings = std::vector<std::string>;

template <class F>
std::string rangeText(F&& f) {
  try {
    f();
  } catch (Zyn::RangeException const& e) {
    return e.text();
  }
  return "no exception";
}

template <class F>
std::string nameInUseText(F&& f) {
  try {
    f();
  } catch (Zyn::NameInUseException const& e) {
    return e.text();
  }
  return "no exception";
}

// Registers a notifiee (held by the returned pointer) with its notifier.
template <class N, class X>
Zyn::Ptr<N> attach(Zyn::Ptr<N> n, X const& notifier) {
  n->notifierIs(notifier);
  n->isRegisteredNotifieeIs(true);
  return n;
}

// The writer's callbacks, each with the values it sees when it is called.
class WriterLog : public Mdio::BlobWriter::NotifieeConst {
public:
  Strings events;
  void onState() override { events.push_back("state " + Mdio::stringValue(notifier()->state())); }
  void onStatus() override { events.push_back("status " + Mdio::stringValue(notifier()->status())); }
  void onReason() override { events.push_back("reason " + notifier()->reason()); }
  void onClock() override { events.push_back("clock"); }
  void onRequest() override { events.push_back("request"); }
  void onActualInternalState() override {
    events.push_back("actual " + Mdio::stringValue(notifier()->actualInternalState()));
  }
  void onNextInternalState() override { events.push_back("next " + Mdio::stringValue(notifier()->nextInternalState())); }
  void onSingleStepping() override { events.push_back("singleStepping"); }
  void onCurrentBlobletIdx() override { events.push_back("idx " + std::to_string(notifier()->currentBlobletIdx())); }
  void onBlobletSettleTime() override { events.push_back("settle"); }
  bool saw(std::string const& e) const {
    for (auto const& x : events)
      if (x == e) return true;
    return false;
  }
};

// What reaches the request: "state 0", and at "state 1" the paths of the queued
// bloblet operations with their opcode and address.
class RequestLog : public Hardware::VornRequest::Notifiee {
public:
  Strings events;
  void onState() override {
    auto req = notifier();
    std::string e = "state " + std::to_string(req->state());
    if (req->state() == 1)
      for (auto it = req->opqIterator(); it.nonNull(); ++it)
        e += " [" + std::to_string(it->op()) + " " + std::to_string(it->address()) + " " + it->blobletPath() + "]";
    events.push_back(e);
  }
  // The number of bloblets handed over so far.
  std::size_t handedOver() const {
    std::size_t n = 0;
    for (auto const& e : events)
      if (e.rfind("state 1", 0) == 0) ++n;
    return n;
  }
};

// What RequestLog shows for the hand-over of one bloblet of the default model.
inline std::string handOver(unsigned key, char const* prefix = "fw.bin:grp:blobA:") {
  return "state 1 [1 0 " + std::string(prefix) + std::to_string(key) + "]";
}

// A blob "blobA" in group "grp" of file "fw.bin", in a directory, with one bloblet
// per settle time, keyed 0, 1, 2, ...
struct Model {
  Mdio::BlobDir::Ptr dir;
  Mdio::BlobGroup::Ptr group;
  Mdio::Blob::Ptr blob;

  explicit Model(std::vector<double> const& settleTimes = {}, char const* filename = "fw.bin",
                 char const* group_ = "grp", char const* blobKey = "blobA") {
    dir = Mdio::blobDirFactory("blobs");
    group = dir->blobGroupIs(group_, filename);
    blob = group->blobIs(blobKey, "v1");
    for (std::size_t i = 0; i < settleTimes.size(); ++i)
      blob->blobletIs(static_cast<U32>(i))->settleTimeIs(settleTimes[i]);
  }
};

// A writer on the process clock and a request without an access method; manual time
// and a trace capture of the writer's facility at every level.
class WriterFixture : public ::testing::Test {
protected:
  Zyn::ManualTime time;
  Zyn::TraceCapture trace{{"MdioBlobWriter", 9}};
  Zyn::Ptr<Zyn::Clock> clock = Zyn::activityManager()->config()->clock();
  Hardware::VornRequest::Ptr req = Hardware::VornRequest::VornRequestIs("req");
  Zyn::Ptr<RequestLog> reqLog = attach(Zyn::Ptr<RequestLog>(new RequestLog), req);

  Mdio::BlobWriter::Ptr writerOf(Model const& m, char const* name = "w") {
    auto w = Mdio::blobWriterFactory(name, m.blob, clock, req);
    log = attach(Zyn::Ptr<WriterLog>(new WriterLog), w);
    return w;
  }
  // init, then started.
  static void start(Mdio::BlobWriter::Ptr const& w) {
    w->stateIs(Mdio::BlobWriter::init);
    w->stateIs(Mdio::BlobWriter::started);
  }
  // The platform's answer to the bloblet in flight.
  void answer(std::uint32_t status) { req->statusIs(status); }

  // Trace texts without the writer's name.
  Strings texts(char const* name = "w") const {
    Strings out;
    std::string const prefix = std::string(name) + ": ";
    for (auto const& r : trace.records())
      out.push_back(r.text.rfind(prefix, 0) == 0 ? r.text.substr(prefix.size()) : "?" + r.text);
    return out;
  }
  bool traced(std::string const& text, int level = -1) const {
    for (auto const& r : trace.records())
      if (r.text == "w: " + text && (level < 0 || r.level == level)) return true;
    return false;
  }

  Zyn::Ptr<WriterLog> log;
};

}  // namespace blobTest
