// The writer unit through the generic interface: the writer's attributes and
// functions with their argument lists, the enumerations' values, the creator's
// and the root's instantiating attributes, the type objects and the adapters.
#include "blob/BlobKit.h"
#include "blobreflect/BlobReflectKit.h"
#include "pellix/Request.h"

namespace {

using namespace blobReflectTest;
using W = Mdio::BlobWriter;

// The variable exists so that its initializer adds the environment before the tests run.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new Registered);

G::Ptr state(W::State s) { return g(s); }

// An argument list and the name that its type refusal carries.
struct ListCase {
  // Label for the trace; it tells which list of a table failed.
  char const* what;
  G::Ptr args;
  // For a missing or null argument this is the parameter's name, for one of a wrong type the name
  // of the type that was given.
  char const* name;
};
// The callable receives the list, so the same kind of table serves type constructors and
// instantiating attributes alike. Calls run in table order on the same objects, and each one has
// to be refused.
template <class F>
void expectTypeRefusals(std::vector<ListCase> const& cases, F&& call) {
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefused<Zyn::TypeException>([&] { call(c.args); }, c.name);
  }
}

// Members are initialized in declaration order, and that order is needed: the writer is made from
// the model, and the two wrappers from the writer.
class WriterGeneric : public blobTest::WriterFixture {
protected:
  // The writing test waits out the first value, 0.5, with time.advance(0.5) before it expects the
  // second bloblet to be handed over.
  blobTest::Model model{{0.5, 0.25}};
  W::Ptr writer = writerOf(model);
  // Both wrappers refer to the same writer, so a change made through gw is visible through cw. The
  // flag makes cw the const one.
  G::Ptr gw = Zyn::genericIfOf(writer.ptr(), false);
  G::Ptr cw = Zyn::genericIfOf(writer.ptr(), true);

  // These three give a new non-const wrapper per call, ready to be put in an argument list. They
  // refer to the same objects that the fixture's writer was made from.
  G::Ptr blobArg() const { return Zyn::genericIfOf(model.blob.ptr(), false); }
  G::Ptr requestArg() const { return Zyn::genericIfOf(req.ptr(), false); }
  G::Ptr clockArg() const { return Zyn::genericIfOf(clock.ptr(), false); }
};

// Names are looked up as the tables register them.
TEST_F(WriterGeneric, AttributeIdsByName) {
  EXPECT_EQ(gw->attributeId("state"), 131);
  EXPECT_EQ(gw->attributeId("doBlobWriteFailed"), 153);
  EXPECT_EQ(gw->attributeId("zynFwkActivity"), 0);
  // A wrapped enumeration value has the one attribute "value" with id 1, although its type
  // registers the enumerators as attributes. That is why "init" is unknown below.
  EXPECT_EQ(state(W::init)->attributeId("value"), 1);
  // The typed setters' names are not attributes; a generic change is a write to "state" itself.
  EXPECT_THROW(gw->attributeId("stateIs"), Zyn::UnknownAttrException);
  EXPECT_THROW(gw->attributeId("clockIs"), Zyn::UnknownAttrException);
  EXPECT_THROW(state(W::init)->attributeId("init"), Zyn::UnknownAttrException);
}

TEST_F(WriterGeneric, WritingStateRunsItsHandler) {
  // An index other than 0 is set beforehand so that its return to 0 shows that doInit ran.
  writer->currentBlobletIdxIs(5);
  // Id 131 is state. A write to a plain attribute answers null, not the new value.
  EXPECT_EQ(gw->attributeOp(131, G::write, nullptr, state(W::init)), nullptr);
  EXPECT_EQ(writer->state(), W::init);
  EXPECT_EQ(writer->currentBlobletIdx(), 0u);  // doInit ran
  EXPECT_TRUE(log->saw("state init"));
  EXPECT_EQ(value<W::State>(gw->attributeOp(131, G::read)), W::init);
  // From init the writer refuses finished itself, and the text of its refusal reaches the generic
  // caller.
  EXPECT_EQ(blobTest::rangeText([&] { gw->attributeOp(131, G::write, nullptr, state(W::finished)); }),
            "Illegal Request state change: cannot set state to 'finished'");
  // A value of the wrong enumeration is refused under the name of its own type, whereas a null
  // value has no type and is refused under the attribute's name.
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(131, G::write, nullptr, g(W::succeeded)); }, "Status");
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(131, G::write, nullptr, nullptr); }, "state");
  // A plain number is not converted, even though 2 is the value of started.
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(131, G::write, nullptr, g(std::uint32_t(2))); },
                                    "Builtin<unsigned int>");
  // The attribute has no index, so a key is refused on a write and on a read, also when the value
  // itself would fit.
  expectRefused<Zyn::BadIndexAttrException>([&] { gw->attributeOp(131, G::write, num(0), state(W::started)); },
                                            "state");
  expectRefused<Zyn::BadIndexAttrException>([&] { gw->attributeOp(131, G::read, num(0)); }, "state");
  expectRefused<Zyn::OpNotSupportedException>([&] { gw->attributeOp(131, G::remove); }, "state");
}

