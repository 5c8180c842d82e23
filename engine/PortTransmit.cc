// Port Transmit (802.1Q-2005 13.31). It owns the port's transmit bookkeeping (newInfo,
// txCount and the transmit hold), the hello timer and the framing of the BPDUs it sends.
// It watches the hello requests of the port's trees and bridge assurance; it runs on the
// bridge's transmit turn, which the epoch's transmit phase, the hello timer and the end of
// the transmit hold ask for, and it wakes nobody: a BPDU sent is the end of the chain.
#include "engine/MstPortSm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec/BpduFraming.h"
#include "engine/MstInfo.h"
#include "engine/MstSm.h"
#include "engine/PacketPort.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

// Framing of this port's BPDUs.

namespace {

Weln::Pkt::Ptr newFramePkt(MstPortSm* sm, size_t frameLen, U8** frame) {
   // A BPDU's frame is written whole here: its buffer is no larger than the frame.
   Weln::Pkt::Ptr pkt = Weln::globalPktManager()->newFrame(frameLen);
   if (!pkt) {
      KIV_TRACE(stpPktTrace, 3, "Packet allocation failed for port ", sm->name());
      return nullptr;
   }
   *frame = pkt->data();
   return pkt;
}

} // namespace

Weln::Pkt::Ptr getPkt(MstPortSm* sm, U32 bodyLen, CommonBpdu** bpdu) {
   const PortConfig* config = sm->portConfigRaw();
   bool tagged = config->acceptTaggedPdu();
   U8* frame = nullptr;
   Weln::Pkt::Ptr pkt = newFramePkt(sm, ieeeFrameLen(bodyLen, tagged), &frame);
   if (!pkt) return nullptr;
   // An allowed tag of none gives a priority-tagged frame.
   size_t body =
       writeIeeeFrame(frame, config->addr(), tagged, config->allowedTag().value(), bodyLen);
   *bpdu = reinterpret_cast<CommonBpdu*>(frame + body);
   return pkt;
}

Weln::Pkt::Ptr getPvstPkt(MstPortSm* sm, U32 bodyLen, CommonBpdu** bpdu,
                          Bridging::VlanIdOrNone vlanId) {
   const Kiv::Ptr<const StpiPortConfig>& c = sm->stpiPortConfig();
   bool tagged = !c->untagged();
   // A frame for the port's own VLAN named explicitly goes untagged.
   if (vlanId.isNone()) {
      vlanId = c->vlanId();
      KIV_ASSERT(vlanId != 0);
   } else if (tagged) {
      tagged = vlanId != c->vlanId();
   }
   U8* frame = nullptr;
   Weln::Pkt::Ptr pkt = newFramePkt(sm, pvstFrameLen(bodyLen, tagged), &frame);
   if (!pkt) return nullptr;
   size_t body =
       writePvstFrame(frame, sm->portConfigRaw()->addr(), tagged, vlanId.value(), bodyLen);
   *bpdu = reinterpret_cast<CommonBpdu*>(frame + body);
   return pkt;
}

// One decision whenever a BPDU may be due.

bool mstBpdufilterPkt(const PortConfig* portConfig, const StpiPortStatus* portStatus,
                      const Config* config) {
   U8 filter = portConfig->bpdufilter();
   if (filter == 1) return true;
   if (filter != 0) return false;
   return portConfig->adminEdgePort() && portStatus && portStatus->operEdgePort() &&
          config->portfastBpdufilter();
}

