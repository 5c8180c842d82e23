// The flush coalescer: FdbFlushCodef watches the tree's FdbFlushInCollection and owns one
// FdbFlushEntrySm per counter in it; each machine watches its counter and reports to the
// coalescer, which keeps the pending ports in its backlog, sets the base's clock when
// the backlog stops being empty and, when the base runs it, writes fdbFlush of each
// pending port's MstiPortStatus.
#include "flush/FdbFlushCodef.h"

#include <vector>

#include "engine/Reactor.h"
#include "kiv/Trace.h"
#include "model/FdbFlush.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

Kiv::TraceHandle& fdbFlushCodefTraceHandle() {
   static Kiv::TraceHandle handle("FdbFlushCodef", false);
   return handle;
}

} // namespace

// ---- FdbFlushEntrySm ----

FdbFlushEntrySm::FdbFlushEntrySm(const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut,
                                 FdbFlushCodef* parent)
    : EngineMachine(nullptr), mstiPortStatusOut_(mstiPortStatusOut), parent_(parent) {}

Kiv::Ptr<FdbFlushEntrySm> FdbFlushEntrySm::FdbFlushEntrySmIs(
    Kiv::Name name, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
    const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut, FdbFlushCodef* parent) {
   KIV_ASSERT(fdbFlushIn && fdbFlushIn->name() == name);
   Kiv::Ptr<FdbFlushEntrySm> sm = Kiv::adopt(new FdbFlushEntrySm(mstiPortStatusOut, parent));
   reactorAttach(sm->kivFdbFlushIn_, fdbFlushIn);
   sm->initialized_ = false;
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return sm;
}

// Writes nothing on the way out.
FdbFlushEntrySm::~FdbFlushEntrySm() { kivReactorsDetach(); }

template <class F> void FdbFlushEntrySm::forEachReactor(F&& f) { f(kivFdbFlushIn_); }


// The counter starts from the published value: requests counted before this machine
// existed, and everything an earlier run published, are not published again.
void FdbFlushEntrySm::handleInitialized() {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   initialized_ = true;
   Kiv::Ptr<FdbFlushIn> counter = fdbFlushIn();
   if (counter && mstiPortStatusOut_) counter->fdbFlushIs(mstiPortStatusOut_->fdbFlush());
}

void FdbFlushEntrySm::handleFdbFlush() {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   Kiv::Ptr<FdbFlushIn> counter = fdbFlushIn();
   // Without a counter or a status entry there is nothing to publish.
   bool equal =
       !counter || !mstiPortStatusOut_ || counter->fdbFlush() == mstiPortStatusOut_->fdbFlush();
   if (parent_) parent_->updateBacklog(name(), equal);
}

bool FdbFlushEntrySm::performPendingOperations() {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "backlog processing ", name(), " Operation fdbFlush");
   Kiv::Ptr<FdbFlushIn> counter = fdbFlushIn();
   if (!counter || !mstiPortStatusOut_) return false;
   mstiPortStatusOut_->fdbFlushIs(counter->fdbFlush());
   return true;
}

// ---- FdbFlushCodef ----

class FdbFlushCodef::KivFdbFlushInCollection
    : public KeyedReactor<FdbFlushCodef::KivFdbFlushInCollection, FdbFlushCodef,
                          FdbFlushInCollection, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = FdbFlushInCollection::fdbFlushInAttrId;
   static constexpr KeyedHandler keyedHandler = &FdbFlushCodef::handleFdbFlushIn;
   static constexpr Handler wholeHandler = &FdbFlushCodef::handleFdbFlushIn;
   static constexpr Entry entries[] = {{FdbFlushInCollection::fdbFlushInAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {wholeHandler};
   void onFdbFlushIn(Kiv::Name name) override { enterKeyed(name); }
   // Several names at once (a coalesced delivery, or every counter removed together).
   void onFdbFlushIn() override { enterWhole(); }
};

FdbFlushCodef::FdbFlushCodef(const Kiv::Ptr<const Kiv::Clock>& clock,
                             const Kiv::Ptr<FdbFlushInCollection>& fdbFlushInCollection,
                             const Kiv::Ptr<MstiStatus>& mstiStatus)
    : CodefBase(clock) {
   if (fdbFlushInCollection) {
      kivFdbFlushInCollection_ = newFdbFlushInCollection(fdbFlushInCollection);
   }
   mstiStatus_ = mstiStatus;
   initialized_ = false;
   handleInitialized();
   hasNotificationActiveIs(true);
}

// Ports still pending are dropped, not published.
FdbFlushCodef::~FdbFlushCodef() {
   kivDoZombieReactors(true);
   if (kivFdbFlushInCollection_) kivFdbFlushInCollection_->ownerIs(nullptr);
   for (auto it = fdbFlushEntrySm_.iterator(); it; ++it) it.value()->parent_ = nullptr;
   fdbFlushEntrySmDelAll();
   bookmark_ = Kiv::Name();
   backlog_.clear();
}

STP_REACTOR_INPUT(FdbFlushCodef, FdbFlushInCollection, fdbFlushInCollection)

void FdbFlushCodef::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   CodefBase::hasNotificationActiveIs(active);
   if (kivFdbFlushInCollection_) kivFdbFlushInCollection_->hasNotificationActiveIs(active);
   for (auto it = fdbFlushEntrySm_.iterator(); it; ++it) {
      it.value()->hasNotificationActiveIs(active);
   }
}