// Each writable attribute through its setter; the others read only.
TEST_F(WriterGeneric, TheDataAttributes) {
  // The writes look ids up by name and the reads further down use literal ids, so the two ways of
  // addressing an attribute are checked against each other.
  gw->attributeOp(gw->attributeId("reason"), G::write, nullptr, str("because"));
  gw->attributeOp(gw->attributeId("singleStepping"), G::write, nullptr, g(true));
  gw->attributeOp(gw->attributeId("currentBlobletIdx"), G::write, nullptr, num(3));
  gw->attributeOp(gw->attributeId("blobletSettleTime"), G::write, nullptr, g(1.5));
  gw->attributeOp(gw->attributeId("status"), G::write, nullptr, g(W::running));
  EXPECT_EQ(writer->reason(), "because");
  EXPECT_TRUE(writer->singleStepping());
  EXPECT_EQ(writer->currentBlobletIdx(), 3u);
  EXPECT_EQ(writer->blobletSettleTime(), 1.5);
  EXPECT_EQ(writer->status(), W::running);
  // Writing status generically ran its handler too. The writer was not yet initialized, and the
  // handler just traced that it ignored the change.
  EXPECT_TRUE(traced("Ignoring handleStatus in constructor", 1));
  EXPECT_EQ(value<Zyn::String8>(gw->attributeOp(130, G::read)), "w");
  EXPECT_EQ(value<Zyn::String8>(gw->attributeOp(137, G::read)), "because");
  EXPECT_EQ(value<W::Status>(gw->attributeOp(136, G::read)), W::running);
  // Nothing has been started, so the internal state is still the initial one.
  EXPECT_EQ(value<W::InternalState>(gw->attributeOp(144, G::read)), W::stalled);
  EXPECT_EQ(value<std::uint32_t>(gw->attributeOp(149, G::read)), 3u);
  EXPECT_EQ(value<double>(cw->attributeOp(150, G::read)), 1.5);
  // The wrapper that a read answers takes over the const flag of the wrapper that was read
  // through.
  EXPECT_TRUE(cw->attributeOp(148, G::read)->isConst());
  EXPECT_FALSE(gw->attributeOp(148, G::read)->isConst());

  // The references: blob and clock read only as read-only wrappers, the
  // request with the reader's const flag.
  G::Ptr blob = gw->attributeOp(139, G::read);
  // Identity is compared, not content: the read refers to the model's own blob.
  EXPECT_EQ(blob->object(), model.blob.ptr());
  EXPECT_TRUE(blob->isConst());
  G::Ptr clk = gw->attributeOp(140, G::read);
  EXPECT_EQ(clk->object(), clock.ptr());
  EXPECT_TRUE(clk->isConst());
  // Unlike blob and clock, the request can be reached non-const through gw, and is const through
  // cw.
  EXPECT_FALSE(gw->attributeOp(142, G::read)->isConst());
  EXPECT_TRUE(cw->attributeOp(142, G::read)->isConst());
  EXPECT_EQ(gw->attributeOp(142, G::read)->object(), req.ptr());

  // The refusal concerns the operation and not the value: a text has the right type for name and
  // is refused in the same way as for the three references.
  for (auto const& [id, n] : std::vector<std::pair<Zyn::AttributeId, char const*>>{
           {130, "name"}, {139, "blob"}, {140, "clock"}, {142, "request"}})
    expectRefused<Zyn::OpNotSupportedException>([&] { gw->attributeOp(id, G::write, nullptr, str("x")); }, n);
  // None of these is a collection, so a key on a read is an error and is not ignored, in contrast
  // to the functions.
  for (auto const& [id, n] : std::vector<std::pair<Zyn::AttributeId, char const*>>{
           {130, "name"}, {137, "reason"}, {139, "blob"}, {140, "clock"}, {142, "request"}, {144, "actualInternalState"},
           {146, "nextInternalState"}, {148, "singleStepping"}, {149, "currentBlobletIdx"}, {150, "blobletSettleTime"}})
    expectRefused<Zyn::BadIndexAttrException>([&] { gw->attributeOp(id, G::read, num(1)); }, n);
  // A write that carries no value is refused under the attribute's name.
  for (auto const& [id, n] : std::vector<std::pair<Zyn::AttributeId, char const*>>{
           {137, "reason"}, {146, "nextInternalState"}, {148, "singleStepping"}, {149, "currentBlobletIdx"}})
    expectRefused<Zyn::TypeException>([&] { gw->attributeOp(id, G::write); }, n);
  // An id outside the writer's goes to the framework's base.
  EXPECT_THROW(gw->attributeOp(154, G::read), Zyn::UnknownAttrException);
}