void MstPortSm::doTxBpdu() {
   if (!portSm_ || !portSmHasPam(portSm_)) {
      KIV_TRACE(stpPktTrace, 6, "doTxBpdu: No Pam for port ", mstPortSmTraceName(this));
      return;
   }
   // Every BPDU carries the CIST's information; without it (in switchover too, where a
   // designated MSTI can start a BPDU) there is nothing to send.
   if (!cistMstiPortInfo()) {
      KIV_TRACE(stpPktTrace, 6, "doTxBpdu: No cistMstiPortInfo for port ",
                mstPortSmTraceName(this));
      return;
   }
   // Read once per BPDU, by pointer: the machine holds them all the while.
   const Config* config = mstSm_->configRaw();
   StpiPortStatus* status = portStatus_.ptr();
   if (mstBpdufilterPkt(portConfigRaw(), status, config)) {
      KIV_TRACE(stpPktTrace, 7, "doTxBpdu: bpdu filter enabled for port ", mstPortSmTraceName(this),
                " not transmitting bpdu");
      return;
   }
   // Not in the standard: the hold count decays by one per half hello time, counted from
   // the clock here rather than by the Port Timers tick (802.1Q-2005 13.27).
   double t = txHoldPeriod(Kiv::now(), config->bridgeHelloTime());
   double elapsed = std::trunc(t - lastTxTime_);
   U32 count = elapsed >= 0 && elapsed <= double(txCount_) ? txCount_ - U32(elapsed) : 0;
   U32 holdCount = mstSm_->txHoldCount();
   if (count >= holdCount) {
      KIV_TRACE(stpPktTrace, 6, "TxCount exceeded on port ", mstPortSmTraceName(this));
      // The BPDU stays due, and Port Transmit runs again the moment the hold lets it
      // through, as 802.1Q-2005 13.31 does when the tick lowers txCount (13.27); else it
      // would wait for the next epoch or hello, up to a hello time.
      newInfo_ = true;
      if (holdCount > 0) {
         doSetTxHoldRelease(txHoldReleaseWait(Kiv::now(), lastTxTime_, txCount_, holdCount,
                                              config->bridgeHelloTime()));
      }
      return;
   }
   txCount_ = count + 1;
   lastTxTime_ = t;
   counters_.bpduTxIs(counters_.bpduTx() + 1);

   KIV_ASSERT(status != 0);
   if (status->sendRstp()) {
      Version v = config->forceProtocolVersion();
      if (v == rstpVersion_ || v == pvstVersion_) doTxRstp();
      else doTxMstp();
      if (smRunMode_ == smRunModeActive) status->tcAckIs(false);
   } else if (smRunMode_ == smRunModeActive) {
      // 802.1D: configuration BPDUs from a designated port, TCNs from a root port.
      auto role = cistMstiPortInfo()->mstiPortStatus()->role();
      if (role == MstiPortStatus::designated_) {
         doTxConfig();
         status->tcAckIs(false);
      } else if (role == MstiPortStatus::root_) {
         doTxTcn();
      }
   }
   newInfo_ = false;
}

void MstPortSm::doTxConfig() {
   if (stpiPortConfig_->useIeeeBpdus()) txConfigBpdu(this, true);
   if (stpiPortConfig_->usePvstBpdus()) txConfigBpdu(this, false);
}

void MstPortSm::doTxTcn() {
   if (stpiPortConfig_->useIeeeBpdus()) txTcnBpdu(this, true);
   if (stpiPortConfig_->usePvstBpdus()) txTcnBpdu(this, false);
}

void MstPortSm::doTxRstp() {
   KIV_ASSERT(portSm());
   if (stpiPortConfig_->useIeeeBpdus()) txRstpBpdu(this, true);
   if (stpiPortConfig_->usePvstBpdus()) txRstpBpdu(this, false);
}

namespace {

RstpBpduFlags::PortRole roleCode(MstiPortStatus::Role role) {
   switch (role) {
   case MstiPortStatus::root_: return RstpBpduFlags::root;
   case MstiPortStatus::alternate_:
   case MstiPortStatus::backup_: return RstpBpduFlags::alternateOrBackup;
   case MstiPortStatus::designated_: return RstpBpduFlags::designated;
   default: return RstpBpduFlags::master;
   }
}

template <class T> T* bodyAs(CommonBpdu* body, size_t len) {
   return newBpdu<T>(reinterpret_cast<U8*>(body), len);
}

Weln::Pkt::Ptr framed(MstPortSm* sm, bool ieee, U32 bodyLen, CommonBpdu** body) {
   return ieee ? getPkt(sm, bodyLen, body) : getPvstPkt(sm, bodyLen, body, 0);
}

} // namespace

RstpBpduFlags getRstpFlags(const MstiPortInfo* info) {
   const MstiPortStatus& ps = *info->mstiPortStatus();
   RstpBpduFlags flags;
   flags.tcIs(info->tcWhileState() == timerRunning);
   flags.proposalIs(ps.proposing());
   flags.portRoleIs(roleCode(ps.role()));
   flags.learningIs(ps.learn());
   flags.forwardingIs(ps.forward());
   flags.agreementIs(ps.agree());
   flags.masterFlagIs(!info->mstiInfo()->cist() && ps.sendMaster());
   return flags;
}

