// The flush coalescer of one tree. The topology-change machine counts each flush it
// requests (802.1Q-2005 13.36, fdbFlush) in the port's FdbFlushIn; the coalescer copies
// each counter into fdbFlush of the port's MstiPortStatus, which the forwarding database
// takes as the request, but only once per window: the first port whose counter differs
// from its published value opens a window of lazyCodefDelay, and when it closes every
// port still pending is published with its counter's value then, in time slices that
// resume at a bookmark. A burst of requests on a port becomes one published change.
#pragma once
#include "brel/CodefBase.h"
#include "engine/EngineMachine.h"
#include "engine/Reactor.h"
#include "kiv/Clock.h"
#include "kiv/Collections.h"
#include "kiv/Ptr.h"
#include "kiv/String.h"
#include "model/FdbFlush.h"

namespace Stp {

class FdbFlushCodef;
class MstiPortStatus;
class MstiStatus;

// One port: follows its counter and tells the coalescer whether it differs from the
// published value.
class FdbFlushEntrySm : public EngineMachine<FdbFlushEntrySm> {
public:
   typedef Kiv::Ptr<FdbFlushEntrySm> Ptr;

   // Builds and initialises a machine on the counter of that name: the counter holds the
   // published value when this returns, so nothing published before (by an earlier run)
   // is published again.
   static Kiv::Ptr<FdbFlushEntrySm> FdbFlushEntrySmIs(
       Kiv::Name name, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
       const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut, FdbFlushCodef* parent);
   ~FdbFlushEntrySm() override;

   // The port's name, as its counter has it.
   const Kiv::Name& name() const { return kivFdbFlushIn_.watched()->name(); }
   // Its place in a name map, as the counter's (Kiv::NameMap).
   U16 kivNameOrderPrefix() const { return kivFdbFlushIn_.watched()->kivNameOrderPrefix(); }
   // The counter the machine was built on, for its lifetime.
   Kiv::Ptr<FdbFlushIn> fdbFlushIn() const { return reactorNotifier(kivFdbFlushIn_); }
   const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut() const { return mstiPortStatusOut_; }
   FdbFlushCodef* parent() const { return parent_; }

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }

   void handleInitialized();
   void handleFdbFlush();
   // Publishes the counter's present value; false when there is nothing to publish to.
   bool performPendingOperations();

private:
   friend class EngineMachine<FdbFlushEntrySm>;
   friend class FdbFlushCodef;
   FdbFlushEntrySm(const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut, FdbFlushCodef* parent);
   template <class F> void forEachReactor(F&& f);

   Kiv::Ptr<MstiPortStatus> mstiPortStatusOut_;
   FdbFlushCodef* parent_;
   bool initialized_ = false;
   // Held in the machine: one of these per tree port.
   class KivFdbFlushIn : public Reactor<KivFdbFlushIn, FdbFlushEntrySm, FdbFlushIn> {
   public:
      using Reactor::Reactor;
      static constexpr Entry entries[] = {
          {FdbFlushIn::fdbFlushAttrId, &FdbFlushEntrySm::handleFdbFlush},
      };
      static constexpr Handler repointOrder[] = {&FdbFlushEntrySm::handleFdbFlush};
      // Never deferred: the backlog is up to date within the epoch that raised the counter.
      void onFdbFlush() override { call(&FdbFlushEntrySm::handleFdbFlush); }
   };
   Embedded<KivFdbFlushIn> kivFdbFlushIn_{this};
};

class FdbFlushCodef : public Brel::CodefBase {
public:
   class KivFdbFlushInCollection;
   typedef Kiv::Ptr<FdbFlushCodef> Ptr;

   // Builds the coalescer over the tree's counters and status and initialises it: every
   // counter already there has its machine when this returns.
   FdbFlushCodef(const Kiv::Ptr<const Kiv::Clock>& clock,
                 const Kiv::Ptr<FdbFlushInCollection>& fdbFlushInCollection,
                 const Kiv::Ptr<MstiStatus>& mstiStatus);
   ~FdbFlushCodef() override;

