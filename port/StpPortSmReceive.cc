// The receive path of the packet-port machine: one frame per readable notification of the
// packet access, through the run-mode gate, the BPDU rate limiter, the IEEE (802.2 LLC)
// or PVST (LLC and SNAP) framing with the 802.1Q tag policy, the BPDU guard and filter,
// the port-channel guard and the protocol identifier, to the engine port machine of its
// encapsulation and VLAN and that machine's handler for its BPDU type and version
// (802.1D-2004 9.3, 802.1Q-2005 14.4). Every frame that fails a check is traced and
// dropped; only the tag policy counts its drops.
#include <cmath>

#include "codec/BpduFraming.h"
#include "engine/MstPortSm.h"
#include "engine/StpTrace.h"
#include "port/StpPortSm.h"
#include "port/StpPortSmReactors.h"
#include "weln/Headers.h"
#include "weln/IntfId.h"

namespace Stp {

// Takes the interface name and the source address, in that order. It is issued from
// doTagPolicyDrop alone, so a PVST frame, whose tag is expected, does not raise it.
Kiv::LogHandle rxDot1qPktLog(
    "SPANTREE_RXDOT1QPKT", 4,
    "A non-standard IEEE BPDU packet was received and discarded on interface %s (source mac "
    "%s).  The packet was inconsistent with the IEEE standard, because it was encapsulated "
    "with an 802.1Q header. ",
    "The switch received an 802.1Q tagged Spanning Tree BPDU packet.  Tervane Networks "
    "switches drop these packets without further processing, so the protocol may not "
    "function properly on the receiving interface.  To fix this problem, reconfigure the "
    "sending switch to transmit its Spanning Tree BPDU packets untagged or configure "
    "'l2-protocol encapsulation dot1q vlan <x>' on Tervane switches to enable tagged BPDU "
    "processing.",
    "The switch received an 802.1Q tagged Spanning Tree BPDU packet.  According to the IEEE "
    "Spanning Tree standards (802.1D, 802.1w, and 802.1s),Spanning Tree BPDU packets are to "
    "be sent untagged.  Various vendors use proprietary extensions to the standard that send "
    "tagged Spanning Tree BPDU packets.  Tervane Networks switches drop these tagged packets "
    "without further processing, so the Spanning Tree protocol may not function properly on "
    "the receiving interface.  To fix this problem, reconfigure the sending switch to "
    "transmit its Spanning Tree BPDU packets untagged.  This usually requires configuring "
    "the sending switch to use a single Spanning Tree or to use the IEEE standard Multiple "
    "Spanning Tree (802.1s) mode of the protocol.  It may also require explicitly "
    "configuring the sending switch to send its Spanning Tree BPDU packets untagged. Another "
    "workaround is to run the command 'l2-protocol encapsulation dot1q vlan <x>' command",
    300.0, 1.0, 0);

Kiv::LogHandle blockRateLimiterLog(
    "SPANTREE_BLOCK_RATELIMITER", 4, "Exceeded BPDU rate limiter on %s",
    "The switch received more Spanning Tree BPDUs than allowed by the configured maximum.  "
    "The port has been disabled to prevent a denial-of-service from excessive CPU usage.",
    "The switch received more BPDUs on a given port than allowed by the BPDU rate limiter "
    "configured for that port, or the global rate limiter. In order to prevent a suspected "
    "denial-of-service attack, the switch has disabled the port. Figure out why the number "
    "of BPDUs received on the port exceeds the expected maximum, and re-enable the port.",
    0.0, 1.0, 0);

Kiv::LogHandle blockBpduguardLog(
    "SPANTREE_BLOCK_BPDUGUARD", 4,
    "Received BPDU packet on %s with BPDU guard enabled. Disabling interface. (source mac %s)",
    "The switch received a Spanning Tree BPDU packet on a port which has BPDU guard enabled. "
    "When the switch receives a BPDU packet on a BPDU guard enabled port, it disables the "
    "port and drops the BPDU packet without further processing.",
    "The switch received a Spanning Tree BPDU packet on a port which has BPDU guard enabled.  "
    "BPDU guard is configured directly for a port, or globally configured for all portfast "
    "interfaces. BPDU guard is typically enabled on portfast or edge ports that are connected "
    "to end hosts. BPDU packets are not expected to be received on portfast ports by the "
    "switch, and processing them can lead to problems in Spanning Tree. So, when the switch "
    "receives a BPDU packet on a port with BPDU guard enabled, it disables the port. To "
    "address the issue, either remove the device attached to the port that is sending the "
    "BPDU packet, or disable BPDU guard. After resolving the issue, the port can be enabled "
    "by issuing the shutdown command, followed by no shutdown command in interface "
    "configuration mode.",
    0.0, 1.0, 0);

namespace {

constexpr size_t ethHeaderLen = Weln::EthHdr::size;
constexpr size_t dot1qHeaderLen = Weln::EthDot1qHdr::size;
// The bytes after the header that the framing checks read: LLC and the BPDU's first four;
// for PVST, LLC, SNAP and the BPDU's first four.
constexpr size_t ieeeLlcAndBpduHead = Weln::LlcHdr::size + CommonBpdu::size;
// By the standard sizes this is 3 + 5 + 4 = 12 bytes, against 3 + 4 = 7 for the IEEE framing. The
// length checks below (<= 11 and <= 6) refuse anything shorter.
constexpr size_t pvstLlcAndBpduHead = Weln::LlcHdr::size + Weln::SnapHdr::size + CommonBpdu::size;
constexpr Kiv::Seconds forceDowngradeInterval = 2.0;

// Reads two bytes in network order, so 0x81 0x00 gives 0x8100. It does no bounds check: the caller
// must have made sure that both bytes are in the frame.
U16 netU16At(const U8* p) { return U16(p[0] << 8 | p[1]); }

} // namespace

// What the framing checks leave for the guards and the dispatch, for the frame in hand.
struct PortSm::RxContext {
   // Holds the frame for as long as the context lives, since the header views taken from it point
   // into its bytes.
   Kiv::Ptr<Weln::Pkt> pkt;
   bool pvst = false;
   // As the tag carries it, 0 to 4095: 0 for an untagged PVST frame and every IEEE one.
   U16 vlanId = 0;
   // Set only when doCheckFraming returns true; nothing may read the BPDU through it before that.
   size_t bpduOffset = 0;
   Weln::EthAddr src;
   Kiv::Ptr<StpiPortStatus> portStatus; // of the untagged IEEE machine, or none
   // Worked out before the framing checks, because the tag policy needs it for a frame that never
   // gets as far as the filter itself.
   bool bpdufilter = false;
};

// Order matters here: the frame is taken, counted by the limiter, checked for framing, and only
// then guarded and dispatched. Each step may end the work on the frame, and nothing is queued for
// a later try.
void PortSm::handlePamReadable() {
   KIV_TRACE(stpPktTrace, 9, "in handlePamReadable");
   if (!initialized_) {
      KIV_TRACE(stpPktTrace, 9, "not initialized at line ", __LINE__);
      return;
   }
   Weln::Pam* pam = kivPam_ ? kivPam_->watched() : nullptr;
   if (!pam) {
      KIV_TRACE(stpPktTrace, 1, "no pam at line ", __LINE__);
      return;
   }
   RxContext rx;
   // The frame is taken before the run mode is looked at, so a machine that is not active still
   // consumes its frames and drops them instead of letting them pile up for the moment it becomes
   // active.
   rx.pkt = pam->rxPkt();
   if (!rx.pkt) {
      KIV_TRACE(stpPktTrace, 1, "pam set, no packet at line ", __LINE__);
      return;
   }
   KIV_TRACE(stpPktTimeTrace, 9, "got a packet at line ", __LINE__);
   if (smRunMode_ != smRunModeActive) {
      KIV_TRACE(stpPktTrace, 1, "Agent not yet active, dropping packet on ", traceName());
      return;
   }
   // The engine's handlers may unregister machines of this port or, through the
   // supervisor, remove it: it stays alive until the frame is done.
   Kiv::Ptr<PortSm> self(this);
   // Counting comes before the framing checks, so malformed frames use up the allowance as well
   // and a flood of them trips the limiter too.
   if (bpduOverflow(this)) return;
   if (!doCheckFraming(rx.pkt, &rx)) return;
   doGuardAndDispatch(rx);
}

// Counts the frame and tells whether it is over the limit. With a hello time of 2 s, one per-VLAN
// machine and no configured limits, the maximum is 10 * 40 * 2 = 800: the 800th frame of an
// interval passes, the 801st err-disables the port. The count goes back to 0 in
// handleRateLimitTimer.
bool bpduOverflow(PortSm* sm) {
   KIV_TRACE(stpPktTrace, 8, "bool Stp::bpduOverflow(Stp::PortSm*)");
   if (!sm->rateLimitEnabled()) return false;
   // Saturates rather than wraps, so that a flood never counts back to passing.
   if (sm->bpduCount() != ~U32(0)) sm->bpduCountIs(sm->bpduCount() + 1);
   // A maximum of ~U32(0) is never exceeded, because the count stops at that same value.
   if (sm->bpduCount() <= sm->rateLimitMaxCount()) return false;
   KIV_TRACE(stpPktTrace, 1, "Dropping packet due to BPDU Input Rate Limiter on interface ",
             sm->traceName());
   Kiv::Ptr<const Config> config = sm->config();
   Kiv::Ptr<const PortConfig> portConfig = sm->portConfig();
   if (config && portConfig &&
       logSpanTreeIntf(config->spanTreeLogging(), portConfig->spanTreeLogging())) {
      Kiv::log(blockRateLimiterLog, sm->name());
   }
   // The limiter has no cause of its own: its err-disables are entered under the bpduguard cause,
   // like those of the guard in doGuardAndDispatch. Each further frame over the limit in the
   // interval enters the interface again with a new time.
   sm->doErrdisable(sm->bpduguardCause().ptr());
   return true;
}

// Only enters the interface, with the current time, in the status of the cause. It does not stop
// the frame in hand, so callers must drop that themselves, as they also must when there is no
// cause and nothing is entered.
void PortSm::doErrdisable(Errdisable::CauseStatus* cause) {
   if (!cause) {
      KIV_TRACE(stpPktTrace, 3, "No err-disable cause status to disable ", traceName());
      return;
   }
   cause->intfStatusIs(Weln::IntfId(name_), Kiv::now());
}

// Fills the context step by step and returns true only for a frame whose LLC (and SNAP) headers
// and first four BPDU bytes are present. It also guarantees that both configurations exist, which
// doTagPolicyDrop and doGuardAndDispatch rely on when they use them unchecked.
bool PortSm::doCheckFraming(const Kiv::Ptr<Weln::Pkt>& pkt, RxContext* rx) {
   const PortConfig* portConfig = kivPortConfig_ ? kivPortConfig_->watched() : nullptr;
   const Config* config = kivConfig_ ? kivConfig_->watched() : nullptr;
   if (!portConfig || !config) {
      KIV_TRACE(stpPktTrace, 3, "Dropping packet on ", traceName(), ": no configuration");
      return false;
   }
   if (untaggedIeeeMstPortSm_) rx->portStatus = untaggedIeeeMstPortSm_->portStatus();
   rx->bpdufilter = mstBpdufilterPkt(portConfig, rx->portStatus.ptr(), config);

   const U8* data = pkt->data();
   const size_t len = pkt->len();
   // The Ethernet header takes 14 bytes, and it must be whole before the view below is read.
   if (len <= 13) {
      KIV_TRACE(stpPktTrace, 6, "Dropping undersized packet received on interface ", traceName());
      return false;
   }
   const Weln::EthHdr* eth = pkt->viewAt<Weln::EthHdr>(0);
   KIV_TRACE(stpPktTrace, 9, "packet source address ", eth->src(), " dest ", eth->dst());
   rx->src = eth->src();
   // The destination address alone decides between the two framings; any other address than the
   // PVST one is held to the IEEE rules.
   rx->pvst = eth->dst() == pvstBpduDstAddr;
   U16 typeOrLen = eth->typeOrLen();
   size_t headerLen = ethHeaderLen;

   if (!rx->pvst) {
      if (typeOrLen == Weln::ethTypeDot1q) {
         if (len <= 17) {
            KIV_TRACE(stpPktTrace, 6, "Dropping undersized 802.1Q RSTP packet on ", traceName());
            return false;
         }
         // Bytes 12 and 13 hold the tag type, 14 and 15 the tag, 16 and 17 the inner type or
         // length, hence the 18 bytes required above. The mask drops the priority bits: a tag of
         // 0xE00A is VLAN 10.
         U16 pktVlanId = U16(netU16At(data + 14) & 0x0FFF);
         typeOrLen = netU16At(data + 16);
         // VLAN 0, a mere priority tag, passes whatever the allowed tag is, but only if tagged
         // PDUs are accepted at all. With an allowed tag of 10, a frame tagged 10 passes and one
         // tagged 20 is dropped and counted.
         bool accepted = portConfig->acceptTaggedPdu() &&
                         (pktVlanId == 0 || pktVlanId == portConfig->allowedTag().value());
         if (!accepted) {
            doTagPolicyDrop(*rx, pktVlanId);
            return false;
         }
         headerLen = dot1qHeaderLen;
      }
      // A value this large is an EtherType and not an 802.3 length. A second 802.1Q tag inside the
      // first ends here too.
      if (typeOrLen >= Weln::ethMinType) {
         KIV_TRACE(stpPktTrace, 6, "Dropping non 802.2 LLC packet on ", traceName());
         return false;
      }
      // The length field is checked against the frame too: a frame whose 802.3 length
      // claims more than it holds is as short as it looks.
      if (typeOrLen <= 6 || len < headerLen + ieeeLlcAndBpduHead || typeOrLen > len - headerLen) {
         KIV_TRACE(stpPktTrace, 6, "Dropping undersized LLC packet received on interface ",
                   traceName());
         return false;
      }
      const Weln::LlcHdr* llc = pkt->viewAt<Weln::LlcHdr>(headerLen);
      if (!llc->is(Weln::LlcHdr::stpSap, Weln::LlcHdr::stpSap, Weln::LlcHdr::uiControl)) {
         KIV_TRACE(stpPktTrace, 6, "Dropping malformed Eth8022LlcHdr packet on ", traceName());
         return false;
      }
      rx->bpduOffset = headerLen + Weln::LlcHdr::size;
      // An accepted tag is not carried further: the frame goes to the same untagged IEEE machine
      // as one that came without a tag.
      rx->vlanId = 0;
      return true;
   }

   // PVST frames are not subject to acceptTaggedPdu or the allowed tag; their VLAN picks the
   // engine machine later. An untagged one keeps the context's initial 0.
   if (typeOrLen == Weln::ethTypeDot1q) {
      if (len <= 17) {
         KIV_TRACE(stpPktTrace, 6, "Dropping undersized 802.1Q PVST packet on ", traceName());
         return false;
      }
      rx->vlanId = U16(netU16At(data + 14) & 0x0FFF);
      typeOrLen = netU16At(data + 16);
      headerLen = dot1qHeaderLen;
   }
   if (typeOrLen >= Weln::ethMinType) {
      KIV_TRACE(stpPktTrace, 6, "Dropping non 802.2 LLC packet on ", traceName());
      return false;
   }
   // Same test as for IEEE frames, with the five SNAP bytes added: an untagged frame needs at
   // least 14 + 12 = 26 bytes and a length field of 12 or more.
   if (typeOrLen <= 11 || len < headerLen + pvstLlcAndBpduHead || typeOrLen > len - headerLen) {
      KIV_TRACE(stpPktTrace, 6, "Dropping undersized PVST packet on ", traceName());
      return false;
   }
   const Weln::LlcHdr* llc = pkt->viewAt<Weln::LlcHdr>(headerLen);
   if (!llc->is(Weln::LlcHdr::snapSap, Weln::LlcHdr::snapSap, Weln::LlcHdr::uiControl)) {
      KIV_TRACE(stpPktTrace, 6, "Dropping malformed PVST Eth8022LlcHdr packet on ", traceName());
      return false;
   }
   const Weln::SnapHdr* snap = pkt->viewAt<Weln::SnapHdr>(headerLen + Weln::LlcHdr::size);
   if (snap->oui() != pvstSnapOui || snap->protocolId() != pvstSnapProtocolId) {
      KIV_TRACE(stpPktTrace, 6, "Dropping malformed PVST SNAP packet on ", traceName());
      return false;
   }
   rx->bpduOffset = headerLen + Weln::LlcHdr::size + Weln::SnapHdr::size;
   return true;
}

// Called in the middle of doCheckFraming, so of the context only the source, the port status, the
// filter flag and the address kind may be used; the BPDU offset is not set yet.
void PortSm::doTagPolicyDrop(const RxContext& rx, U16 pktVlanId) {
   Kiv::Ptr<const PortConfig> pc = portConfig();
   KIV_TRACE(stpPktTrace, 6, "Dropping IEEE RSTP dot1q packet on ", traceName(),
             " acceptTaggedPdu:", int(pc->acceptTaggedPdu()), " allowedTag:", pc->allowedTag(),
             " pktVlanId:", pktVlanId);
   // With the BPDU filter on, the frame would have been discarded anyway, so it is neither counted
   // nor logged. Without the machine there is no place to keep the counter.
   if (!untaggedIeeeMstPortSm_ || rx.bpdufilter) return;
   // The counters are changed in a local copy, so the countersIs call is needed for the increment
   // to take effect.
   PortCounters counters = untaggedIeeeMstPortSm_->counters();
   counters.bpduTaggedDropIs(counters.bpduTaggedDrop() + 1);
   untaggedIeeeMstPortSm_->countersIs(counters);
   if (logSpanTreeIntf(config()->spanTreeLogging(), pc->spanTreeLogging())) {
      Kiv::log(rxDot1qPktLog, name_, rx.src);
   }
}

// Runs only after doCheckFraming has returned true. The guard comes before the filter, so a port
// with both is err-disabled and not merely silent, and both come before the protocol identifier is
// looked at.
void PortSm::doGuardAndDispatch(const RxContext& rx) {
   const PortConfig* portConfig = kivPortConfig_->watched();
   const Config* config = kivConfig_->watched();

   U8 bpduguard = portConfig->bpduguard();
   // 1 turns the guard on whatever else is set, 0 defers to the bridge's portfast default, and
   // other values leave it off. The default applies only while the port is both configured as an
   // edge port and still operating as one, which needs the status of the untagged IEEE machine.
   bool guarded =
       bpduguard == 1 || (bpduguard == 0 && portConfig->adminEdgePort() && rx.portStatus &&
                          rx.portStatus->operEdgePort() && config->portfastBpduguard());
   if (guarded) {
      KIV_TRACE(stpPktTrace, 1, "Dropping packet due to bpduguard on interface ", traceName());
      if (logSpanTreeIntf(config->spanTreeLogging(), portConfig->spanTreeLogging())) {
         Kiv::log(blockBpduguardLog, name_, rx.src);
      }
      doErrdisable(bpduguardCause_.ptr());
      return;
   }
   if (rx.bpdufilter) {
      KIV_TRACE(stpPktTrace, 1, "Dropping packet due to bpdufilter on interface ", traceName());
      return;
   }
   // Standing after the filter, this check lets no filtered frame alter the record of the peer's
   // address. It returns true only when it has just err-disabled the port; frames that merely add
   // to the suspicion are still processed.
   if (portConfig->portChannelGuardEligible() && config->portChannelGuardEnabled() &&
       portChannelGuardCheck(rx.src)) {
      return;
   }
   const CommonBpdu* bpdu = rx.pkt->viewAt<CommonBpdu>(rx.bpduOffset);
   if (bpdu->protocolId() != CommonBpdu::stpProtocolId()) {
      KIV_TRACE(stpPktTrace, 6, "Dropping packet with bad protocol id ", bpdu->protocolIdU16(),
                " received on interface ", traceName());
      return;
   }

   // A counted reference of its own, because a handler below may unregister the very machine it is
   // running on.
   Kiv::Ptr<MstPortSm> sm;
   Kiv::Ptr<Status> st = status();
   // While interoperation is in effect, PVST frames of whatever VLAN go to the untagged IEEE
   // machine, and the per-VLAN ones are not consulted.
   if (rx.pvst && st && st->mstPvstBorderEffective()) {
      KIV_TRACE(stpPktTrace, 9, "Received PVST bpdu in mstpvst interop mode on ", traceName(),
                " on vlan ", rx.vlanId);
      sm = untaggedIeeeMstPortSm_;
      if (!sm) {
         KIV_TRACE(stpPktTrace, 1, "Dropping packet on interface ", traceName(),
                   " no untaggedIeeeMstPortSm");
         return;
      }
      // Must come before the dispatch by type: the RST branch below reads the border flag, so the
      // first PVST RST BPDU already finds the port a border and is answered instead of processed.
      enableMstPvstBorder(true);
   } else if (rx.pvst && rx.vlanId == 0) {
      sm = untaggedPvstMstPortSm_;
      if (!sm) {
         KIV_TRACE(stpPktTrace, 1, "Dropping packet on interface ", traceName(),
                   " no untaggedPvstMstPortSm");
         return;
      }
   } else if (rx.pvst) {
      sm = mstPortSmOfRawVlan(rx.vlanId);
      if (!sm) {
         KIV_TRACE(stpPktTrace, 1, "Dropping packet on interface ", traceName(),
                   " no MstPortSm for vlan ", rx.vlanId);
         return;
      }
   } else {
      sm = untaggedIeeeMstPortSm_;
      if (!sm) {
         KIV_TRACE(stpPktTrace, 1, "Dropping packet on interface ", traceName(),
                   " no untaggedIeeeMstPortSm");
         return;
      }
   }

   StpBpduType type = bpdu->bpduType();
   StpBpduVersion version = bpdu->version();
   // Versions above MSTP are handled as MST BPDUs. An RST type with a version below RSTP matches
   // no branch and is dropped at the end.
   if (type == CommonBpdu::rstpType && version >= CommonBpdu::mstpVersion) {
      if (rx.pvst) {
         KIV_TRACE(stpPktTrace, 1, "Dropping packet on interface ", traceName(),
                   " MST packet to PVST address.");
         return;
      }
      // The border is cleared before the handler runs, so that the engine treats this BPDU as
      // arriving on an ordinary port. On a port that is no border the call returns early and
      // changes nothing.
      enableMstPvstBorder(false);
      sm->handleMstBpdu(rx.pkt);
   } else if (type == CommonBpdu::rstpType && version == CommonBpdu::rstpVersion) {
      Kiv::Ptr<StpiPortStatus> ieeeStatus =
          untaggedIeeeMstPortSm_ ? untaggedIeeeMstPortSm_->portStatus() : nullptr;
      // The flag is read from the untagged IEEE machine whichever machine was chosen, so RST BPDUs
      // on the IEEE address are held back on a border port as well.
      if (ieeeStatus && ieeeStatus->mstpRegionPvstBorder()) {
         // A port facing a PVST region answers RST BPDUs with 802.1D ones, at most one
         // every two seconds, and takes none of them.
         Kiv::Seconds now = Kiv::now();
         // The comparison is strict: after an answer at 10.0 s, BPDUs at 11.5 and 12.0 s are
         // dropped without one, and one at 12.5 s is answered. The time is shared by the whole
         // port, not kept per VLAN.
         if (now - lastForceDowngradeTime_ > forceDowngradeInterval) {
            lastForceDowngradeTime_ = now;
            untaggedIeeeMstPortSm_->doTxConfig();
         }
         return;
      }
      sm->handleRstBpdu(rx.pkt);
   } else if (type == CommonBpdu::stpConfigType) {
      // Configuration and topology change BPDUs are chosen by type alone, whatever their version,
      // and reach the engine on a border port too.
      sm->handleStpConfigBpdu(rx.pkt);
   } else if (type == CommonBpdu::stpTcnType) {
      sm->handleStpTcnBpdu(rx.pkt);
   } else {
      KIV_TRACE(stpPktTrace, 1,
                "Dropping packet with bad version or type.  Version: ", version.value(),
                " Type: ", type.value());
      return;
   }
   KIV_TRACE(stpPktTimeTrace, 9, "done with packet");
}

} // namespace Stp