TEST_F(WriterGeneric, TheFunctionsAndTheirArgumentLists) {
  // Set up through the typed interface, since handleState judges the given old state together with
  // the state that is stored now.
  writer->stateIs(W::init);
  writer->currentBlobletIdxIs(4);
  // handleState runs with the given old state and stores nothing: init from
  // constructed runs doInit again.
  EXPECT_EQ(gw->attributeOp(132, G::read, nullptr, list({state(W::constructed)})), nullptr);
  // The index went from 4 back to 0, so the handler really ran, while the state remained init.
  EXPECT_EQ(writer->currentBlobletIdx(), 0u);
  EXPECT_EQ(writer->state(), W::init);
  EXPECT_EQ(blobTest::rangeText([&] { gw->attributeOp(132, G::read, nullptr, list({state(W::started)})); }),
            "Illegal Request state change: can only init a blob writer once");
  // The refused call left the stored state as it was.
  EXPECT_EQ(writer->state(), W::init);
  // An absent argument and a null one are treated alike: both refusals name the parameter.
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(132, G::read, nullptr, list({})); }, "oldState");
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(132, G::read, nullptr, list({nullptr})); }, "oldState");
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(132, G::read, nullptr, list({g(W::failed)})); }, "Status");
  // The surplus argument is reported under the function's name, as there is no parameter to name.
  expectRefused<Zyn::UnknownArgException>(
      [&] { gw->attributeOp(132, G::read, nullptr, list({state(W::init), state(W::init)})); }, "handleState");
  // A function's arguments must come in a list, even a single one; a bare value of the right type
  // is refused.
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(132, G::read, nullptr, state(W::init)); },
                                    "Zyn::GenericIf::List_");
  // A function without parameters still needs a list, an empty one. Passing nothing is a type
  // error.
  expectRefused<Zyn::TypeException>([&] { gw->attributeOp(133, G::read); }, "Zyn::GenericIf::List_");

  // The writer's functions without parameters, by id and by the name their refusals carry. Only
  // handleState takes an argument, so it is tested separately above.
  struct Fn {
    Zyn::AttributeId id;
    char const* name;
  };
  Fn const fns[] = {{133, "doInit"},
                    {134, "doStarted"},
                    {135, "doCancelled"},
                    {138, "handleStatus"},
                    {141, "handleTimeout"},
                    {143, "handleRequest"},
                    {145, "handleActualInternalState"},
                    {147, "handleNextInternalState"},
                    {151, "doWriteNextBloblet"},
                    {152, "doDone"},
                    {153, "doBlobWriteFailed"}};
  // A call is a read with an argument list. The write and the count get a valid empty list, so
  // their refusal can only be due to the operation.
  for (auto const& f : fns) {
    SCOPED_TRACE(f.name);
    expectRefused<Zyn::UnknownArgException>([&] { gw->attributeOp(f.id, G::read, nullptr, list({num(1)})); },
                                            f.name);
    expectRefused<Zyn::OpNotSupportedException>([&] { gw->attributeOp(f.id, G::write, nullptr, list({})); },
                                                f.name);
    expectRefused<Zyn::OpNotSupportedException>([&] { gw->attributeOp(f.id, G::count, nullptr, list({})); },
                                                f.name);
  }
  // A key with a function is ignored; a const wrapper may call.
  writer->currentBlobletIdxIs(4);
  // The call through the const wrapper changes the writer all the same: the index drops from 4 to
  // 0. The const flag holds back writes, as the next check shows, but not function calls.
  EXPECT_EQ(cw->attributeOp(133, G::read, num(9), list({})), nullptr);
  EXPECT_EQ(writer->currentBlobletIdx(), 0u);
  expectRefused<Zyn::ConstException>([&] { cw->attributeOp(131, G::write, nullptr, state(W::started)); }, "");
  // The write refused for constness did not reach the writer.
  EXPECT_EQ(writer->state(), W::init);
}

