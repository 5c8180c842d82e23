// The tree machine of one spanning tree of a bridge machine: the CIST ("Cist"), an MST
// instance or a PVST VLAN instance. It owns the tree's tree-port machines, four work lists
// of them, and the tree's flush request collection and flush coalescer; it watches the
// tree's configured bridge priority.
#pragma once
#include <cstdint>

#include "engine/EngineMachine.h"
#include "engine/MstCommon.h"
#include "engine/MstiPortSm.h"
#include "engine/WorkList.h"
#include "kiv/Activity.h"
#include "kiv/Collections.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "model/StpValueTypes.h"

namespace Stp {


// The fixed inputs of a tree machine, as its bridge's factory gives them.
struct MstiSmInputs {
   Kiv::Ptr<MstiStatus> msti;
   Kiv::Ptr<const MstiConfig> mstiConfig;
   Kiv::Ptr<MstiHw> mstiHw;
   bool cist = false;
   bool stableInit = false;
};

// Tree ports of one tree listed by a mark each carries: the tree counts them and keeps
// the exclusive or of their addresses, which names the one while there is one. Listing
// and unlisting touch the port and two words; nothing is held or moved.
template <bool (MstiPortSm::*Marked)() const, void (MstiPortSm::*MarkIs)(bool)>
class TreePortMarks {
public:
   size_t size() const { return count_; }
   bool empty() const { return count_ == 0; }
   bool contains(const MstiPortSm* v) const { return (v->*Marked)(); }
   MstiPortSm* only() const {
      KIV_ASSERT(count_ == 1);
      return reinterpret_cast<MstiPortSm*>(xor_);
   }
   // False when it was listed already.
   bool insert(MstiPortSm* v) {
      if ((v->*Marked)()) return false;
      (v->*MarkIs)(true);
      ++count_;
      xor_ ^= reinterpret_cast<uintptr_t>(v);
      return true;
   }
   // False when it was not listed.
   bool remove(MstiPortSm* v) {
      if (!(v->*Marked)()) return false;
      (v->*MarkIs)(false);
      --count_;
      xor_ ^= reinterpret_cast<uintptr_t>(v);
      return true;
   }

private:
   size_t count_ = 0;
   uintptr_t xor_ = 0;
};

// The operations of a work list (STP_WORK_LIST) over the marks `list`_, by name over the
// tree's own machines.
#define STP_TREE_PORT_MARKS(list)                                                        \
   Kiv::Ptr<MstiPortSm> list(const Kiv::String8& key) const {                            \
      Kiv::Ptr<MstiPortSm> sm = mstiPortSm(key);                                         \
      return sm && list##_.contains(sm.ptr()) ? sm : nullptr;                            \
   }                                                                                     \
   bool list##Listed(const MstiPortSm* v) const { return list##_.contains(v); }          \
   Kiv::Ptr<MstiPortSm> list##Del(const Kiv::String8& key) {                             \
      Kiv::Ptr<MstiPortSm> sm = mstiPortSm(key);                                         \
      return sm && list##_.remove(sm.ptr()) ? sm : nullptr;                              \
   }                                                                                     \
   bool list##Del(MstiPortSm* v) { return list##_.remove(v); }                           \
   void list##DelAll() {                                                                 \
      for (auto it = mstiPortSm_.iterator(); it; ++it) list##_.remove(it.value().ptr()); \
   }                                                                                     \
   bool list##Add(MstiPortSm* v) { return list##_.insert(v); }                           \
   void list##Is(const Kiv::String8& key, const Kiv::Ptr<MstiPortSm>& v) {               \
      if (!v) {                                                                          \
         list##Del(key);                                                                 \
      } else {                                                                           \
         KIV_ASSERT(v->name() == key && mstiPortSm(key) == v);                           \
         list##_.insert(v.ptr());                                                        \
      }                                                                                  \
   }                                                                                     \
   size_t list##s() const { return list##_.size(); }

class MstiSm : public EngineMachine<MstiSm> {
public:
   class KivMstiConfig;
   class ReselectWatch;

   using Inputs = MstiSmInputs;

   MstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
          const Inputs& inputs, MstSm* mstSm);
   ~MstiSm() override;

   // The make-or-check rule for a tree machine its bridge finds already made: the
   // configuration is replaced, msti, mstiHw and cist must be the ones it holds (stableInit
   // only matters to a new machine).
   void inputsIs(const Inputs& inputs);

   const Kiv::String8& name() const { return name_; }

   // The tree's flush request collection and coalescer.
   const Kiv::Ptr<FdbFlushInCollection>& fdbFlushInCollection() const {
      return fdbFlushInCollection_;
   }
   Kiv::Ptr<FdbFlushInCollection> newFdbFlushInCollection(const Kiv::Name& name);
   Kiv::Ptr<FdbFlushInCollection> fdbFlushInCollectionIs(const Kiv::Name& name);
   Kiv::Ptr<FdbFlushInCollection> fdbFlushInCollectionDel();
   const Kiv::Ptr<FdbFlushCodef>& fdbFlushCodef() const { return fdbFlushCodef_; }
   Kiv::Ptr<FdbFlushCodef> newFdbFlushCodef(const Kiv::Ptr<const Kiv::Clock>& clock,
                                            const Kiv::Ptr<FdbFlushInCollection>& collection,
                                            const Kiv::Ptr<MstiStatus>& msti);
   Kiv::Ptr<FdbFlushCodef> fdbFlushCodefIs(const Kiv::Ptr<const Kiv::Clock>& clock,
                                           const Kiv::Ptr<FdbFlushInCollection>& collection,
                                           const Kiv::Ptr<MstiStatus>& msti);
   Kiv::Ptr<FdbFlushCodef> fdbFlushCodefDel();

   // Tree-port machines by interface name, and the same in their order for the walks of an
   // epoch (a walk of a short vector, not of a tree of nodes).
   STP_KEYED_MACHINES(MstiPortSm, mstiPortSm, MstiPortSm)
   const WorkList<MstiPortSm>& treePorts() const { return treePorts_; }
   // The tree-port machine of the root port `rootPort` (the tree's published one).
   MstiPortSm* rootPortSm(const Kiv::Ptr<MstiPortStatus>& rootPort);
   // Finds the tree-port machine of that name, checking every input, or creates it.
   Kiv::Ptr<MstiPortSm> mstiPortSmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
       const Kiv::Ptr<const Config>& stpConfig, const Kiv::Ptr<const PortConfig>& portConfig,
       const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
       const Kiv::Ptr<StpiPortStatus>& portStatus,
       const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
       const Kiv::Ptr<MstiPortStatus>& mstiPortStatus, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
       const Kiv::Ptr<MstiPortHw>& mstiPortHw, const Kiv::Ptr<MstiPortInfo>& mstiPortInfo,
       MstPortSm* mstPortSm, const Kiv::Ptr<const Brel::TimerWheel>& rrWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& tcWhile, const Kiv::Ptr<Brel::TimerWheel>& fdWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& rbWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& rcvdInfoWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& rootGuardInfoWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& bridgeAssuranceTimer, bool stableInit);
   Kiv::Ptr<MstiPortSm> newMstiPortSm(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
       const Kiv::Ptr<const Config>& stpConfig, const Kiv::Ptr<const PortConfig>& portConfig,
       const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
       const Kiv::Ptr<StpiPortStatus>& portStatus,
       const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
       const Kiv::Ptr<MstiPortStatus>& mstiPortStatus, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
       const Kiv::Ptr<MstiPortHw>& mstiPortHw, const Kiv::Ptr<MstiPortInfo>& mstiPortInfo,
       MstPortSm* mstPortSm, const Kiv::Ptr<const Brel::TimerWheel>& rrWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& tcWhile, const Kiv::Ptr<Brel::TimerWheel>& fdWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& rbWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& rcvdInfoWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& rootGuardInfoWhile,
       const Kiv::Ptr<const Brel::TimerWheel>& bridgeAssuranceTimer, bool stableInit);
   // The same with the inputs in one struct; the long forms above forward to these.
   Kiv::Ptr<MstiPortSm> mstiPortSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                     const Kiv::String8& name, const MstiPortSmInputs& inputs);
   Kiv::Ptr<MstiPortSm> newMstiPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                      const Kiv::String8& name, const MstiPortSmInputs& inputs);

   // The tree's status entity, which holds the tree's protocol variables.
   const Kiv::Ptr<MstiStatus>& msti() const { return msti_; }

   Kiv::Ptr<const MstiConfig> mstiConfig() const;
   Kiv::Ptr<KivMstiConfig> newMstiConfig(const Kiv::Ptr<const MstiConfig>& config);
   void mstiConfigIs(const Kiv::Ptr<const MstiConfig>& config);
   Kiv::Ptr<const MstiConfig> mstiConfigDel();
   void handleMstiConfigBridgePriority();

   const Kiv::Ptr<MstiHw>& mstiHw() const { return mstiHw_; }
   bool cist() const { return cist_; }

   U32 unstableGenIdInc(U32 amount);
   void unstableGenIdIs(U32 value);
   U32 epochInc(U32 amount);
   U32 epochIs(U32 amount) { return epochInc(amount); }
   // Listed in the bridge machine's outOfDateMsti, without an epoch.
   void doSetOutOfDate();
   // Listed, with the bridge's epoch on the loop's next turn.
   void epochIncNextTurn();
   void doRunSm();
   // Marks a new tree for role selection and starts an epoch on it.
   U32 doPostMstiInitTasks();
   void doDetectConfigChanges();

   // Listed in the bridge machine's outOfDateMsti work list.
   bool outOfDate() const { return outOfDate_; }
   void outOfDateIs(bool v) { outOfDate_ = v; }
   // The machine's place in its bridge's work lists.
   U64 workOrder() const { return workOrder_; }
   // Held in its bridge machine's collection (set by the bridge machine): only then does
   // a set reselect list the tree in the bridge's reselectMsti.
   bool inBridge() const { return inBridge_; }
   void inBridgeIs(bool v);
   // The tree's reselect changed.
   void handleReselect();

   // What is listed of this tree's port machines, with the operations of a work list
   // (STP_TREE_PORT_MARKS); a walk of outOfDatePort goes in the order of treePorts.
   STP_TREE_PORT_MARKS(outOfDatePort)
   STP_TREE_PORT_MARKS(outOfSyncPort)
   STP_TREE_PORT_MARKS(alsoOutOfSyncPort)
   STP_TREE_PORT_MARKS(reRootPort)
   // The one port out of sync while outOfSyncPorts is 1.
   MstiPortSm* onlyOutOfSyncPort() const { return outOfSyncPort_.only(); }
   // The listed ports of outOfDatePort in the order of treePorts: a port listed behind the
   // walk's place is reached in the same walk.
   class OutOfDatePortIterator {
   public:
      explicit OutOfDatePortIterator(const MstiSm* tree)
          : tree_(tree), at_(tree->treePorts_.walk()) {
         skip();
      }
      explicit operator bool() const { return bool(at_); }
      const Kiv::Ptr<MstiPortSm>& value() const { return at_.value(); }
      MstiPortSm* operator->() const { return at_.value().ptr(); }
      OutOfDatePortIterator& operator++() {
         ++at_;
         skip();
         return *this;
      }

   private:
      void skip() {
         while (at_ && !at_->outOfDateListed()) {
            if (tree_->outOfDatePorts() == 0) at_ = WorkList<MstiPortSm>::Walk();
            else ++at_;
         }
      }
      const MstiSm* tree_;
      WorkList<MstiPortSm>::Walk at_;
   };
   OutOfDatePortIterator outOfDatePortIterator() const { return OutOfDatePortIterator(this); }

   // True when no port other than `sm` is listed in reRootPort.
   bool noOtherReRootPort(const MstiPortSm* sm) const;

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized(bool stableInit);

   MstSm* mstSm() const { return mstSm_; }