void FdbFlushCodef::kivDoZombieReactors(bool marked) {
   if (marked == kivMarkedForDeletion()) return;
   if (kivFdbFlushInCollection_) kivFdbFlushInCollection_->kivDoZombieReactors(marked);
   CodefBase::kivDoZombieReactors(marked);
}

void FdbFlushCodef::newFdbFlushEntrySm(const Kiv::Name& name, const Kiv::Ptr<FdbFlushEntrySm>& sm) {
   fdbFlushEntrySm_.insert(name, sm);
}

Kiv::Ptr<FdbFlushEntrySm> FdbFlushCodef::fdbFlushEntrySmIs(
    Kiv::Name name, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
    const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut) {
   if (Kiv::Ptr<FdbFlushEntrySm> sm = fdbFlushEntrySm_.find(name)) {
      Kiv::constructorArgumentCheck("fdbFlushIn", sm->fdbFlushIn(), fdbFlushIn);
      Kiv::constructorArgumentCheck("mstiPortStatusOut", sm->mstiPortStatusOut(),
                                    mstiPortStatusOut);
      return sm;
   }
   // Entered once built: its first comparison has already reached the backlog.
   Kiv::Ptr<FdbFlushEntrySm> sm =
       FdbFlushEntrySm::FdbFlushEntrySmIs(name, fdbFlushIn, mstiPortStatusOut, this);
   newFdbFlushEntrySm(name, sm);
   sm->hasNotificationActiveIs(true);
   return sm;
}

bool FdbFlushCodef::backlog(const Kiv::Name& name) const {
   const bool* value = backlog_.findPtr(name);
   return value && *value;
}

void FdbFlushCodef::backlogIs(const Kiv::Name& name, bool value) { backlog_.assign(name, value); }

bool FdbFlushCodef::backlogDel(const Kiv::Name& name) { return backlog_.remove(name); }

bool FdbFlushCodef::backlogDel(BacklogIterator& it) { return backlog_.remove(it.key()); }

void FdbFlushCodef::backlogDelAll() { backlog_.clear(); }

const Kiv::Name& FdbFlushCodef::treeName() const {
   static const Kiv::Name none;
   return kivFdbFlushInCollection_ ? kivFdbFlushInCollection_->watched()->name() : none;
}

Kiv::Ptr<MstiPortStatus> FdbFlushCodef::portStatus(const Kiv::Name& name) const {
   return mstiStatus_ ? mstiStatus_->mstiPortStatus(name) : nullptr;
}

void FdbFlushCodef::doCreateFdbFlushEntrySm(const Kiv::Name& name,
                                            const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
                                            bool wholePass) {
   Kiv::Ptr<MstiPortStatus> status = portStatus(name);
   // The supervisor creates the port's status before its counter; without it the port
   // has nowhere to publish, and the machine is built once a later pass finds both.
   if (!status) {
      KIV_TRACE(fdbFlushCodefTraceHandle(), 3, "No MstiPortStatus found for ", treeName(), " ",
                name);
      return;
   }
   if (wholePass) {
      KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "Creating new FdbFlushEntrySm ", treeName(), " ",
                name);
   } else {
      KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "Creating FdbFlushEntrySm ", treeName(), " ", name);
   }
   fdbFlushEntrySmIs(name, fdbFlushIn, status);
}

void FdbFlushCodef::doDeleteFdbFlushEntrySm(const Kiv::Name& name) {
   if (backlog(name)) backlogDel(name);
   KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "Deleting FdbFlushEntrySm ", treeName(), " ", name);
   fdbFlushEntrySmDel(name);
}

void FdbFlushCodef::handleInitialized() {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   KIV_ASSERT(!initialized());
   backlogQuantumIs(backlogQuantumDefault);
   initialized_ = true;
   handleFdbFlushIn();
}