   // The coalescing window.
   static constexpr Kiv::Seconds lazyCodefDelay() { return 0.25; }
   // The time slice of one publishing call.
   static constexpr Kiv::Seconds backlogQuantumDefault = 0.001;

   Kiv::Ptr<FdbFlushInCollection> fdbFlushInCollection() const;
   Kiv::Ptr<KivFdbFlushInCollection> newFdbFlushInCollection(
       const Kiv::Ptr<FdbFlushInCollection>& v);
   void fdbFlushInCollectionIs(const Kiv::Ptr<FdbFlushInCollection>& v);
   Kiv::Ptr<FdbFlushInCollection> fdbFlushInCollectionDel();
   const Kiv::Ptr<MstiStatus>& mstiStatus() const { return mstiStatus_; }

   // A machine removed is torn down at once: a walk of its counter still under way reaches
   // nothing of it.
   STP_OWNED_MACHINES(FdbFlushEntrySm, fdbFlushEntrySm, Kiv::NameMap, Kiv::Name, FdbFlushEntrySm)
   // The machine of that port: the existing one when it was built on this counter and
   // status entry; one built on others is refused with the name-in-use exception.
   Kiv::Ptr<FdbFlushEntrySm> fdbFlushEntrySmIs(Kiv::Name name,
                                               const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
                                               const Kiv::Ptr<MstiPortStatus>& mstiPortStatusOut);

   // The pending ports: an entry for each port whose counter differs from its published
   // value and which has not been published since.
   typedef Kiv::HashMap<Kiv::Name, bool> BacklogMap;
   typedef BacklogMap::Iterator BacklogIterator;
   typedef BacklogMap::Iterator BacklogIteratorConst;
   // False when the port is not pending.
   bool backlog(const Kiv::Name& name) const;
   void backlogIs(const Kiv::Name& name, bool value);
   bool backlogDel(const Kiv::Name& name);
   bool backlogDel(BacklogIterator& it);
   void backlogDelAll();
   BacklogIterator backlogIterator() const { return backlog_.iterator(); }
   void backlogNotify(const Kiv::Name&) {}

   const Kiv::Name& bookmark() const { return bookmark_; }
   void bookmarkIs(const Kiv::Name& name) { bookmark_ = name; }

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }

   void handleInitialized();
   // Every counter of the collection gets its machine; a machine whose counter went, or
   // was replaced, goes.
   void handleFdbFlushIn();
   // One counter came or went.
   void handleFdbFlushIn(Kiv::Name name);
   // A port's machine reports whether its counter equals the published value.
   void updateBacklog(Kiv::Name name, bool mstiPortStatusesEqual);

   U64 backlogSize() const override;
   U64 processBacklog(const Kiv::Seconds& startTime) override;

   void hasNotificationActiveIs(bool active) override;
   void kivDoZombieReactors(bool marked) override;

private:
   void newFdbFlushEntrySm(const Kiv::Name& name, const Kiv::Ptr<FdbFlushEntrySm>& sm);
   Kiv::Ptr<MstiPortStatus> portStatus(const Kiv::Name& name) const;
   // Builds the port's machine (in the pass over the whole collection, or for one
   // counter); none when its status entry is missing.
   void doCreateFdbFlushEntrySm(const Kiv::Name& name, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
                                bool wholePass);
   void doDeleteFdbFlushEntrySm(const Kiv::Name& name);
   const Kiv::Name& treeName() const;

   Kiv::Ptr<KivFdbFlushInCollection> kivFdbFlushInCollection_;
   Kiv::Ptr<MstiStatus> mstiStatus_;
   FdbFlushEntrySmMap fdbFlushEntrySm_;
   BacklogMap backlog_;
   Kiv::Name bookmark_;
   bool initialized_ = false;
};

extern template class EngineMachine<FdbFlushEntrySm>;

} // namespace Stp
