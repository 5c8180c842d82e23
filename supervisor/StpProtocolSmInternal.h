// What the supervisor's source files share and nobody else sees: its reactors, the
// mirror-root holder, its assertion and its trace statements.
#pragma once
#include "engine/Reactor.h"
#include "kiv/Exception.h"
#include "kiv/Trace.h"
#include "supervisor/StpProtocolSm.h"

// The supervisor is one unit split over several files; its assertions name that unit.
#define STP_PROTO_ASSERT(expr)                                                      \
   ((expr) ? (void)0                                                                \
           : ::Kiv::assertionFailed(#expr, "supervisor/StpProtocolSm.cc", __LINE__, \
                                    __PRETTY_FUNCTION__))

// The same, with the assertion's text as the invariant is known by.
#define STP_PROTO_ASSERT_AS(expr, text)                                            \
   ((expr) ? (void)0                                                               \
           : ::Kiv::assertionFailed(text, "supervisor/StpProtocolSm.cc", __LINE__, \
                                    __PRETTY_FUNCTION__))

#define STP_PROTO_TRACE(level, ...) KIV_TRACE(::Stp::protocolSmTraceHandle(), level, __VA_ARGS__)
#define STP_PROTO_TRACE_ENTRY(...) KIV_TRACE_ENTRY(::Stp::protocolSmTraceHandle(), __VA_ARGS__)
// A statement that starts with the function's signature, at another level than entry.
#define STP_PROTO_TRACE_SIGNATURE(level, ...)                                                 \
   do {                                                                                       \
      static ::U32 kivTraceMsgId = 0;                                                         \
      ::Kiv::traceStatement(                                                                  \
          ::Stp::protocolSmTraceHandle(), KIV_TRACE_PIECE(::Kiv::unknownObjectName), (level), \
          kivTraceMsgId, __FILE__, __LINE__, __PRETTY_FUNCTION__,                             \
          ::Kiv::TraceSignature {} KIV_TRACE_PIECES(__VA_ARGS__));                            \
   } while (0)

namespace Stp {

// Watches the configuration except for its port entries, which KivPortConfigs follows on the same
// Config. Entries of stpiConfig are keyed by instance-set name, so one changed set can be handled
// without walking the others.
class ProtocolSm::KivConfig
    : public KeyedReactor<ProtocolSm::KivConfig, ProtocolSm, const Config, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   // A notification of every attribute delivers them in this order.
   static constexpr Entry entries[] = {
       {Kiv::Entity::versionAttrId, &ProtocolSm::handleVersion},
       {Config::portChannelGuardEnabledAttrId, &ProtocolSm::handlePortChannelGuardEnabled},
       {Config::mstPvstBorderAttrId, &ProtocolSm::evalMstPvstBorderEffective},
       {Config::stpiConfigAttrId, nullptr},
       {Config::counterUpdateRequestTimeAttrId, &ProtocolSm::handleCounterUpdateRequest},
   };
   // This order differs from the one in entries: the instance sets come before the version here,
   // as in the active case of handleRunMode, which calls handleStpiConfig before handleVersion.
   // Keep the two tables apart when adding an attribute, and decide its place in each.
   static constexpr Handler repointOrder[] = {
       &ProtocolSm::handlePortChannelGuardEnabled, &ProtocolSm::handleStpiConfig,
       &ProtocolSm::handleVersion, &ProtocolSm::evalMstPvstBorderEffective,
       &ProtocolSm::handleCounterUpdateRequest};
   // The attribute named here is the one with a null handler in entries: it has no plain handler
   // there because it is served by the keyed and whole handlers below.
   static constexpr Kiv::AttributeId keyedId = Config::stpiConfigAttrId;
   // The same function name initializes this and wholeHandler; the declared pointer type picks the
   // overload, with a name here and without one below.
   static constexpr KeyedHandler keyedHandler = &ProtocolSm::handleStpiConfig;
   static constexpr Handler wholeHandler = &ProtocolSm::handleStpiConfig;

   void onVersion() override { enter(Kiv::Entity::versionAttrId); }
   void onPortChannelGuardEnabled() override { enter(Config::portChannelGuardEnabledAttrId); }
   void onMstPvstBorder() override { enter(Config::mstPvstBorderAttrId); }
   void onStpiConfig(Kiv::Name name) override { enterKeyed(name); }
   void onStpiConfig() override { enterWhole(); }
   void onCounterUpdateRequestTime() override { enter(Config::counterUpdateRequestTimeAttrId); }
};