// Started generically, the writer hands bloblet 0 over; the request's answer
// and the settle time move it on as with the typed setters.
TEST_F(WriterGeneric, AWriteDrivenGenerically) {
  // The order is fixed by the writer's state machine: it has to be initialized before it can be
  // started.
  gw->attributeOp(131, G::write, nullptr, state(W::init));
  gw->attributeOp(131, G::write, nullptr, state(W::started));
  EXPECT_EQ(reqLog->handedOver(), 1u);
  answer(3);
  // The index is 1 as soon as the answer is in, before the time moves. The next hand-over is
  // checked after the settle time of 0.5 has passed.
  EXPECT_EQ(value<std::uint32_t>(gw->attributeOp(149, G::read)), 1u);
  time.advance(0.5);
  EXPECT_EQ(reqLog->handedOver(), 2u);
  answer(2);
  // A failed write still ends in state finished; whether it succeeded is told by status and
  // reason.
  EXPECT_EQ(value<W::Status>(gw->attributeOp(136, G::read)), W::failed);
  EXPECT_EQ(value<Zyn::String8>(gw->attributeOp(137, G::read)), "MDIO transaction failed");
  EXPECT_EQ(value<W::State>(gw->attributeOp(131, G::read)), W::finished);
}

// The model takes any text generically; the writer checks the path's texts
// when it writes.
TEST_F(WriterGeneric, APathTextMadeGenericallyIsCheckedWhenWritten) {
  // Id 259 is the directory's blobGroup. A write with an argument list makes the element and
  // answers its wrapper, which then serves to make the next level.
  G::Ptr dir = Zyn::genericIfOf(model.dir.ptr(), false);
  G::Ptr grp = dir->attributeOp(259, G::write, nullptr, list({str("grp:B"), str("fw.bin")}));
  G::Ptr blob = grp->attributeOp(260, G::write, nullptr, list({str("blobB"), str("v1")}));
  // Id 260 means blob on the group but bloblet on the blob: ids count per type.
  blob->attributeOp(260, G::write, nullptr, list({num(0)}));
  // The generic wrapper yields the framework's base pointer, so ptr_cast is needed to get the
  // typed blob for the factory.
  auto w = Mdio::blobWriterFactory("w", Zyn::ptr_cast<Mdio::Blob>(blob->cast(Mdio::Blob::_fwkType())), clock, req);
  G::Ptr gw2 = Zyn::genericIfOf(w.ptr(), false);
  gw2->attributeOp(131, G::write, nullptr, state(W::init));
  gw2->attributeOp(131, G::write, nullptr, state(W::started));
  // The bad text does not make the write of started throw; the writer reports it through status
  // and reason, as it does with a failed transaction.
  EXPECT_EQ(w->status(), W::failed);
  EXPECT_EQ(w->reason(), "invalid bloblet path");
  // The check comes before the first hand-over, so the request saw nothing of this blob.
  EXPECT_EQ(reqLog->handedOver(), 0u);
}

TEST_F(WriterGeneric, TheWriterTypesConstructor) {
  // Arguments are matched by position, in the order of writerArgs: name, blob, clock, request.
  G::Ptr made = construct("Mdio::BlobWriter", list({str("made"), blobArg(), clockArg(), requestArg()}));
  auto w = Zyn::ptr_cast<W>(made->cast(W::_fwkType()));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name(), "made");
  // The object got the very model, clock and request that were wrapped, not copies.
  EXPECT_EQ(w->blob(), model.blob);
  EXPECT_EQ(w->clock(), clock);
  EXPECT_EQ(w->request(), req);
  // A writer made by its type object already has notification switched on, so no extra call is
  // needed before use.
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_EQ(w->state(), W::constructed);
  // Null references are taken; a null name is not.
  G::Ptr bare = construct("Mdio::BlobWriter", list({str("bare"), nullptr, nullptr, nullptr}));
  auto b = Zyn::ptr_cast<W>(bare->cast(W::_fwkType()));
  ASSERT_TRUE(b);
  // The null references are kept as null and can be read back without an error.
  EXPECT_EQ(b->request(), nullptr);
  EXPECT_EQ(b->blob(), nullptr);

  // Arguments are checked from the front: a list that ends early is refused under the first
  // parameter it lacks, so {name, blob} reports "clock" and not "request".
  expectTypeRefusals({
      {"an empty list", list({}), "name"},
      {"only a name", list({str("w2")}), "blob"},
      {"no clock", list({str("w2"), blobArg()}), "clock"},
      {"no request", list({str("w2"), blobArg(), clockArg()}), "request"},
      {"a null name", list({nullptr, blobArg(), clockArg(), requestArg()}), "name"},
      {"a group for the blob", list({str("w2"), Zyn::genericIfOf(model.group.ptr(), false), clockArg(), requestArg()}),
       "BlobGroup"},
      {"a writer for the request", list({str("w2"), blobArg(), clockArg(), gw}), "BlobWriter"},
      {"no list", str("w2"), "Zyn::GenericIf::List_"},
  }, [](G::Ptr const& args) { construct("Mdio::BlobWriter", args); });
  // One argument too many is reported under the type's short name, since it belongs to no
  // parameter.
  expectRefused<Zyn::UnknownArgException>(
      [&] { construct("Mdio::BlobWriter", list({str("w2"), blobArg(), clockArg(), requestArg(), str("x")})); },
      "BlobWriter");
}