void fillConfigBpduPriority(const MstiPortInfo* info, StpConfigBpdu* b) {
   const PriorityVector& d = info->mstiPortStatus()->designatedPriority();
   const TimesVector& t = info->mstiPortStatus()->designatedTimes();
   b->rootIdPriorityIs(bridgeIdPriorityToWire(d.cistRootBridgeId()));
   b->rootIdAddrIs(d.cistRootBridgeId().addr());
   b->rootPathCostIs(d.extRootPathCost().value());
   // The bridge identifier field carries the regional root in RST and MST BPDUs.
   const BridgeId& bridge =
       b->version() == CommonBpdu::stpVersion ? d.bridgeId() : d.regionalRootBridgeId();
   b->bridgeIdPriorityIs(bridgeIdPriorityToWire(bridge));
   b->bridgeIdAddrIs(bridge.addr());
   b->portIdIs(portIdToWire(d.portId()));
   b->messageAgeIs(t.messageAge());
   b->maxAgeIs(t.maxAge());
   b->fwdDelayIs(t.forwardDelay());
   b->helloTimeIs(t.helloTime());
}

void txConfigBpdu(MstPortSm* sm, bool ieee) {
   KIV_ASSERT(sm->portSm());
   CommonBpdu* body = nullptr;
   Weln::Pkt::Ptr pkt = framed(sm, ieee, StpConfigBpdu::size, &body);
   if (!pkt) return;
   StpConfigBpdu* b = bodyAs<StpConfigBpdu>(body, StpConfigBpdu::size);
   b->protocolIdIs(CommonBpdu::stpProtocolId());
   b->versionIs(CommonBpdu::stpVersion);
   b->bpduTypeIs(CommonBpdu::stpConfigType);
   const MstiPortInfo* cistPortInfo = sm->cistMstiPortInfo().ptr();
   KIV_ASSERT(cistPortInfo != 0);
   StpBpduFlags flags;
   flags.tcIs(cistPortInfo->tcWhileState() == timerRunning);
   flags.tcAckIs(sm->portStatus()->tcAck());
   b->flagsIs(flags);
   fillConfigBpduPriority(cistPortInfo, b);
   const char* framing = ieee ? "ieee" : "pvst";
   KIV_TRACE(stpPktTrace, 6, "Stp ", framing, " config bpdu tx on port ", mstPortSmTraceName(sm),
             "\n", static_cast<const StpConfigBpdu*>(b));
   portSmTxPkt(sm->portSm(), pkt);
   if (sm->portStatus()->mstpRegionPvstBorder()) {
      sm->vidBookmarkIs(0);
      sm->mstPvstSchedTcnIs(false);
      sm->doSetTimer(MstPortSm::mstPvstTxTimerId, 0.0);
   }
}

void txTcnBpdu(MstPortSm* sm, bool ieee) {
   KIV_ASSERT(sm->portSm());
   const MstiPortInfo* cistPortInfo = sm->cistMstiPortInfo().ptr();
   KIV_ASSERT(cistPortInfo != 0);
   CommonBpdu* body = nullptr;
   Weln::Pkt::Ptr pkt = framed(sm, ieee, CommonBpdu::size, &body);
   if (!pkt) return;
   StpTcnBpdu* b = bodyAs<StpTcnBpdu>(body, CommonBpdu::size);
   b->protocolIdIs(CommonBpdu::stpProtocolId());
   b->versionIs(CommonBpdu::stpVersion);
   b->bpduTypeIs(CommonBpdu::stpTcnType);
   KIV_TRACE(stpPktTrace, 6, "Stp tcn bpdu tx on port ", mstPortSmTraceName(sm), "\n",
             static_cast<const StpTcnBpdu*>(b));
   bool border = sm->portStatus()->mstpRegionPvstBorder();
   if (!border || cistPortInfo->tcWhileState() == timerRunning) portSmTxPkt(sm->portSm(), pkt);
   if (border) {
      sm->vidBookmarkIs(0);
      sm->mstPvstSchedTcnIs(true);
      sm->doSetTimer(MstPortSm::mstPvstTxTimerId, 0.0);
   }
}