private:
   friend class EngineMachine<MstiSm>;
   template <class F> void forEachReactor(F&& f);
   void childNotificationActiveIs(bool active);
   void treePortUnlisted(MstiPortSm* sm);

   Kiv::String8 name_;
   U64 workOrder_ = workOrderOf(name_);
   Kiv::Ptr<FdbFlushInCollection> fdbFlushInCollection_;
   Kiv::Ptr<FdbFlushCodef> fdbFlushCodef_;
   MstiPortSmMap mstiPortSm_;
   WorkList<MstiPortSm> treePorts_;
   // rootPortSm's last answer (not held: cleared whenever a machine leaves or is added).
   MstiPortSm* rootPortSm_ = nullptr;
   Kiv::Ptr<MstiStatus> msti_;
   Kiv::Ptr<KivMstiConfig> kivMstiConfig_;
   Kiv::Ptr<MstiHw> mstiHw_;
   bool cist_;
   bool outOfDate_ = false;
   bool inBridge_ = false;
   // Always heard, in every run mode: the MSTI phase looks at no tree it does not list.
   Kiv::Ptr<ReselectWatch> reselectWatch_;
   // Declared after mstiPortSm_: emptied by mstiPortSmDelAll in the destructor.
   TreePortMarks<&MstiPortSm::outOfDateListed, &MstiPortSm::outOfDateListedIs> outOfDatePort_;
   TreePortMarks<&MstiPortSm::outOfSync, &MstiPortSm::outOfSyncIs> outOfSyncPort_;
   TreePortMarks<&MstiPortSm::alsoOutOfSync, &MstiPortSm::alsoOutOfSyncIs> alsoOutOfSyncPort_;
   TreePortMarks<&MstiPortSm::reRootListed, &MstiPortSm::reRootListedIs> reRootPort_;
   bool initialized_ = false;
   MstSm* mstSm_;
};

extern template class EngineMachine<MstiSm>;

// The bridge priority of a received 4-bit priority (the top bits of a bridge identifier).
BridgePriority toBridgePriority(U8 priority);

// One step of an epoch for a tree whose reselect is set: role selection, setSelectedTree,
// UPDATE and one run of the tree-port machines listed meanwhile. 1 when it ran, else 0.
U32 processReselect(MstiSm* mstiSm);
// updtRolesTree (802.1Q-2005 13.26), the ROLE_SELECTION step of Port Role Selection
// (13.33) for one tree; runs only inside an epoch.
void updtRolesTree(MstiSm* mstiSm);

} // namespace Stp