TEST_F(WriterGeneric, TheWrappersTypeCheck) {
  // A cast to the object's own type and to the general base yields the same object. The base is
  // accepted although the writer is registered without one.
  EXPECT_EQ(gw->cast(W::_fwkType()).ptr(), writer.ptr());
  EXPECT_EQ(gw->cast(typeNamed("Zyn::PtrInterface")).ptr(), writer.ptr());
  // The writer is not an entity, so this cast is refused; a creator's wrapper accepts the same
  // one.
  expectRefused<Zyn::TypeException>([&] { gw->cast(Zyn::Entity::_fwkType()); }, "BlobWriter");
  expectRefused<Zyn::TypeException>([&] { gw->cast(Mdio::Blob::_fwkType()); }, "BlobWriter");
  // A writer's wrapper has no adapter: an observer hears nothing.
  Heard heard;
  // The key type chosen here has no effect, as no event arrives. The two changes below go through
  // the typed setters.
  heard.listen<std::uint32_t>(gw);
  writer->currentBlobletIdxIs(2);
  writer->stateIs(W::init);
  EXPECT_TRUE(heard.events.empty());
}

TEST(EnumerationGeneric, AnyOperationOnValueAnswersANewValue) {
  // No const check either: a const wrapper answers a change the same way.
  for (G::Ptr const& v : {g(W::finished), Zyn::toGeneric(W::finished, true)}) {
    SCOPED_TRACE(v->isConst());
    // The codes stand for reads, writes and others; the key and the value passed along are ignored
    // as well, so nothing is refused.
    for (int code : {0, 1, 3, 128, 129, 255}) {
      G::Ptr got = v->attributeOp(1, code, num(1), g(W::init));
      ASSERT_TRUE(got);
      // The answer is a fresh, non-const wrapper even if the original is const.
      EXPECT_NE(got, v);
      EXPECT_FALSE(got->isConst());
      EXPECT_EQ(value<W::State>(got), W::finished);
      // The value passed, init, was not stored: the wrapper asked still holds finished.
      EXPECT_EQ(value<W::State>(v), W::finished);
    }
    // State has enumerators with the values 2 and 0, but their ids are not attributes of a wrapped
    // value.
    expectRefused<Zyn::UnknownAttrException>([&] { v->attributeOp(2, G::read); }, "State");
    expectRefused<Zyn::UnknownAttrException>([&] { v->attributeOp(0, G::read); }, "State");
  }
  for (G::Ptr const& v : {Zyn::toGeneric(W::idle, true), Zyn::toGeneric(W::blobDone, true)})
    EXPECT_FALSE(v->attributeOp(1, G::write, nullptr, g(W::init))->isConst());
  // The request unit's enumerations keep theirs.
  expectRefused<Zyn::ConstException>([&] { Zyn::toGeneric(Pellix::clause22, true)->attributeOp(1, G::write); }, "");
  // The same holds for the other two enumerations: aborted is 4 and blobletInFlight is 2, and
  // neither id can be read from a value.
  expectRefused<Zyn::UnknownAttrException>([&] { g(W::idle)->attributeOp(4, G::read); }, "Status");
  expectRefused<Zyn::UnknownAttrException>([&] { g(W::blobDone)->attributeOp(2, G::read); }, "InternalState");
}

// A wrapper is made straight from the address of a 32-bit number. A number that no enumerator has,
// like 9, is accepted, in contrast to the parse from a text.
TEST(EnumerationGeneric, TheRawWrapChecksNothing) {
  struct Case {
    char const* type;
    std::uint32_t raw;
    char const* text;
  };
  for (Case const& c : {Case{"Mdio::BlobWriter::State", 2, "started"}, Case{"Mdio::BlobWriter::State", 9, "BlobWriter::State(9)"},
                        Case{"Mdio::BlobWriter::Status", 4, "aborted"},
                        Case{"Mdio::BlobWriter::InternalState", 5, "blobWriteFailed"}}) {
    SCOPED_TRACE(c.text);
    // The third parameter sets the const flag of the wrapper.
    G::Ptr v = Zyn::genericIf(typeNamed(c.type), &c.raw, true);
    EXPECT_TRUE(v->isConst());
    EXPECT_EQ(v->type(), typeNamed(c.type));
    EXPECT_EQ(v->typeShortName(), Zyn::shortNameOf(c.type));
  }
  // Without an address the value is 0, which is constructed for a State.
  G::Ptr nine = Zyn::genericIf(typeNamed("Mdio::BlobWriter::State"), static_cast<void const*>(nullptr), false);
  EXPECT_EQ(value<W::State>(nine), W::constructed);
  std::uint32_t const raw = 9;
  // A value without an enumerator is shown by the type's name with the number in parentheses.
  EXPECT_EQ(Mdio::stringValue(value<W::State>(Zyn::genericIf(typeNamed("Mdio::BlobWriter::State"), &raw, false))),
            "BlobWriter::State(9)");
}