// At start, and whenever several names arrive at once: the machines come to be exactly
// one per counter, each on the counter and status entry now under its name.
void FdbFlushCodef::handleFdbFlushIn() {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   Kiv::Ptr<FdbFlushInCollection> collection = fdbFlushInCollection();
   std::vector<Kiv::Name> stale;
   for (auto it = fdbFlushEntrySm_.iterator(); it; ++it) {
      Kiv::Ptr<FdbFlushIn> counter = collection ? collection->fdbFlushIn(it.key()) : nullptr;
      if (counter != it.value()->fdbFlushIn() ||
          portStatus(it.key()) != it.value()->mstiPortStatusOut()) {
         stale.push_back(it.key());
      }
   }
   for (const Kiv::Name& name : stale) doDeleteFdbFlushEntrySm(name);
   if (!collection) return;
   for (auto it = collection->fdbFlushInIter(); it; ++it) {
      if (fdbFlushEntrySm_.contains(it.key())) continue;
      doCreateFdbFlushEntrySm(it.key(), it.value(), true);
   }
}

void FdbFlushCodef::handleFdbFlushIn(Kiv::Name name) {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   Kiv::Ptr<FdbFlushInCollection> collection = fdbFlushInCollection();
   Kiv::Ptr<FdbFlushIn> counter = collection ? collection->fdbFlushIn(name) : nullptr;
   if (!counter) {
      // Nothing is published for a port whose counter went.
      doDeleteFdbFlushEntrySm(name);
      return;
   }
   Kiv::Ptr<FdbFlushEntrySm> sm = fdbFlushEntrySm(name);
   // A machine already on this very counter is in step with it: rebuilding it would
   // overwrite the requests it has not published yet.
   if (sm && sm->fdbFlushIn() == counter && sm->mstiPortStatusOut() == portStatus(name)) return;
   // A new counter: a machine built afresh, whose first comparison settles a backlog
   // entry left under the name.
   fdbFlushEntrySmDel(name);
   doCreateFdbFlushEntrySm(name, counter, false);
}

void FdbFlushCodef::updateBacklog(Kiv::Name name, bool mstiPortStatusesEqual) {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   updatesSeenInc(1);
   if (mstiPortStatusesEqual) {
      if (backlog(name)) {
         KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "Deleting ", name,
                   "from backlog because configs are equal");
         backlogDel(name);
      }
      return;
   }
   // The first pending port opens the window; later ones join it.
   if (backlogSize() == 0 && clockNotifiee()) {
      clockNotifiee()->timeMinIs(Kiv::now() + lazyCodefDelay());
   }
   KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "Adding ", name, " to backlog");
   backlogIs(name, true);
}

U64 FdbFlushCodef::backlogSize() const {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   return backlog_.size();
}

// From the bookmark to the end of the backlog, then round from its start, until the
// backlog is empty or the slice is used up; a call that reaches its first entry in time
// handles at least that one.
U64 FdbFlushCodef::processBacklog(const Kiv::Seconds& startTime) {
   KIV_TRACE_ENTRY(fdbFlushCodefTraceHandle());
   const Kiv::Seconds deadline = startTime + backlogQuantum();
   U64 handled = 0;
   BacklogIterator it = backlog_.iteratorAt(bookmark_);
   while (!backlog_.empty()) {
      if (!it) {
         it = backlog_.iterator();
         continue;
      }
      const Kiv::Name name = it.key();
      const Kiv::Seconds now = Kiv::now();
      if (handled > 0 && now >= deadline) {
         KIV_TRACE(fdbFlushCodefTraceHandle(), 7, "Pausing backlog processing at ", name);
         bookmark_ = name;
         return handled;
      }
      if (handled == 0 && now > deadline) {
         KIV_TRACE(fdbFlushCodefTraceHandle(), 7, "Pausing backlog processing at ", name,
                   " - attr log full");
         bookmark_ = name;
         return 0;
      }
      KIV_TRACE(fdbFlushCodefTraceHandle(), 8, "backlog processing ", name);
      // Off the backlog before it is published: a request that the publication itself
      // causes is pending again, not lost.
      backlogDel(name);
      if (Kiv::Ptr<FdbFlushEntrySm> sm = fdbFlushEntrySm(name)) {
         sm->performPendingOperations();
      } else {
         KIV_TRACE(fdbFlushCodefTraceHandle(), 7, "No FdbFlushEntrySm found for ", name);
      }
      ++it;
      ++handled;
   }
   return handled;
}

template class EngineMachine<FdbFlushEntrySm>;

} // namespace Stp
