/*
 * Defines the spanning tree agent's trace facilities and event-log messages as objects of static
 * storage, which the engine and the layers above it share through the header. The "Stp" facility
 * is made on first use and published through an atomic pointer; the other facilities and the
 * messages are constructed at load, in the order written. A message joins a format to an
 * explanation and a recommended action, and whoever raises it supplies the values in the order of
 * the format's placeholders. The gate on some of the messages is no part of their definitions, so
 * it has to be applied where they are raised.
 */
#include "engine/StpTrace.h"

namespace Stp {

// Trace facilities, in the order they are made at load.

constinit std::atomic<Kiv::TraceHandle*> stpTraceHandle_{nullptr};

// The slow path of stpTraceHandle(), taken while the pointer is still null. The pointer is
// constant-initialized, so even a static constructor of another unit can come here before this
// unit's own objects are made.
Kiv::TraceHandle& stpTraceHandleMade() {
   // The language constructs a local static once, even when several threads arrive together: the
   // late ones wait, then store the same address again, which changes nothing.
   static Kiv::TraceHandle handle("Stp", false);
   // Pairs with the acquire load in stpTraceHandle(): a thread that sees the pointer also sees the
   // handle fully constructed.
   stpTraceHandle_.store(&handle, std::memory_order_release);
   return handle;
}

// The order holds within this unit only. The language sets none against the dynamically
// initialized statics of other units, so a constructor there must not count on these handles, as
// it may on stpTraceHandle().
Kiv::TraceHandle stpPktTrace("StpPkt", false);
// Carries the steps of the topology change machine, the starts and skips of tcWhile, and the
// spread of tcProp to the other tree ports.
Kiv::TraceHandle stpTcTrace("StpTc", false);
Kiv::TraceHandle stpPpmTrace("StpPpm", false);
Kiv::TraceHandle stpBdTrace("StpBd", false);
// Run-bound hits are written here too, at level 0, whichever machine ran; look here for a machine
// that did not settle.
Kiv::TraceHandle stpEpochTrace("StpEpoch", false);
Kiv::TraceHandle stpPktTimeTrace("StpPktTime", false);
Kiv::TraceHandle stpStableTrace("StpStable", false);

// Event-log messages, in the order of definition.

Kiv::LogHandle interfaceStateLog(
    "SPANTREE_INTERFACE_STATE", 6, "Interface %s instance %s moving from %s to %s",
    "The spanning tree state of the interface in the given instance changed to the given new "
    "state.",
    Kiv::NoActionRequired, 0.0, 1.0, 0);

// The port id is the one integer among the placeholders of these messages; the others are strings,
// so the compiler's types give no help against swapped arguments.
Kiv::LogHandle interfaceSelfLoopedLog(
    "SPANTREE_INTERFACE_SELF_LOOPED", 4,
    "Interface %s received its own bpdu: blocking interface (bridge mac %s port id %d)",
    "The given interface received a bpdu that it transmitted.  To prevent a spanning tree loop "
    "from developing, the switch blocks the interface. ",
    "The interface appears to be looped back to itself.  First, find the source of the loop and "
    "remove it.  Then shutdown and re-enable the interface to restore normal traffic flow.",
    0.0, 1.0, 0);

// The new setting comes first and the port second, whereas the block and unblock messages begin
// with the port.
Kiv::LogHandle rootGuardConfigChangeLog(
    "SPANTREE_ROOTGUARD_CONFIG_CHANGE", 6, "Root guard %s on port %s.",
    "The spanning tree root guard feature was enabled or disabled on the given interface.",
    Kiv::NoActionRequired, 0.0, 1.0, 0);

// Root guard acts on a BPDU that arrives, a superior one; loop guard below acts on BPDUs that stop
// arriving.
Kiv::LogHandle rootGuardBlockLog(
    "SPANTREE_ROOTGUARD_BLOCK", 4, "Root guard blocking port %s on %s ",
    "The spanning tree root guard feature detected a failure. The bridge received a superior "
    "BPDU on the root guard enabled interface. The interface is blocked to prevent use of an "
    "improper root bridge in the network.",
    "Check the neighboring spanning tree bridge to make sure it is configured and working "
    "properly.",
    0.0, 1.0, 0);

// Takes the same two arguments as the block message and carries the same 4, so whatever selects by
// that number treats the pair alike.
Kiv::LogHandle rootGuardUnblockLog(
    "SPANTREE_ROOTGUARD_UNBLOCK", 4, "Root guard unblocking port %s on %s ",
    "The spanning tree root guard feature detected the restoration of proper, inferior BPDUs "
    "being received on the root guard enabled interface. The interface is unblocked.",
    Kiv::NoActionRequired, 0.0, 1.0, 0);

// Same argument order as the root guard's setting message: setting, then port.
Kiv::LogHandle loopGuardConfigChangeLog(
    "SPANTREE_LOOPGUARD_CONFIG_CHANGE", 6, "Loop guard %s on port %s.",
    "The spanning tree loop guard feature was enabled or disabled on the given interface.",
    Kiv::NoActionRequired, 0.0, 1.0, 0);

Kiv::LogHandle loopGuardBlockLog(
    "SPANTREE_LOOPGUARD_BLOCK", 4, "Loop guard blocking port %s on %s",
    "The spanning tree loop guard feature detected a failure to receive BPDU messages from the "
    "neighbor on the loop guard enabled interface. The interface is blocked to prevent a "
    "potential loop.",
    "Check the neighboring spanning tree bridge to make sure it is configured and working "
    "properly. If it is, check to see if the physical connection between the two bridges is "
    "properly carrying traffic in both directions.",
    0.0, 1.0, 0);

Kiv::LogHandle loopGuardUnblockLog(
    "SPANTREE_LOOPGUARD_UNBLOCK", 4, "Loop guard unblocking port %s on %s",
    "The spanning tree loop guard feature detected a return to receiving BPDU messages from the "
    "neighbor on the loop guard enabled interface where it had previously detected a problem. "
    "The interface is unblocked.",
    Kiv::NoActionRequired, 0.0, 1.0, 0);

// Like loop guard this reports missing BPDUs, but for an interface configured as a network port,
// and the state also ends by a configuration change, not only by BPDUs returning.
Kiv::LogHandle bridgeAssuranceEnterLog(
    "SPANTREE_INTERFACE_BRIDGE_ASSURANCE_ENTER", 4,
    "Interface %s in %s is entering the bridge assurance inconsistent state ",
    "The given interface is configured as a network port with bridge assurance. Thus, it should "
    "be connected to another bridge running bridge assurance at all times.  However, the "
    "interface has not been receiving BPDUs so it has been set to inconsistent to avoid STP "
    "loops. ",
    "The port will exit the inconsistent state if it begins receiving BPDUs again, bridge "
    "assurance is disabled, or the port is reconfigured as a non-network port.",
    0.0, 1.0, 0);

// The last text lists the possible causes instead of an action, because the message itself does
// not tell which of them ended the state.
Kiv::LogHandle bridgeAssuranceExitLog(
    "SPANTREE_INTERFACE_BRIDGE_ASSURANCE_EXIT", 4,
    "Interface %s in %s is exiting the bridge assurance inconsistent state ",
    "The given interface was previously in the bridge assurance inconsistent state in order to "
    "avoid STP loops.  This state has been cleared, and normal operation has resumed. ",
    "The port exited the inconsistent state either because it began receiving BPDUs again, "
    "bridge assurance was disabled on the interface, or the port is no longer configured a "
    "network port.",
    0.0, 1.0, 0);

// Takes four strings: the instance, the new root interface, the bridge address, and a last one
// that the format prints after the address without a label.
Kiv::LogHandle rootChangeLog(
    "SPANTREE_ROOTCHANGE", 6,
    "Root changed for instance %s: new root interface is %s, new root bridge mac address is "
    "%s %s",
    "The spanning tree root bridge of the given instance changed to the given new value.",
    Kiv::NoActionRequired, 0.0, 1.0, 0);

// Names the interface alone, with no instance, as does the cleared message that ends the
// condition.
Kiv::LogHandle regionBorderDetectedLog("SPANTREE_MSTP_REGION_BORDER_DETECTED", 6,
                                       "MSTP region border detected on %s",
                                       "The given interface is a MSTP border facing another region",
                                       Kiv::NoActionRequired, 0.0, 1.0, 0);

Kiv::LogHandle regionBorderClearedLog("SPANTREE_MSTP_REGION_BORDER_CLEARED", 6,
                                      "MSTP region border cleared on %s",
                                      "The given interface is no longer a MSTP border.",
                                      Kiv::NoActionRequired, 0.0, 1.0, 0);

// Has one argument, the interface, where the bridge assurance messages take two.
Kiv::LogHandle mstPvstBorderInconsistentEnterLog(
    "SPANTREE_MSTPVST_BORDER_INCONSISTENT_ENTER", 4,
    "Interface %s is entering the PVST inconsistent state ",
    "The given interface is a border port facing PVST region. However, the interface is "
    "receiving PVST BPDUs with inconsistent root information so it has been set to "
    "inconsistent to avoid STP loops. ",
    "The interface will exit the PVST inconsistent state if it begins receiving PVST BPDUs "
    "with consistent root information or interface is connected to MST region or MST-PVST "
    "interoperation is disabled. ",
    0.0, 1.0, 0);

// Gives causes in place of an action, as the bridge assurance exit does.
Kiv::LogHandle mstPvstBorderInconsistentExitLog(
    "SPANTREE_MSTPVST_BORDER_INCONSISTENT_EXIT", 4,
    "Interface %s is exiting the PVST inconsistent state ",
    "The given interface was previously in PVST inconsistent state in order to avoid STP "
    "loops. This state has been cleared, and normal operation has resumed. ",
    "The port exited the PVST inconsistent state either because it began receiving PVST BPDUs "
    "with consistent root information or interface is connected to MST region or MST-PVST "
    "interoperation is disabled. ",
    0.0, 1.0, 0);

} // namespace Stp
