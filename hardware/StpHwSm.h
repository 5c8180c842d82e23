// The hardware port-state follower. The hardware is programmed outside the agent; the
// bridging topology status reports, per topology and interface, the port state it has.
// For every tree port whose hardware-feedback entry (Stp::MstiPortHw under "stp/hw") and
// topology port status both exist, a mirror copies that state into the feedback entry and
// marks the entry active, and the tree-port machine takes the copy as the hardware's
// acknowledgement of the state it published (802.1Q-2005 13.35: learning and forwarding
// are the hardware's, not the machine's).
//
// HwSm pairs the trees of the two sides by name, each MstiHwSm pairs the ports of one
// tree by interface name, and each MstiPortHwSm is one port's mirror.
#pragma once
#include "engine/EngineMachine.h"
#include "kiv/String.h"
#include "model/BridgingTopology.h"
#include "model/StpHw.h"

namespace Stp {

// One port's mirror: the topology port's state, translated, in portState of its
// MstiPortHw, which it holds active while it follows it.
class MstiPortHwSm : public EngineMachine<MstiPortHwSm> {
public:
   class KivMstiPortHw;
   class KivTopoPortStatus;
   typedef Kiv::Ptr<MstiPortHwSm> Ptr;

   // Builds and initialises a mirror: the entry is active and holds the topology port's
   // state when this returns.
   static Kiv::Ptr<MstiPortHwSm> MstiPortHwSmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
       const Kiv::Ptr<MstiPortHw>& mstiPortHw,
       const Kiv::Ptr<const Bridging::Topology::TopoPortStatus>& topoPortStatus);
   ~MstiPortHwSm() override;

   const Kiv::String8& name() const { return name_; }
   Kiv::Ptr<MstiPortHw> mstiPortHw() const;
   Kiv::Ptr<KivMstiPortHw> newMstiPortHw(const Kiv::Ptr<MstiPortHw>& v);
   void mstiPortHwIs(const Kiv::Ptr<MstiPortHw>& v);
   Kiv::Ptr<MstiPortHw> mstiPortHwDel();
   Kiv::Ptr<const Bridging::Topology::TopoPortStatus> topoPortStatus() const;
   Kiv::Ptr<KivTopoPortStatus> newTopoPortStatus(
       const Kiv::Ptr<const Bridging::Topology::TopoPortStatus>& v);
   void topoPortStatusIs(const Kiv::Ptr<const Bridging::Topology::TopoPortStatus>& v);
   Kiv::Ptr<const Bridging::Topology::TopoPortStatus> topoPortStatusDel();

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }

   void handleInitialized();
   void handlePortState();
   // The mirror is about to go: the tree-port machine writes portState itself from now on.
   void doPrepareToDie();

private:
   friend class EngineMachine<MstiPortHwSm>;
   MstiPortHwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name);
   template <class F> void forEachReactor(F&& f);

   Kiv::String8 name_;
   Kiv::Ptr<KivMstiPortHw> kivMstiPortHw_;
   Kiv::Ptr<KivTopoPortStatus> kivTopoPortStatus_;
   bool initialized_ = false;
};

// The port state the tree-port machine reads for a topology port state.
PortState mstiPortHwPortState(Bridging::Topology::PortState state);

// One tree: a mirror for every port present on both sides.
class MstiHwSm : public EngineMachine<MstiHwSm> {
public:
   class KivMstiHw;
   class KivTopoStatus;
   typedef Kiv::Ptr<MstiHwSm> Ptr;

