// The writer creator and the writer root: how a host makes a writer in its entity
// tree, keeps it, replaces it and lets it go.
#include <gtest/gtest.h>

#include "BlobKit.h"
#include "FailingAllocation.h"

namespace {

using blobTest::attach;
using blobTest::Model;
using blobTest::Strings;
using W = Mdio::BlobWriter;

// Each entry records what the creator reports during the callback, not just that the callback ran,
// so a list of events checks both the order and the state a notifiee can read at that moment.
class CreatorLog : public Mdio::BlobWriterCreator::NotifieeConst {
public:
  Strings events;
  void onBlobWriter() override { events.push_back(notifier()->blobWriter() ? "writer" : "no writer"); }
  void onInitialized() override { events.push_back(notifier()->initialized() ? "initialized" : "not initialized"); }
  void onIsNondestructing() override { events.push_back("nondestructing"); }
};

class CreatorRoot : public ::testing::Test {
protected:
  // Members are built in this order, so the capture is already running when the root and the
  // creators are made, and it is destroyed after them.
  Zyn::TraceCapture trace{{"MdioBlobWriter", 9}};
  Model model{{1.0}};
  Hardware::VornRequest::Ptr req = Hardware::VornRequest::VornRequestIs("req");
  Mdio::BlobWriterRoot::Ptr root = Mdio::blobWriterRootFactory("root");

  // The log is attached before the creator is returned, so it hears the first writer being made. A
  // second call replaces the fixture's log, and the earlier events go with it.
  Mdio::BlobWriterCreator::Ptr creator(char const* name = "c") {
    auto c = root->writerCreatorIs(name, model.blob, req);
    log = attach(Zyn::Ptr<CreatorLog>(new CreatorLog), c);
    return c;
  }
  // Counts exact matches of the whole text at level 1, so a message that differs in one character
  // counts as zero.
  std::size_t traced(std::string const& text) const {
    std::size_t n = 0;
    for (auto const& r : trace.records())
      if (r.text == text && r.level == 1 && r.facility == "MdioBlobWriter") ++n;
    return n;
  }
  Zyn::Ptr<CreatorLog> log;
};

TEST_F(CreatorRoot, TheRootKeepsOneCreatorPerNameBlobAndRequest) {
  auto c = root->writerCreatorIs("c", model.blob, req);
  EXPECT_EQ(root->writerCreatorIs("c", model.blob, req), c);
  EXPECT_EQ(root->writerCreator(), c);
  EXPECT_EQ(c->parent(), root.ptr());
  // 258 is the root's id for its writerCreator attribute; the creator's own ids start at the same
  // number with blob.
  EXPECT_EQ(c->parentAttrId(), 258);
  EXPECT_EQ(c->blob(), model.blob);
  EXPECT_EQ(c->request(), req);
  EXPECT_FALSE(c->initialized());
  EXPECT_EQ(c->blobWriter(), nullptr);

  struct Case {
    char const* what;
    std::function<Mdio::BlobWriterCreator::Ptr()> again;
  };
  auto otherReq = Hardware::VornRequest::VornRequestIs("other");
  Model otherModel({1.0});
  Case const cases[] = {
      {"another name", [&] { return root->writerCreatorIs("d", model.blob, req); }},
      {"another blob", [&] { return root->writerCreatorIs("c", otherModel.blob, req); }},
      {"another request", [&] { return root->writerCreatorIs("c", model.blob, otherReq); }},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    // Puts the original three values back, so that exactly one of them differs in the next call.
    // From the second round on, this itself replaces the creator left by the round before. Holding
    // `first` lets its parent be read after the root has dropped it.
    auto first = root->writerCreatorIs("c", model.blob, req);
    auto next = k.again();
    EXPECT_NE(next, first);
    EXPECT_EQ(root->writerCreator(), next);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(next->parent(), root.ptr());
  }
}

TEST_F(CreatorRoot, AReplacedCreatorHeldByNobodyGoesWithItsWriter) {
  auto c = creator();
  c->initializedIs(true);
  std::size_t const watching = req->notifiees().size();
  ASSERT_EQ(watching, 1u) << "the writer's request reactor";
  // A notifiee holds its notifier, so the log has to go as well as the local handle. Only then is
  // the root's reference the last one on the creator.
  log = nullptr;
  c = nullptr;
  // The new creator uses another request and is never initialized, so it adds no reactor to `req`,
  // and the count below can only show the first writer's.
  root->writerCreatorIs("c", model.blob, Hardware::VornRequest::VornRequestIs("other"));
  EXPECT_EQ(req->notifiees().size(), 0u) << "the first creator's writer is gone";
}

TEST_F(CreatorRoot, InitializedMakesAWriterOnTheProcessClock) {
  auto c = creator("maker");
  c->initializedIs(true);
  EXPECT_EQ(traced("maker: Creating BlobWriter 'maker'"), 1u);
  // The writer is announced before the flag, so a host that waits for onInitialized finds the
  // writer already in place.
  EXPECT_EQ(log->events, (Strings{"writer", "initialized"}));
  auto w = c->blobWriter();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name(), "maker");
  EXPECT_EQ(w->state(), W::constructed);
  EXPECT_EQ(w->blob(), model.blob);
  EXPECT_EQ(w->request(), req);
  EXPECT_EQ(w->clock(), Zyn::activityManager()->config()->clock());
  EXPECT_TRUE(w->hasNotificationActive());
}