void packCistPart(const MstiPortInfo* cist, StpBpduVersion version, MstpBpdu* b) {
   b->protocolIdIs(CommonBpdu::rstpProtocolId());
   b->versionIs(version);
   b->bpduTypeIs(CommonBpdu::rstpType);
   b->rstpFlagsIs(getRstpFlags(cist));
   fillConfigBpduPriority(cist, b);
   b->version1LenIs(RstpBpdu::rstpVersion1Len);
   if (version != CommonBpdu::mstpVersion) return;
   const MstiPortStatus& ps = *cist->mstiPortStatus();
   const PriorityVector& d = ps.designatedPriority();
   b->cistIntRootPathCostIs(d.intRootPathCost().value());
   b->cistBridgeIdPriorityIs(StpBridgeIdPriority(U16(d.bridgeId().priority().value() & 0xF000)));
   b->cistBridgeIdAddrIs(d.bridgeId().addr());
   b->cistRemainingHopsIs(ps.designatedTimes().remainingHops());
}

void packMstiMessage(const MstiPortInfo* info, InstanceId id, MstiConfigMessage* m) {
   const MstiPortStatus& ps = *info->mstiPortStatus();
   packMstiConfigMessage(m, getRstpFlags(info), ps.designatedPriority(), id,
                         ps.designatedTimes().remainingHops());
}

namespace {

bool transmitImageChecked = false;
U64 transmitImageCheckCount = 0;
U64 transmitImageMismatchCount = 0;

// With the check on, the body packed from the image is compared with the one packed
// from the mirrors.
void checkAgainstMirrors(MstPortSm* sm, const U8* body, size_t bodyLen, size_t mstis) {
   if (!transmitImageChecked) return;
   ++transmitImageCheckCount;
   std::vector<U8> expected(bodyLen);
   packBpduFromMirrors(sm, expected.data(), bodyLen, mstis);
   if (std::equal(expected.begin(), expected.end(), body)) return;
   ++transmitImageMismatchCount;
   KIV_TRACE(stpPktTrace, 0, "Transmit image of port ", mstPortSmTraceName(sm),
             " differs from its mirrors");
   KIV_ASSERT(!"transmit image differs from the mirrors");
}

// An MST BPDU's configuration identifier and version 3 length, for `mstis` messages.
void packMstConfigId(MstPortSm* sm, MstpBpdu* b, size_t mstis) {
   b->versionIs(CommonBpdu::mstpVersion);
   b->version3LenIs(U16(MstpBpdu::version3LenBase + MstiConfigMessage::size * mstis));
   b->configIdFormatIs(MstpBpdu::configIdFormat0);
   const Kiv::Ptr<Status>& status = sm->mstSm()->status();
   b->configNameStringIs(status->mstpConfigName());
   b->configRevisionLevelIs(status->mstpConfigRevisionLevel());
   b->configDigestIs(status->mstpConfigDigest());
}

// The CIST's designated hello time as the CIST part of the transmit image carries it: the
// image lies in the port machine, the mirror's status apart from it. With the check on,
// it is compared with the status.
TimerVal imageHelloTime(MstPortSm* sm) {
   TimerVal hello = sm->txImage().cistHelloTime();
   if (transmitImageChecked) {
      ++transmitImageCheckCount;
      if (hello != sm->cistMstiPortInfo()->mstiPortStatus()->designatedTimes().helloTime()) {
         ++transmitImageMismatchCount;
         KIV_ASSERT(!"transmit image hello time differs from the mirror");
      }
   }
   return hello;
}

} // namespace

void transmitImageCheckedIs(bool checked) { transmitImageChecked = checked; }
U64 transmitImageChecks() { return transmitImageCheckCount; }
U64 transmitImageMismatches() { return transmitImageMismatchCount; }

void packBpduFromMirrors(MstPortSm* sm, U8* body, size_t bodyLen, size_t mstis) {
   const MstiPortInfo* cist = sm->cistMstiPortInfo().ptr();
   if (bodyLen == RstpBpdu::size) {
      RstpBpdu* b = newBpdu<RstpBpdu>(body, bodyLen);
      b->protocolIdIs(CommonBpdu::rstpProtocolId());
      b->versionIs(CommonBpdu::rstpVersion);
      b->bpduTypeIs(CommonBpdu::rstpType);
      RstpBpduFlags flags = getRstpFlags(cist);
      flags.tcAckIs(false);
      b->rstpFlagsIs(flags);
      fillConfigBpduPriority(cist, b);
      b->version1LenIs(RstpBpdu::rstpVersion1Len);
      return;
   }
   MstpBpdu* b = newBpdu<MstpBpdu>(body, bodyLen);
   packCistPart(cist, CommonBpdu::mstpVersion, b);
   packMstConfigId(sm, b, mstis);
   const auto& trees = sm->sortedMstiPortInfoEntries();
   for (size_t index = 0; index < mstis; ++index) {
      packMstiMessage(trees[index].value.ptr(), trees[index].key,
                      b->mstiConfigMessage(unsigned(index), bodyLen));
   }
}