// A state from a text through the type object: an enumerator's name, not a
// number, and nothing after it.
TEST_F(WriterGeneric, AStateFromItsTypeObjectsTextParse) {
  Zyn::ZynType* const stateType = typeNamed("Mdio::BlobWriter::State");
  // The parsed value has the type that the state attribute demands, so it can be passed on to a
  // write directly.
  gw->attributeOp(131, G::write, nullptr, Zyn::genericIfFromText(stateType, "init"));
  EXPECT_EQ(writer->state(), W::init);
  // Single quotes around the name are accepted and are not part of it.
  EXPECT_EQ(value<W::State>(Zyn::genericIfFromText(stateType, "'started'")), W::started);
  // The whole word has to match: "starting" shares its beginning with started and is still
  // refused. The message is the name of the enumeration.
  EXPECT_EQ(blobTest::rangeText([&] { Zyn::genericIfFromText(stateType, "starting"); }), "State");
  // The number is refused although 2 is the value of started.
  EXPECT_EQ(blobTest::rangeText([&] { Zyn::genericIfFromText(stateType, "2"); }), "State");
  EXPECT_NE(blobTest::rangeText([&] { Zyn::genericIfFromText(stateType, "init x"); }).find("junk at column 5"),
            std::string::npos);
  // Names are looked up within the given type: init is a State and no Status.
  EXPECT_EQ(blobTest::rangeText([&] { Zyn::genericIfFromText(typeNamed("Mdio::BlobWriter::Status"), "init"); }),
            "Status");
  EXPECT_EQ(value<W::InternalState>(Zyn::genericIfFromText(typeNamed("Mdio::BlobWriter::InternalState"), "blobDone")),
            W::blobDone);
  // Parsing makes a value and touches no writer: the state is still init from the write above,
  // after the successful parse of started too.
  EXPECT_EQ(writer->state(), W::init);
}

// ---- creator and root --------------------------------------------------------------------

class CreatorGeneric : public WriterGeneric {
protected:
  // Creators are made through a root, so these tests need one next to the writer of the base
  // fixture.
  Mdio::BlobWriterRoot::Ptr root = Mdio::blobWriterRootFactory("root");
  G::Ptr groot = Zyn::genericIfOf(root.ptr(), false);

  // Id 258 of the root is writerCreator. The write makes the creator and answers its wrapper.
  G::Ptr creatorOf(char const* n) {
    return groot->attributeOp(258, G::write, nullptr, list({name(n), blobArg(), requestArg()}));
  }
};