TEST_F(CreatorRoot, InitializedAgainKeepsTheWriter) {
  auto c = creator();
  c->initializedIs(false);
  EXPECT_TRUE(log->events.empty()) << "equal value";
  c->initializedIs(true);
  auto w = c->blobWriter();
  c->initializedIs(false);
  // False was set twice but traced once: the first call matched the starting value and never
  // reached the handler.
  EXPECT_EQ(traced("c: handleInitialized( False ): doing nothing"), 1u);
  EXPECT_EQ(c->blobWriter(), w);
  c->initializedIs(true);
  EXPECT_EQ(c->blobWriter(), w);
  // The handler ran its creating branch twice, but the name, blob, clock and request were the same
  // the second time, so the held writer was kept and no second "writer" event follows.
  EXPECT_EQ(traced("c: Creating BlobWriter 'c'"), 2u);
  EXPECT_EQ(log->events, (Strings{"writer", "initialized", "not initialized", "initialized"}));
}

TEST_F(CreatorRoot, BlobWriterIsReplacesAWriterWithOtherValuesSilently) {
  auto c = creator();
  auto clock = Zyn::activityManager()->config()->clock();
  auto w = c->blobWriterIs("a", model.blob, clock, req);
  EXPECT_EQ(c->blobWriterIs("a", model.blob, clock, req), w);
  EXPECT_EQ(log->events, Strings{"writer"});
  Zyn::Ptr<Zyn::Clock> otherClock(new Zyn::Clock("other"));
  // Only the clock differs here; one differing value is enough to get a new writer, even under the
  // same name.
  auto v = c->blobWriterIs("a", model.blob, otherClock, req);
  EXPECT_NE(v, w);
  EXPECT_EQ(c->blobWriter(), v);
  // Two "writer" events with no "no writer" between them: a notifiee never sees the creator empty
  // during a replacement.
  EXPECT_EQ(log->events, (Strings{"writer", "writer"}));
  // The replaced writer is switched off: it watches its request no more.
  EXPECT_FALSE(w->hasNotificationActive());
  // `w` is still held by the test, so its reactor left the request because the writer was switched
  // off, not because it was destroyed. The one that remains belongs to `v`.
  EXPECT_EQ(req->notifiees().size(), 1u);
}

TEST_F(CreatorRoot, AReplacedWriterWritesNoMoreIntoTheRequest) {
  Zyn::ManualTime time;
  auto clock = Zyn::activityManager()->config()->clock();
  auto c = creator();
  auto old = c->blobWriterIs("a", model.blob, clock, req);
  old->stateIs(W::init);
  old->stateIs(W::started);
  ASSERT_EQ(old->actualInternalState(), W::blobletInFlight);
  // Both writers share one request, and the old one still has a bloblet in flight, so it would be
  // waiting for the very answer that is meant for the new one.
  auto next = c->blobWriterIs("b", model.blob, clock, req);
  next->stateIs(W::init);
  next->stateIs(W::started);
  // One answer, two possible readers: the new writer's index goes from 0 to 1, while the old one
  // stays at 0 and in flight.
  req->statusIs(W::succeeded);
  EXPECT_EQ(old->currentBlobletIdx(), 0u);
  EXPECT_EQ(old->actualInternalState(), W::blobletInFlight);
  EXPECT_EQ(next->currentBlobletIdx(), 1u);
  // The model's only bloblet has a delay of 1.0, so this step ends the new writer's write.
  time.advance(1.0);
  EXPECT_EQ(next->status(), W::succeeded);
  EXPECT_EQ(old->status(), W::idle);
  EXPECT_EQ(req->opqSize(), 0u) << "the last round was the new writer's end";
}

TEST_F(CreatorRoot, AWriterThatCannotBeMadeLeavesInitializedFalse) {
  auto c = creator();
  // A direct call with the flag false does nothing but trace; it also takes the
  // trace capture's first record, an allocation of a writer's size on this build.
  c->handleInitialized();
  EXPECT_EQ(traced("c: handleInitialized( False ): doing nothing"), 1u);
  // The failure hits the first allocation of this size, whoever makes it, so it is armed directly
  // before the call under test.
  blobTest::failNextAllocationOf(sizeof(W));
  EXPECT_THROW(c->initializedIs(true), std::bad_alloc);
  // The flag has to fall back to false. If it stayed true, the retry below would set an equal
  // value and make no writer.
  EXPECT_FALSE(c->initialized());
  EXPECT_EQ(c->blobWriter(), nullptr);
  EXPECT_TRUE(log->events.empty()) << "nobody hears of either value";
  // The trace is written before the allocation, so it counts an attempt and not a writer made.
  EXPECT_EQ(traced("c: Creating BlobWriter 'c'"), 1u);
  // The host can try again.
  c->initializedIs(true);
  EXPECT_TRUE(c->initialized());
  ASSERT_TRUE(c->blobWriter());
  EXPECT_EQ(log->events, (Strings{"writer", "initialized"}));

  // A writer held before stays when its replacement cannot be made.
  auto w = c->blobWriter();
  c->initializedIs(false);
  blobTest::failNextAllocationOf(sizeof(W));
  // The name is the only value that differs from the held writer, which is enough to require a new
  // one and so reach the failing allocation.
  EXPECT_THROW(c->blobWriterIs("other", model.blob, w->clock(), req), std::bad_alloc);
  EXPECT_EQ(c->blobWriter(), w);
  EXPECT_TRUE(w->hasNotificationActive());
}