void txRstpBpdu(MstPortSm* sm, bool ieee) {
   CommonBpdu* body = nullptr;
   Weln::Pkt::Ptr pkt = framed(sm, ieee, RstpBpdu::size, &body);
   if (!pkt) {
      KIV_TRACE(stpPktTrace, 2, "doTxRstp: failed to allocated pkt ", mstPortSmTraceName(sm));
      return;
   }
   // The CIST part is the RST BPDU, whose flags carry no topology change acknowledgement.
   sm->txImage().cistPartTo(reinterpret_cast<U8*>(body), false);
   checkAgainstMirrors(sm, reinterpret_cast<const U8*>(body), RstpBpdu::size, 0);
   const char* framing = ieee ? "ieee" : "pvst";
   KIV_TRACE(stpPktTrace, 6, "Rstp ", framing, " bpdu tx on port ", mstPortSmTraceName(sm), "\n",
             reinterpret_cast<const RstpBpdu*>(body));
   portSmTxPkt(sm->portSm(), pkt);
}

void MstPortSm::doTxMstp() {
   KIV_ASSERT(portSm());
   // Not in the standard: 802.1Q-2005 allows 64 MSTIs in a region and a receiver refuses
   // more messages; a port configured with more sends the first 64 rather than a frame
   // nobody takes (or, past 120, one no packet buffer holds). The frame is sized from the
   // mirrors it is filled from, so no message slot is left unwritten.
   TransmitImage& image = txImage();
   const std::vector<MstiConfigMessage>& messages = image.messages();
   size_t mstis = messages.size();
   if (mstis > MstpBpdu::mstiConfigMessagesMax) {
      KIV_TRACE(stpPktTrace, 0, "Mstp bpdu tx on port ", mstPortSmTraceName(this), " carries ",
                MstpBpdu::mstiConfigMessagesMax, " of its ", mstis, " mstis");
      mstis = MstpBpdu::mstiConfigMessagesMax;
   }
   U32 bodyLen = U32(MstpBpdu::sizeWith(unsigned(mstis)));
   CommonBpdu* body = nullptr;
   Weln::Pkt::Ptr pkt = getPkt(this, bodyLen, &body);
   if (!pkt) return;
   U8* bytes = reinterpret_cast<U8*>(body);
   image.cistPartTo(bytes, true);
   MstpBpdu* b = reinterpret_cast<MstpBpdu*>(bytes);
   packMstConfigId(this, b, mstis);
   KIV_TRACE(stpPktTrace, 8, "Mstp bpdu tx on port ", mstPortSmTraceName(this), "\n",
             (MstpBpduInFrame{b, MstpBpdu::size}));
   if (mstis) {
      std::memcpy(bytes + MstpBpdu::size, messages.data(), mstis * MstiConfigMessage::size);
   }
   checkAgainstMirrors(this, bytes, bodyLen, mstis);
   KIV_TRACE(stpPktTrace, 6, "Mstp bpdu tx on port ", mstPortSmTraceName(this), "\n",
             (MstpBpduInFrame{b, bodyLen}));
   portSmTxPkt(portSm_, pkt);
}

// The hello timer.

void MstPortSm::handleHelloWhen() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   KIV_TRACE(stpTraceHandle(), 7, "helloWhen expired for ", name());
   // Nothing else records an expiry: without this, a timer that is not armed again
   // would still read running, and a later hello request would never arm it.
   helloWhenStateIs(timerExpired);
   if (!cistMstiPortInfo()) {
      KIV_TRACE(stpPktTrace, 6, "Exiting handleHelloWhen, no cist for port ",
                mstPortSmTraceName(this));
      doSetTimer(helloWhenId, Kiv::Seconds(U32(initHelloTime_) % 256));
      return;
   }
   bool due = portStatus()->helloWhenRequestSize() > 0 ? true : newInfo_;
   if (!due && !cistMstiPortInfo()->mstiPortStatus()->bridgeAssuranceStatus()) return;
   txNextTurn();
   doSetTimer(helloWhenId, helloTimeSeconds(imageHelloTime(this)));
}