TEST_F(CreatorGeneric, TheRootMakesCreatorsFromItsArgumentList) {
  EXPECT_EQ(groot->attributeId("writerCreator"), 258);
  G::Ptr c = creatorOf("cr");
  ASSERT_TRUE(c);
  ASSERT_TRUE(root->writerCreator());
  // The wrapper refers to the object that the root keeps, not to a copy.
  EXPECT_EQ(c->object(), root->writerCreator().ptr());
  EXPECT_EQ(root->writerCreator()->name(), "cr");
  EXPECT_EQ(root->writerCreator()->blob(), model.blob);
  // Asking again with the same arguments answers the existing creator and does not replace it.
  EXPECT_EQ(creatorOf("cr")->object(), c->object());
  EXPECT_EQ(groot->attributeOp(258, G::read)->object(), c->object());
  // This reference keeps the creator alive after its removal, so that the pointer comparison below
  // is made with a live object.
  Zyn::Ptr<Zyn::PtrInterface> const held(c->object());
  EXPECT_EQ(groot->attributeOp(258, G::remove)->object(), held.ptr());
  EXPECT_EQ(root->writerCreator(), nullptr);
  // Removing when there is nothing to remove is no error; the answer is null.
  EXPECT_EQ(groot->attributeOp(258, G::remove), nullptr);

  // The root has no creator at this point, so the check after the table can show that a refused
  // list made none.
  expectTypeRefusals({
      {"an empty list", list({}), "name"},
      {"only a name", list({name("c2")}), "blob"},
      {"no request", list({name("c2"), blobArg()}), "request"},
      {"a null name", list({nullptr, blobArg(), requestArg()}), "name"},
      {"a blob for the request", list({name("c2"), blobArg(), blobArg()}), "Blob"},
      {"no list", name("c2"), "Zyn::GenericIf::List_"},
  }, [&](G::Ptr const& args) { groot->attributeOp(258, G::write, nullptr, args); });
  EXPECT_EQ(root->writerCreator(), nullptr);
  expectRefused<Zyn::UnknownArgException>(
      [&] { groot->attributeOp(258, G::write, nullptr, list({name("c2"), blobArg(), requestArg(), str("x")})); },
      "writerCreator");
  // The root holds a single creator and not a collection, which is why both a key and a membership
  // test are refused.
  expectRefused<Zyn::BadIndexAttrException>([&] { groot->attributeOp(258, G::read, str("k")); }, "writerCreator");
  expectRefused<Zyn::OpNotSupportedException>([&] { groot->attributeOp(258, G::member); }, "writerCreator");
  // The root has no adapter.
  Heard heard;
  heard.listen<std::uint32_t>(groot);
  // Both of the root's own attributes are changed, the second one twice, and the observer hears
  // none of it.
  creatorOf("c3");
  root->isNondestructingIs(true);
  root->isNondestructingIs(false);
  EXPECT_TRUE(heard.events.empty());
}