// The configuration's port entries, by interface name.
class ProtocolSm::KivPortConfigs
    : public KeyedReactor<ProtocolSm::KivPortConfigs, ProtocolSm, const Config, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Entry entries[] = {{Config::portConfigAttrId, nullptr}};
   // Handling a new configuration goes through the whole-collection overload, so ports that the
   // new one lacks are visited as well as those it has.
   static constexpr Handler repointOrder[] = {&ProtocolSm::handlePortConfig};
   static constexpr Kiv::AttributeId keyedId = Config::portConfigAttrId;
   static constexpr KeyedHandler keyedHandler = &ProtocolSm::handlePortConfig;
   // Outside standby, handlePortConfig() visits the union of the configured ports, the interface
   // machines and the ports of each instance set. With entries for ports A and B and machines for
   // B and C, it handles A, B and C once each; C has no entry left, so its port machines are shut
   // down.
   static constexpr Handler wholeHandler = &ProtocolSm::handlePortConfig;

   void onPortConfig(Kiv::Name name) override { enterKeyed(name); }
   void onPortConfig() override { enterWhole(); }
};

// Takes Status without const, unlike the configuration reactors: the supervisor also writes this
// entity, for example its stable flag and its last restart time.
class ProtocolSm::KivStatus
    : public KeyedReactor<ProtocolSm::KivStatus, ProtocolSm, Status, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Entry entries[] = {
       {Status::stpiStatusAttrId, nullptr},
       {Status::stableAttrId, &ProtocolSm::handleStable},
   };
   // The instance sets' status is handled before the stable flag, the same order as in entries,
   // where the first has no plain handler.
   static constexpr Handler repointOrder[] = {&ProtocolSm::handleStpiStatus,
                                              &ProtocolSm::handleStable};
   static constexpr Kiv::AttributeId keyedId = Status::stpiStatusAttrId;
   static constexpr KeyedHandler keyedHandler = &ProtocolSm::handleStpiStatus;
   static constexpr Handler wholeHandler = &ProtocolSm::handleStpiStatus;

   void onStpiStatus(Kiv::Name name) override { enterKeyed(name); }
   void onStpiStatus() override { enterWhole(); }
   void onStable() override { enter(Status::stableAttrId); }
   // The syncers are mirrored at once, never deferred, and stop with the teardown.
   void onStableCounterSyncer(Kiv::Name name) override;
   // Calls the supervisor directly instead of going through enter, which is what keeps the
   // mirroring immediate. Both checks are needed: there may be no status watched, or no owner to
   // mirror into.
   void onStableCounterSyncerkivImmediate() override {
      if (watched() && owner()) owner()->doMirrorStableCounterSyncers();
   }

   // Re-pointing also mirrors the new status's syncers.
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      // The cast gives null for a null notifier and for one of another type, so either one ends
      // the watching of the current status.
      auto typed = dynamic_cast<const Status*>(notifier.ptr());
      // Setting the same status again stops here; otherwise the handlers and the mirroring would
      // run a second time for nothing new.
      if (typed == notifierRaw()) return;
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      // The base already points at the new status when the handlers run. The syncers are mirrored
      // after them, and registration comes last, also when the new status is null.
      if (typed) runRepointHandlers();
      if (typed && watched() && owner()) owner()->doMirrorStableCounterSyncers();
      registerWithNotifier();
   }
};

// Follows packet access per interface, keyed by interface id and not by name. A port's start looks
// its pam up once and goes on without one if there is none, so a pam that appears later is
// reported through here.
class ProtocolSm::KivPamColl : public KeyedReactor<ProtocolSm::KivPamColl, ProtocolSm,
                                                   Interface::EthDevPamCollection, Weln::IntfId> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Entry entries[] = {
       {Interface::EthDevPamCollection::intfPamAttrId, nullptr},
   };
   static constexpr Handler repointOrder[] = {&ProtocolSm::handlePam};
   static constexpr Kiv::AttributeId keyedId = Interface::EthDevPamCollection::intfPamAttrId;
   static constexpr KeyedHandler keyedHandler = &ProtocolSm::handlePam;
   static constexpr Handler wholeHandler = &ProtocolSm::handlePam;

   void onIntfPam(Weln::IntfId id) override { enterKeyed(id); }
   void onIntfPam() override { enterWhole(); }
};

