/*
 * Walks a supervisor's registries from both ends and reports, as text, the cross-references that
 * do not lead back to the same object. A Checker makes one pass: interface machines first, then
 * the bridge machines with their port machines, trees and mirrors. Ownership and registration are
 * compared by object identity, so a machine replaced by another of the same name counts as a
 * disagreement. The supervisor is only read, and a fault does not end the pass, so one call can
 * return several lines.
 */
#include "tests/supervisor/RegistryInvariants.h"

#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "port/StpPortSm.h"

namespace SupervisorTesting {

namespace {

// The bridge machine that holds this very port machine, if any.
const Stp::MstSm* ownerOf(const Stp::ProtocolSm& sm, const Stp::MstPortSm* port) {
   for (auto it = sm.mstSmIterator(); it; ++it) {
      // A match by name is not enough: if a bridge machine holds a newer port machine under this
      // name, the one passed in has no owner there. The port is dereferenced, so it must not be
      // null.
      if (it.value()->mstPortSm(port->name()).ptr() == port) return it.value().ptr();
   }
   return nullptr;
}

class Checker {
public:
   explicit Checker(const Stp::ProtocolSm& sm) : sm_(sm) {}

   // The list is moved out of a member, so a Checker is good for one run; registryFaults makes a
   // fresh one for each call.
   std::vector<std::string> run() {
      for (auto it = sm_.portSmIterator(); it; ++it) checkInterface(*it.value());
      for (auto it = sm_.mstSmIterator(); it; ++it) checkBridge(std::string(it.key()), *it.value());
      return std::move(faults_);
   }

private:
   void fault(const std::string& where, const std::string& what) {
      faults_.push_back(where + ": " + what);
   }

   // An empty slot passes, and the same test keeps null away from ownerOf.
   void checkHeld(const std::string& where, const Stp::MstPortSm* port, const std::string& slot) {
      if (port && !ownerOf(sm_, port)) {
         fault(where, "interface machine holds in " + slot +
                          " a port machine that no bridge machine holds");
      }
   }

   void checkInterface(const Stp::PortSm& portSm) {
      const std::string where(portSm.name());
      checkHeld(where, portSm.untaggedIeeeMstPortSm().ptr(), "the untagged IEEE slot");
      checkHeld(where, portSm.untaggedPvstMstPortSm().ptr(), "the untagged PVST slot");
      for (auto it = portSm.mstPortSmIterator(); it; ++it) {
         checkHeld(where, it.value().ptr(), "VLAN " + std::to_string(it.key().value()));
      }
   }

   void checkBridge(const std::string& stpi, const Stp::MstSm& bridge) {
      // Null when the supervisor has no mirror root for this instance set; the mirror checks are
      // then skipped, not reported.
      Kiv::Ptr<Stp::MstInfo> mirrors = sm_.mstInfo(stpi);
      for (auto it = bridge.mstPortSmIterator(); it; ++it) {
         const Stp::MstPortSm& port = *it.value();
         const std::string where = stpi + " " + std::string(it.key());
         // The null test stands apart because a port machine without an interface machine and a
         // supervisor without one of that name would both give null and compare equal.
         if (!port.portSm() || sm_.portSm(port.name()).ptr() != port.portSm()) {
            fault(where, "port machine points at an interface machine the supervisor dropped");
         }
         checkTreePorts(where, bridge, port);
         if (mirrors) checkMirrors(where, *mirrors, port);
      }
      // Every tree port that runs is where the port machine looks for it.
      for (auto t = bridge.mstiSmIterator(); t; ++t) {
         const Stp::MstiSm& tree = *t.value();
         for (auto p = tree.mstiPortSmIterator(); p; ++p) {
            const std::string where =
                stpi + ":" + std::string(t.key()) + " " + std::string(p.key());
            Kiv::Ptr<Stp::MstPortSm> port = bridge.mstPortSm(p.key());
            if (!port) {
               fault(where, "tree port runs without a port machine");
               continue;
            }
            // The common tree port has a slot of its own in the port machine, while other tree
            // ports are looked up there by tree name.
            const bool registered = tree.cist() ? port->cistMstiPortSm() == p.value()
                                                : port->mstiPortSm(t.key()) == p.value();
            if (!registered) fault(where, "tree port is not registered in its port machine");
         }
      }
   }

   // The opposite direction to the tree loop in checkBridge: it starts from what the port machine
   // holds and so finds entries whose tree has dropped or replaced them.
   void checkTreePorts(const std::string& where, const Stp::MstSm& bridge,
                       const Stp::MstPortSm& port) {
      if (const Kiv::Ptr<Stp::MstiPortSm>& cist = port.cistMstiPortSm()) {
         if (!bridge.cistSm() || bridge.cistSm()->mstiPortSm(port.name()) != cist) {
            fault(where, "holds a common tree port its tree does not");
         }
      }
      for (auto it = port.mstiPortSmIterator(); it; ++it) {
         Kiv::Ptr<Stp::MstiSm> tree = bridge.mstiSm(it.key());
         if (!tree || tree->mstiPortSm(port.name()) != it.value()) {
            fault(where, "holds a tree port of " + std::string(it.key()) + " its tree does not");
         }
      }
      if (port.sortedMstiPortSmEntries().size() != port.mstiPortSms()) {
         fault(where, "tree ports by instance and by name differ");
      }
      // Equal sizes can still hide a mismatch: with Mst1 and Mst2 held by name, and Mst1 plus a
      // replaced Mst2 port by instance, both counts are 2 and this loop reports the stale one.
      for (const auto& entry : port.sortedMstiPortSmEntries()) {
         if (!entry.value || !entry.value->mstiSm() ||
             port.mstiPortSm(entry.value->mstiSm()->name()).ptr() != entry.value) {
            fault(where, "holds a tree port by instance that it does not hold by name");
         }
      }
   }

   void checkMirrors(const std::string& where, const Stp::MstInfo& mirrors,
                     const Stp::MstPortSm& port) {
      if (const Kiv::Ptr<Stp::MstiPortInfo>& cist = port.cistMstiPortInfo()) {
         Kiv::Ptr<Stp::MstiInfo> tree = mirrors.cistInfo();
         if (!tree || tree->mstiPortInfo(port.name()) != cist) {
            fault(where, "holds a common tree mirror its tree mirror does not");
         }
      }
      for (auto it = port.mstiPortInfoIterator(); it; ++it) {
         Kiv::Ptr<Stp::MstiInfo> tree = mirrors.mstiInfo(it.key());
         if (!tree || tree->mstiPortInfo(port.name()) != it.value()) {
            fault(where,
                  "holds a mirror of " + std::string(it.key()) + " its tree mirror does not");
         }
      }
      if (port.sortedMstiPortInfoEntries().size() != port.mstiPortInfos()) {
         fault(where, "mirrors by instance and by name differ");
      }
   }

   const Stp::ProtocolSm& sm_;
   std::vector<std::string> faults_;
};

} // namespace

std::vector<std::string> registryFaults(const Stp::ProtocolSm& sm) { return Checker(sm).run(); }

} // namespace SupervisorTesting