void MstPortSm::handleTxHoldRelease() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ == smRunModeStandby || !newInfo_) return;
   KIV_TRACE(stpTraceHandle(), 7, "Transmit hold released for ", name());
   txNextTurn();
}

void MstPortSm::handleHelloWhenRequest() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   doHelloWhenRequest();
}

void MstPortSm::handleHelloWhenRequest(InstanceId id) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " ", id);
   if (initialized_) doHelloWhenRequest();
}

void MstPortSm::doHelloWhenRequest() {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   bool requested = portStatus() && portStatus()->helloWhenRequestSize() > 0;
   bool assured =
       cistMstiPortInfo() && cistMstiPortInfo()->mstiPortStatus()->bridgeAssuranceStatus();
   if (!requested && !assured) {
      doSetTimer(helloWhenId, Kiv::infiniteSeconds);
      return;
   }
   // A running hello timer is never shortened or restarted here.
   if (helloWhenState() == timerRunning) return;
   if (cistMstiPortInfo()) {
      doSetTimer(
          helloWhenId,
          helloTimeSeconds(cistMstiPortInfo()->mstiPortStatus()->designatedTimes().helloTime()));
      return;
   }
   KIV_TRACE(stpPktTrace, 6, "Exiting handleHelloWhenRequest, no cist for port ",
             mstPortSmTraceName(this));
   doSetTimer(helloWhenId, initHelloTime_);
}

void MstPortSm::txNextTurn() {
   txDue_ = true;
   mstSm_->transmitNextTurn(this);
}

namespace {

// The cache lines of the first `bytes` of `object` (at most `linesMax` of them).
template <class T> void prefetchLines(const T* object, size_t linesMax) {
   constexpr size_t line = 64;
   const char* p = reinterpret_cast<const char*>(object);
   size_t lines = std::min(linesMax, (sizeof(T) + line - 1) / line);
   for (size_t i = 0; i < lines; ++i) __builtin_prefetch(p + i * line);
}

} // namespace

void MstPortSm::prefetchForTransmit() const { prefetchLines(this, 16); }

void MstPortSm::prefetchTransmitInputs() const {
   if (portStatus_) prefetchLines(portStatus_.ptr(), 4);
   if (stpiPortConfig_) prefetchLines(stpiPortConfig_.ptr(), 2);
   __builtin_prefetch(reactors_.get());
}

void runPortTransmitSm(MstPortSm* sm) {
   KIV_TRACE(stpEpochTrace, 9, "Running port tx state machine for MstPortSm ",
             mstPortSmTraceName(sm));
   if (!sm->txDue()) return;
   sm->txDueIs(false);
   U32 sentBefore = sm->counters().bpduTx();
   sm->doTxBpdu();
   // Every BPDU sent clears newInfo; one held back keeps it for a later epoch or hello.
   KIV_ASSERT(sentBefore == sm->counters().bpduTx() || !sm->newInfo());
}

double txHoldPeriod(Kiv::Seconds now, U32 bridgeHelloTimeMs) {
   double helloMs = std::max(1000.0, double(bridgeHelloTimeMs));
   return std::floor(now * 2.0 * (1000.0 / helloMs));
}

Kiv::Seconds txHoldReleaseWait(Kiv::Seconds now, double lastTxTime, U32 txCount, U32 txHoldCount,
                               U32 bridgeHelloTimeMs) {
   double helloMs = std::max(1000.0, double(bridgeHelloTimeMs));
   double period = lastTxTime + double(txCount) - double(txHoldCount) + 1.0;
   Kiv::Seconds wait = std::max(0.0, period * helloMs / 2000.0 - now);
   // The period's first instant as txHoldPeriod rounds the timer's time, so that the
   // port is not woken a hair too early and held again at the same instant.
   while (txHoldPeriod(now + wait, bridgeHelloTimeMs) < period) {
      wait = std::nextafter(wait, Kiv::infiniteSeconds);
   }
   return wait;
}

} // namespace Stp
