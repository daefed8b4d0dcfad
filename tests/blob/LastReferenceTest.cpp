// A notifiee may drop the last reference to the writer or to its creator from
// inside a callback; the writer and the creator run on until their work is done
// and go after it. (The sanitizer build shows a use after free.)
#include <gtest/gtest.h>

#include "BlobKit.h"

namespace {

using blobTest::attach;
using blobTest::Model;
using W = Mdio::BlobWriter;

// A driver that lets the writer go at one callback: it deletes the root's creator,
// the writer's only other holder, and then either forgets itself (the loop's hold
// on it is the last) or leaves its notifier at once.
class LettingGo : public W::NotifieeConst {
public:
  enum At { atStart, atIndex, atEnd };
  LettingGo(At at, bool leave, Mdio::BlobWriterRoot::Ptr root, Zyn::Ptr<LettingGo>* holder)
      : at_(at), leave_(leave), root_(std::move(root)), holder_(holder) {}
  void onNextInternalState() override {
    if (at_ == atStart && notifier()->nextInternalState() == W::blobletInFlight) letGo();
  }
  void onCurrentBlobletIdx() override {
    if (at_ == atIndex) letGo();
  }
  void onStatus() override {
    if (at_ == atEnd && notifier()->status() == W::succeeded) letGo();
  }

private:
  void letGo() {
    root_->writerCreatorDel();
    if (leave_) notifierIs(nullptr);
    *holder_ = nullptr;
  }
  At at_;
  bool leave_;
  Mdio::BlobWriterRoot::Ptr root_;
  Zyn::Ptr<LettingGo>* holder_;
};

class LastReference : public ::testing::Test {
protected:
  Zyn::ManualTime time;
  Zyn::TraceCapture trace{{"MdioBlobWriter", 9}};
  Model model{{0.1, 0.1}};
  Hardware::VornRequest::Ptr req = Hardware::VornRequest::VornRequestIs("req");
  Mdio::BlobWriterRoot::Ptr root = Mdio::blobWriterRootFactory("root");

  // The writer, held by its creator alone (this returns no counted reference).
  W* writer() const { return root->writerCreator() ? root->writerCreator()->blobWriter().ptr() : nullptr; }
  void makeWriter() {
    root->writerCreatorIs("c", model.blob, req);
    root->writerCreator()->initializedIs(true);
  }
};

TEST_F(LastReference, ANotifieeLetsTheWriterGoDuringTheWrite) {
  struct Case {
    char const* what;
    LettingGo::At at;
    std::size_t handedOver;  // bloblets handed over in all
  };
  Case const cases[] = {
      {"as the first bloblet goes out", LettingGo::atStart, 1},
      {"as the index moves on", LettingGo::atIndex, 1},
      {"as the write ends", LettingGo::atEnd, 2},
  };
  for (auto const& c : cases) {
    for (bool leave : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (leave ? ", leaving its notifier" : ", forgetting itself"));
      blobTest::RequestLog* reqLog = nullptr;
      auto reqLogHeld = attach(Zyn::Ptr<blobTest::RequestLog>(new blobTest::RequestLog), req);
      reqLog = reqLogHeld.ptr();
      makeWriter();
      Zyn::Ptr<LettingGo> driver(new LettingGo(c.at, leave, root, &driver));
      driver->notifierIs(Zyn::Ptr<W const>(writer()));
      driver->isRegisteredNotifieeIs(true);
      Zyn::Ptr<LettingGo> const* watch = &driver;

      // From here on only the creator and the driver hold the writer.
      root->writerCreator()->blobWriter()->stateIs(W::init);
      root->writerCreator()->blobWriter()->stateIs(W::started);
      for (int round = 0; round < 2 && *watch; ++round) {
        req->statusIs(W::succeeded);
        time.advance(0.1);
      }
      EXPECT_FALSE(*watch) << "the driver let go";
      EXPECT_EQ(writer(), nullptr);
      EXPECT_EQ(req->notifiees().size(), 1u) << "the writer is gone, and its request reactor with it";
      EXPECT_EQ(reqLog->handedOver(), c.handedOver);
      // Later events reach nothing.
      req->statusIs(W::running);
      req->statusIs(W::succeeded);
      time.advance(1.0);
      EXPECT_EQ(reqLog->handedOver(), c.handedOver);
      reqLogHeld = nullptr;
    }
  }
}

TEST_F(LastReference, ASingleStepThatEndsTheWriteMayLetTheWriterGo) {
  makeWriter();
  Zyn::Ptr<LettingGo> driver(new LettingGo(LettingGo::atEnd, true, root, &driver));
  driver->notifierIs(Zyn::Ptr<W const>(writer()));
  driver->isRegisteredNotifieeIs(true);
  Zyn::Ptr<LettingGo> const* watch = &driver;
  auto const& w = root->writerCreator()->blobWriter();
  w->singleSteppingIs(true);
  w->stateIs(W::init);
  w->currentBlobletIdxIs(2);  // past the last bloblet
  w->stateIs(W::started);
  root->writerCreator()->blobWriter()->actualInternalStateIs(W::readyForNextBloblet);
  ASSERT_EQ(writer()->nextInternalState(), W::blobDone);
  root->writerCreator()->blobWriter()->actualInternalStateIs(W::blobDone);
  EXPECT_FALSE(*watch);
  EXPECT_EQ(writer(), nullptr);
  EXPECT_EQ(req->notifiees().size(), 0u);
}

// A host that lets the creator go when it hears of the new writer or of the flag.
class CreatorLettingGo : public Mdio::BlobWriterCreator::NotifieeConst {
public:
  CreatorLettingGo(bool onWriter, Mdio::BlobWriterRoot::Ptr root, Zyn::Ptr<CreatorLettingGo>* holder)
      : onWriter_(onWriter), root_(std::move(root)), holder_(holder) {}
  void onBlobWriter() override {
    if (onWriter_) letGo();
  }
  void onInitialized() override {
    if (!onWriter_) letGo();
  }

private:
  void letGo() {
    root_->writerCreatorDel();
    notifierIs(nullptr);
    *holder_ = nullptr;
  }
  bool onWriter_;
  Mdio::BlobWriterRoot::Ptr root_;
  Zyn::Ptr<CreatorLettingGo>* holder_;
};

TEST_F(LastReference, ANotifieeLetsTheCreatorGoWhileItMakesItsWriter) {
  for (bool onWriter : {true, false}) {
    SCOPED_TRACE(onWriter ? "onBlobWriter" : "onInitialized");
    root->writerCreatorIs("c", model.blob, req);
    Zyn::Ptr<CreatorLettingGo> host(new CreatorLettingGo(onWriter, root, &host));
    host->notifierIs(root->writerCreator());
    host->isRegisteredNotifieeIs(true);
    root->writerCreator()->initializedIs(true);
    EXPECT_FALSE(host);
    EXPECT_EQ(root->writerCreator(), nullptr);
    EXPECT_EQ(req->notifiees().size(), 0u) << "the writer went with its creator";
  }
}

}  // namespace
