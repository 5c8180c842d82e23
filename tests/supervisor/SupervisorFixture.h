// A protocol supervisor over its twelve entities, the configuration written as the
// configuration side writes it: instance sets, their trees and `enabled`, one step at a
// time, delivered at once or (deferred) on the next turn of the activity loop.
#pragma once
#include <set>
#include <string>

#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSm.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"

namespace SupervisorTesting {

using Names = std::set<std::string>;

class SupervisorFixture : public Testing::PlatformFixture {
protected:
   void SetUp() override;
   void TearDown() override;

   // Builds the supervisor as the agent shell does; a former one goes first.
   Stp::ProtocolSm* supervisorIs(Stp::SmRunMode mode);
   void supervisorDel();
   // Deferral of every deferrable notification until settle().
   void deferredIs(bool deferred) { am()->deferAllNotificationsIs(deferred); }
   void settle() { am()->runPending(); }

   // The tree's configuration, made when absent: "Cist" is instance 0, "MstN" and "VlN"
   // instance N, unless an instance id is given.
   Kiv::Ptr<Stp::MstiConfig> treeIs(const std::string& stpi, const std::string& msti, int id = -1);
   // Enables or disables a tree (made when absent) and lets the notifications settle.
   void enabledIs(const std::string& stpi, const std::string& msti, bool enabled);

   // The port in the instance set, with the per-port settings the instance set uses.
   Kiv::Ptr<Stp::StpiPortConfig> portIs(const std::string& stpi, const std::string& port,
                                        bool ieee = true, bool pvst = false, U16 vlan = 0,
                                        bool untagged = false);
   // Enables or disables the tree port (made when absent) and lets it settle.
   void treePortIs(const std::string& stpi, const std::string& msti, const std::string& port,
                   bool enabled);
   Kiv::Ptr<Stp::MstSm> bridge(const std::string& stpi) const { return sm->mstSm(stpi); }
   Kiv::Ptr<Stp::MstiSm> tree(const std::string& stpi, const std::string& msti) const;
   Kiv::Ptr<Stp::MstiPortStatus> treePortStatus(const std::string& stpi, const std::string& msti,
                                                const std::string& port) const;
   Kiv::Ptr<Stp::MstiPortHw> treePortHw(const std::string& msti, const std::string& port) const;

   // Stable files go to a directory of this test's own, removed at its end.
   void stableFileDirectoryIsPrivate();

   Names runningPvsti() const;
   Names enabledPvsti() const;
   Names bridges() const;
   Names stpiStatuses() const;
   Names statusFollowers() const;
   Names trees(const std::string& stpi) const;

   Kiv::Ptr<Stp::Config> config;
   Kiv::Ptr<Stp::Status> status;
   Kiv::Ptr<Stp::Hw> hw;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguard;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguard;
   Kiv::Ptr<Interface::EthDevPamCollection> pamColl;
   Kiv::Ptr<Stp::ProtoStatus> protoStatus;
   Kiv::Ptr<Stp::StableFileController> stableFiles;
   Kiv::Ptr<Stp::RuxState> rux;
   Kiv::Ptr<Bridging::Topology::Config> brTopoConfig;
   Stp::ProtocolSm::Ptr sm;

private:
   std::string privateStableFileDirectory_;
   Kiv::String8 previousStableFileDirectory_;
};

} // namespace SupervisorTesting