TEST_F(CreatorGeneric, TheRootsTypeObject) {
  G::Ptr made = construct("Mdio::BlobWriterRoot", list({name("r2")}));
  auto r = Zyn::ptr_cast<Mdio::BlobWriterRoot>(made->cast(Mdio::BlobWriterRoot::_fwkType()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name(), "r2");
  // A new root is empty; creators come from later writes.
  EXPECT_EQ(r->writerCreator(), nullptr);
  // The type object offers a second way that needs just the name as plain text and answers an
  // entity instead of a wrapper.
  auto byName = typeNamed("Mdio::BlobWriterRoot")->newEntity("r3");
  ASSERT_TRUE(Zyn::ptr_cast<Mdio::BlobWriterRoot>(byName));
  // The usual rule for lists applies: a missing argument is named by its parameter, a surplus one
  // by the type.
  expectRefused<Zyn::TypeException>([] { construct("Mdio::BlobWriterRoot", list({})); }, "name");
  expectRefused<Zyn::UnknownArgException>([] { construct("Mdio::BlobWriterRoot", list({name("a"), name("b")})); },
                                          "BlobWriterRoot");
  // A creator is made only through its root.
  EXPECT_THROW(construct("Mdio::BlobWriterCreator", list({name("c"), nullptr, nullptr})), Zyn::Exception);
}

TEST_F(CreatorGeneric, TheCreatorsAttributes) {
  G::Ptr c = creatorOf("cr");
  auto creator = root->writerCreator();
  Heard heard;
  // The observer is set after the creator was made, so it hears changes from here on. The expected
  // events below depend on the exact order of the writes that follow.
  heard.listen<std::uint32_t>(c);
  EXPECT_EQ(c->attributeId("blobWriter"), 260);
  // A creator starts without a writer; reading the attribute then answers null and is not refused.
  EXPECT_EQ(c->attributeOp(260, G::read), nullptr);
  // Setting initialized runs the creator's handler, which makes the writer and gives it the
  // creator's own name.
  EXPECT_EQ(c->attributeOp(262, G::write, nullptr, g(true)), nullptr);
  ASSERT_TRUE(creator->blobWriter());
  EXPECT_EQ(creator->blobWriter()->name(), "cr");
  EXPECT_TRUE(value<bool>(c->attributeOp(262, G::read)));
  G::Ptr made = c->attributeOp(260, G::read);
  EXPECT_EQ(made->object(), creator->blobWriter().ptr());
  EXPECT_EQ(made->typeShortName(), "BlobWriter");
  // handleInitialized through its function attribute: the same writer kept.
  EXPECT_EQ(c->attributeOp(261, G::read, nullptr, list({})), nullptr);
  EXPECT_EQ(c->attributeOp(260, G::read)->object(), made->object());

  G::Ptr blob = c->attributeOp(258, G::read);
  EXPECT_EQ(blob->object(), model.blob.ptr());
  // The blob is read-only although the creator's wrapper is not const; the request below follows
  // the wrapper's flag.
  EXPECT_TRUE(blob->isConst());
  EXPECT_EQ(c->attributeOp(259, G::read)->object(), req.ptr());
  EXPECT_FALSE(c->attributeOp(259, G::read)->isConst());

  // Instantiating the writer with its four arguments; deleting it.
  G::Ptr other = c->attributeOp(260, G::write, nullptr, list({str("other"), blobArg(), clockArg(), requestArg()}));
  ASSERT_TRUE(other);
  // The new writer took the place of the one made by the handler, as the creator holds one writer
  // at a time.
  EXPECT_EQ(other->object(), creator->blobWriter().ptr());
  EXPECT_EQ(creator->blobWriter()->name(), "other");
  // Keeps the writer alive through its removal, so that the answer of the remove can be compared
  // with it.
  Zyn::Ptr<Zyn::PtrInterface> const kept(other->object());
  G::Ptr removed = c->attributeOp(260, G::remove);
  EXPECT_EQ(removed->object(), kept.ptr());
  EXPECT_EQ(creator->blobWriter(), nullptr);

  using E = std::vector<std::pair<Zyn::AttributeId, std::string>>;
  // Writing initialized gives two events, the writer (260) before the flag (262), because the
  // writer is made while the flag's change is handled. The instantiation and the removal add one
  // 260 each. The second run of handleInitialized kept its writer and adds none, nor do the reads.
  // No event has a key, hence "-".
  EXPECT_EQ(heard.events, (E{{260, "-"}, {262, "-"}, {260, "-"}, {260, "-"}}));

  expectTypeRefusals({
      {"only a name", list({str("w")}), "blob"},
      {"an empty list", list({}), "name"},
      {"no request", list({str("w"), blobArg(), clockArg()}), "request"},
      {"no list", str("w"), "Zyn::GenericIf::List_"},
  }, [&](G::Ptr const& args) { c->attributeOp(260, G::write, nullptr, args); });
  expectRefused<Zyn::UnknownArgException>(
      [&] { c->attributeOp(260, G::write, nullptr, list({str("w"), blobArg(), clockArg(), requestArg(), str("x")})); },
      "blobWriter");
  // The creator has one writer without a key, so a keyed read is refused.
  expectRefused<Zyn::BadIndexAttrException>([&] { c->attributeOp(260, G::read, num(0)); }, "blobWriter");
  expectRefused<Zyn::OpNotSupportedException>([&] { c->attributeOp(260, G::changes); }, "blobWriter");
  // Both references are fixed when the creator is made and have no setter. For blob the value even
  // has the right type, so the refusal is due to the write itself.
  for (auto const& [id, n] : std::vector<std::pair<Zyn::AttributeId, char const*>>{{258, "blob"}, {259, "request"}}) {
    expectRefused<Zyn::OpNotSupportedException>([&] { c->attributeOp(id, G::write, nullptr, blobArg()); }, n);
    expectRefused<Zyn::BadIndexAttrException>([&] { c->attributeOp(id, G::read, num(0)); }, n);
  }
  expectRefused<Zyn::BadIndexAttrException>([&] { c->attributeOp(262, G::write, num(0), g(true)); }, "initialized");
  expectRefused<Zyn::TypeException>([&] { c->attributeOp(262, G::write); }, "initialized");
  expectRefused<Zyn::UnknownArgException>([&] { c->attributeOp(261, G::read, nullptr, list({g(true)})); },
                                          "handleInitialized");
  // None of the refused calls left a writer behind, and the next check shows that they caused no
  // event either: the count is still the four from above.
  EXPECT_EQ(creator->blobWriter(), nullptr);
  EXPECT_EQ(heard.events.size(), 4u);

  // The creator's wrapper through a const one: reads, calls, no changes.
  G::Ptr cc = Zyn::genericIfOf(creator.ptr(), true);
  // The value is valid and the attribute writable, so the refusal can only come from the const
  // flag.
  expectRefused<Zyn::ConstException>([&] { cc->attributeOp(262, G::write, nullptr, g(false)); }, "");
  expectRefused<Zyn::ConstException>([&] { cc->attributeOp(260, G::remove); }, "");
  // The flag is still true, so the refused write did not get through.
  EXPECT_TRUE(value<bool>(cc->attributeOp(262, G::read)));
  // The creator is registered with Zyn::Entity as its base, so this cast works here but not for a
  // writer.
  EXPECT_EQ(cc->cast(Zyn::Entity::_fwkType()).ptr(), creator.ptr());
  // The refusal names the type of the wrapped object, not the type that was asked for.
  expectRefused<Zyn::TypeException>([&] { cc->cast(W::_fwkType()); }, "BlobWriterCreator");
}

}  // namespace