   // Builds and initialises the follower of one tree: its mirrors for the ports present
   // on both sides exist when this returns.
   static Kiv::Ptr<MstiHwSm> MstiHwSmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
       const Kiv::Ptr<MstiHw>& mstiHw,
       const Kiv::Ptr<const Bridging::Topology::TopoStatus>& topoStatus);
   ~MstiHwSm() override;

   const Kiv::String8& name() const { return name_; }
   Kiv::Ptr<MstiHw> mstiHw() const;
   Kiv::Ptr<KivMstiHw> newMstiHw(const Kiv::Ptr<MstiHw>& v);
   void mstiHwIs(const Kiv::Ptr<MstiHw>& v);
   Kiv::Ptr<MstiHw> mstiHwDel();
   Kiv::Ptr<const Bridging::Topology::TopoStatus> topoStatus() const;
   Kiv::Ptr<KivTopoStatus> newTopoStatus(const Kiv::Ptr<const Bridging::Topology::TopoStatus>& v);
   void topoStatusIs(const Kiv::Ptr<const Bridging::Topology::TopoStatus>& v);
   Kiv::Ptr<const Bridging::Topology::TopoStatus> topoStatusDel();

   STP_KEYED_COLLECTION(MstiPortHwSm, mstiPortHwSm, Kiv::HashMap, Kiv::Name, MstiPortHwSm)
   // The mirror of that port: the existing one when it follows these two entities;
   // another one under the name is refused with the name-in-use exception.
   Kiv::Ptr<MstiPortHwSm> mstiPortHwSmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
       const Kiv::Ptr<MstiPortHw>& mstiPortHw,
       const Kiv::Ptr<const Bridging::Topology::TopoPortStatus>& topoPortStatus);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }

   void handleInitialized();
   // The pairing rule for one port, and the pass over every port.
   void handleMstiPortHw(Kiv::String8 name);
   void handleMstiPortHw();
   void handleTopoPortStatus(Weln::IntfId intfId);
   void handleTopoPortStatus();
   void doCreateMstiPortHwSm(const MstiPortHw::Ptr& mstiPortHw,
                             const Bridging::Topology::TopoPortStatus::PtrConst& topoPortStatus);
   void doDeleteMstiPortHwSm(Kiv::String8 name);
   // Every mirror marks its entry inactive; they stay until this follower goes.
   void doPrepareToDie();

private:
   friend class EngineMachine<MstiHwSm>;
   MstiHwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name);
   template <class F> void forEachReactor(F&& f);
   void childNotificationActiveIs(bool active);
   void newMstiPortHwSm(const Kiv::String8& name, const Kiv::Ptr<MstiPortHwSm>& sm);

   Kiv::String8 name_;
   Kiv::Ptr<KivMstiHw> kivMstiHw_;
   Kiv::Ptr<KivTopoStatus> kivTopoStatus_;
   MstiPortHwSmMap mstiPortHwSm_;
   bool initialized_ = false;
};

// The root of the follower, one per agent: a tree follower for every tree name present
// on both sides.
class HwSm : public EngineMachine<HwSm> {
public:
   class KivHw;
   class KivBrTopoStatus;
   typedef Kiv::Ptr<HwSm> Ptr;

   // Binds to both inputs and runs nothing: the owner calls handleInitialized and then
   // switches notification on.
   HwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Hw>& hw,
        const Kiv::Ptr<const Bridging::Topology::Status>& brTopoStatus);
   ~HwSm() override;

   Kiv::Ptr<Hw> hw() const;
   Kiv::Ptr<KivHw> newHw(const Kiv::Ptr<Hw>& v);
   void hwIs(const Kiv::Ptr<Hw>& v);
   Kiv::Ptr<Hw> hwDel();
   Kiv::Ptr<const Bridging::Topology::Status> brTopoStatus() const;
   Kiv::Ptr<KivBrTopoStatus> newBrTopoStatus(const Kiv::Ptr<const Bridging::Topology::Status>& v);
   void brTopoStatusIs(const Kiv::Ptr<const Bridging::Topology::Status>& v);
   Kiv::Ptr<const Bridging::Topology::Status> brTopoStatusDel();

   STP_KEYED_COLLECTION(MstiHwSm, mstiHwSm, Kiv::HashMap, Kiv::Name, MstiHwSm)
   // The follower of that tree: the existing one when it follows these two entities;
   // another one under the name is refused with the name-in-use exception.
   Kiv::Ptr<MstiHwSm> mstiHwSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
                                 const Kiv::Ptr<MstiHw>& mstiHw,
                                 const Kiv::Ptr<const Bridging::Topology::TopoStatus>& topoStatus);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }

   void handleInitialized();
   // The pairing rule for one tree, and the pass over every tree.
   void handleMstiHw(Kiv::String8 name);
   void handleMstiHw();
   void handleTopoStatus(Kiv::String8 name);
   void handleTopoStatus();
   void doCreateMstiHwSm(const MstiHw::Ptr& mstiHw,
                         const Bridging::Topology::TopoStatus::PtrConst& topoStatus);
   void doDeleteMstiHwSm(Kiv::String8 name);

private:
   friend class EngineMachine<HwSm>;
   template <class F> void forEachReactor(F&& f);
   void childNotificationActiveIs(bool active);
   void newMstiHwSm(const Kiv::String8& name, const Kiv::Ptr<MstiHwSm>& sm);

   Kiv::Ptr<KivHw> kivHw_;
   Kiv::Ptr<KivBrTopoStatus> kivBrTopoStatus_;
   MstiHwSmMap mstiHwSm_;
   bool initialized_ = false;
};

extern template class EngineMachine<MstiPortHwSm>;
extern template class EngineMachine<MstiHwSm>;
extern template class EngineMachine<HwSm>;

} // namespace Stp