// The stable-delay timer; it owns the supervisor's wheel and runs nothing when re-pointed.
class ProtocolSm::KivTimerWheel
    : public Reactor<ProtocolSm::KivTimerWheel, ProtocolSm, Brel::TimerWheel> {
public:
   // The first activity is for this reactor, the second for the wheel it makes. The tick sets how
   // finely delays can be told apart for the timers that share this wheel, including the batches
   // of deferred trees.
   KivTimerWheel(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                 const Kiv::Ptr<Kiv::ActivityConfig>& wheelActivity,
                 const Kiv::Ptr<const Kiv::Clock>& clock, U32 tickMsecs, U32 initialMaxTicks,
                 bool preserveOrder, U32 bucketSize, ProtocolSm* owner)
       : Reactor(activity,
                 Kiv::make<Brel::TimerWheel>(wheelActivity, clock, tickMsecs, initialMaxTicks,
                                             preserveOrder, bucketSize),
                 owner) {}
   // On entry into active mode with a status that is not stable, handleRunMode arms this delay:
   // the status's own value, or 10 seconds when that is negative or not a number.
   static constexpr Entry entries[] = {
       {Kiv::TimerNotifiee::timeAttrId, &ProtocolSm::handleStableDelayWhile}};
   // Never run: a re-point runs nothing (notifierIs below).
   static constexpr Handler repointOrder[] = {&ProtocolSm::handleStableDelayWhile};
   void onTime() override { enter(Kiv::TimerNotifiee::timeAttrId); }
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const Brel::TimerWheel*>(notifier.ptr());
      if (typed == notifierRaw()) return;
      // No handlers are run after this, unlike in KivStatus: running them would call
      // handleStableDelayWhile as if the delay had expired at the moment the wheel was set.
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      registerWithNotifier();
   }
};

// Paces the deferred trees on the wheel that KivTimerWheel owns. It is set up on switchover, on
// entry into active mode, or by the first deferred tree if neither came before. An expiry makes up
// for rounding by the wheel: with a batch delay of 0.02 s and 0.1 s since the last batch,
// handleMstiSmProcessWhile runs five batches, or fewer when the queue is shorter.
class ProtocolSm::KivMstiSmProcessWhile
    : public TimerReactor<ProtocolSm::KivMstiSmProcessWhile, ProtocolSm, const Brel::TimerWheel,
                          &ProtocolSm::handleMstiSmProcessWhile> {
public:
   using TimerReactor::TimerReactor;
};

// One stable-counter syncer of the status; its one entry runs at once.
class ProtocolSm::KivStableCounterSyncer
    : public PassiveReactor<ProtocolSm, const StableCounterSyncer> {
public:
   using PassiveReactor::PassiveReactor;

   // The watched syncer's name; empty while it watches none.
   Kiv::Name name() const { return watched() ? watched()->name() : Kiv::Name(); }
   void protocolSmIs(ProtocolSm* protocolSm) { ownerIs(protocolSm); }

   // A notification that arrives once the reactor is marked for deletion is dropped, so a teardown
   // in progress does no more syncing work.
   void onStableCounterSynced() override {
      if (!kivMarkedForDeletion()) handleSynced();
   }
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const StableCounterSyncer*>(notifier.ptr());
      if (typed == notifierRaw()) return;
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      // Taking on a syncer handles it once right away, without waiting for its next notification.
      // Nothing is handled when the watch ends or the reactor is being deleted.
      if (typed && !kivMarkedForDeletion()) handleSynced();
      registerWithNotifier();
   }
   void handleSynced();
};

// The holder of one mirror root in the supervisor's mstInfo collection.
class ProtocolSm::KivMstInfo : public Kiv::PtrInterface {
public:
   // The returned root is discarded here, which drops the holder's reference; the root lives on
   // only if someone else still holds it.
   ~KivMstInfo() override { mstInfoDel(); }
   const Kiv::Ptr<MstInfo>& mstInfo() const { return mstInfo_; }
   // Builds a root without storing it; mstInfoIs is what puts one into the holder.
   Kiv::Ptr<MstInfo> newMstInfo(const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                                const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm) {
      return Kiv::make<MstInfo>(name, config, status, protocolSm);
   }
   // The root it holds when built from the same four values, else a new one in its place.
   Kiv::Ptr<MstInfo> mstInfoIs(const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                               const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm) {
      // The name is compared by value, the configuration, status and supervisor by identity. A
      // Config made again under the same name therefore gets a new root, and no root keeps reading
      // an entity that was replaced.
      if (!mstInfo_ || mstInfo_->name() != name || mstInfo_->config() != config ||
          mstInfo_->status() != status || mstInfo_->protocolSm() != protocolSm) {
         // The new root is complete before the assignment releases the old one, so both exist for
         // a moment.
         mstInfo_ = newMstInfo(name, config, status, protocolSm);
      }
      return Kiv::ValidPtr<MstInfo>(mstInfo_);
   }
   // Hands the root to the caller, who decides how long it lives; null when the holder was empty,
   // so calling it twice does no harm.
   Kiv::Ptr<MstInfo> mstInfoDel() {
      Kiv::Ptr<MstInfo> root = std::move(mstInfo_);
      // The member is null before the root can be destroyed, so code that runs during its
      // destruction finds an empty holder and not a dying root.
      mstInfo_ = nullptr;
      return root;
   }

private:
   // Null until mstInfoIs is first called and again after mstInfoDel, so readers of mstInfo() must
   // check it.
   Kiv::Ptr<MstInfo> mstInfo_;
};

} // namespace Stp