TEST_F(CreatorRoot, BlobWriterDelSwitchesTheWriterOff) {
  auto c = creator();
  // With no writer to delete, the call returns null and notifies nobody.
  EXPECT_EQ(c->blobWriterDel(), nullptr);
  EXPECT_TRUE(log->events.empty());
  c->initializedIs(true);
  auto w = c->blobWriter();
  log->events.clear();
  EXPECT_EQ(c->blobWriterDel(), w);
  EXPECT_EQ(c->blobWriter(), nullptr);
  EXPECT_EQ(log->events, Strings{"no writer"});
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_EQ(req->notifiees().size(), 0u);
  // The flag keeps the host's last setting and does not tell whether a writer exists; after a
  // delete it is true with no writer held.
  EXPECT_TRUE(c->initialized());
}

TEST_F(CreatorRoot, ANotifieeExceptionOnInitializedCarriesItsId) {
  auto c = creator();
  c->initializedIs(true);
  auto w = c->blobWriter();
  struct Thrower : Mdio::BlobWriterCreator::NotifieeConst {
    void onInitialized() override { throw Zyn::RangeException("x"); }
  };
  auto thrower = attach(Zyn::Ptr<Thrower>(new Thrower), c);
  c->initializedIs(false);
  // 262 is the creator's id for initialized. The exception is kept on the notifiee that threw it
  // and does not reach the caller of initializedIs.
  EXPECT_EQ(thrower->lastExceptionId(), 262);
  EXPECT_EQ(c->blobWriter(), w);
}

TEST_F(CreatorRoot, DeletingTheCreatorDetachesIt) {
  auto c = creator();
  EXPECT_EQ(root->writerCreatorDel(), c);
  EXPECT_EQ(root->writerCreatorDel(), nullptr);
  EXPECT_EQ(root->writerCreator(), nullptr);
  EXPECT_EQ(c->parent(), nullptr);
  // The root's going detaches the creator it holds.
  auto d = root->writerCreatorIs("d", model.blob, req);
  // `d` outlives the root here, so the root must clear the creator's parent as it goes; otherwise
  // parent() would point at a destroyed entity.
  root = nullptr;
  EXPECT_EQ(d->parent(), nullptr);
}

TEST_F(CreatorRoot, NondestructingNotifiesOnTheCreatorOnly) {
  auto c = creator();
  c->isNondestructingIs(true);
  c->isNondestructingIs(false);
  EXPECT_EQ(log->events, (Strings{"nondestructing", "nondestructing"}));
  struct EntityLog : Zyn::Entity::NotifieeConst {
    int calls = 0;
    void onIsNondestructing() override { ++calls; }
  };
  // The log listens at the Entity level. The root's flag does change, as the check below shows,
  // yet this callback is not run for it.
  auto rootLog = attach(Zyn::Ptr<EntityLog>(new EntityLog), root);
  root->isNondestructingIs(true);
  EXPECT_TRUE(root->isNondestructing());
  root->isNondestructingIs(false);
  EXPECT_EQ(rootLog->calls, 0);
}

TEST_F(CreatorRoot, TypeObjectsAndAttributeNames) {
  auto* rootType = Zyn::ZynType::typeNode("Mdio::BlobWriterRoot");
  ASSERT_NE(rootType, nullptr);
  auto made = Zyn::ptr_cast<Mdio::BlobWriterRoot>(rootType->newEntity("r2"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name(), "r2");
  EXPECT_EQ(made->writerCreator(), nullptr);
  auto* creatorType = Zyn::ZynType::typeNode("Mdio::BlobWriterCreator");
  ASSERT_NE(creatorType, nullptr);
  EXPECT_EQ(creatorType->name(), "BlobWriterCreator");
  EXPECT_THROW(creatorType->newEntity("x"), Zyn::RangeException) << "a creator is made only by a root";

  auto c = creator();
  Strings names;
  // These are the creator's own attributes in id order, which ties the bare numbers used in the
  // tests above to names: 258 is blob, 262 is initialized.
  for (Zyn::AttributeId id = 258; id <= 262; ++id) names.push_back(c->attributeString(id));
  EXPECT_EQ(names, (Strings{"blob", "request", "blobWriter", "handleInitialized", "initialized"}));
  // Ids are counted per type, so 258 means writerCreator on the root and blob on the creator.
  EXPECT_EQ(root->attributeString(258), "writerCreator");
  EXPECT_EQ(root->attributeString(6), "isNondestructing");
}

}  // namespace
