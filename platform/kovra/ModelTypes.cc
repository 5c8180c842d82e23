// The model entity types an agent mounts, registered by name with the type registry.
#include "kiv/TypeRegistry.h"
#include "model/AgentStartup.h"
#include "model/BridgingTopology.h"
#include "model/BridgingTopologyConfig.h"
#include "model/ErrdisableCause.h"
#include "model/InterfaceStatus.h"
#include "model/Redundancy.h"
#include "model/RuxStatus.h"
#include "model/Stage.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpProtoStatus.h"
#include "model/StpStatus.h"

namespace {

using Kiv::TypeRegistration;

// Each variable exists for the side effect of its constructor, which runs during static
// initialization, before any agent asks for a mount by type name. Nothing refers to these
// variables again, so a linker that takes this object file from a static archive may drop it, and
// the names with it, unless it is told to keep the file.
TypeRegistration<Stp::Config> configType("Stp::Config");
TypeRegistration<Stp::Status> statusType("Stp::Status");
TypeRegistration<Stp::ProtoStatus> protoStatusType("Stp::ProtoStatus");
TypeRegistration<Stp::Hw> hwType("Stp::Hw");
// The string must match the type name in a Mount letter for letter, because a mount of an empty
// path finds its type by that text alone.
TypeRegistration<Interface::AllIntfStatusDir> allIntfStatusDirType("Interface::AllIntfStatusDir");
TypeRegistration<Interface::AllIntfStatusLocalDir> allIntfStatusLocalDirType(
    "Interface::AllIntfStatusLocalDir");
TypeRegistration<Interface::AllIntfConfigDir> allIntfConfigDirType("Interface::AllIntfConfigDir");
TypeRegistration<Bridging::Topology::Status> topoStatusType("Bridging::Topology::Status");
TypeRegistration<Bridging::Topology::Config> topoConfigType("Bridging::Topology::Config");
TypeRegistration<Errdisable::CauseStatus> causeStatusType("Errdisable::CauseStatus");
TypeRegistration<Stage::AgentConfig> stageAgentConfigType("Stage::AgentConfig");
TypeRegistration<Stage::Status> stageStatusType("Stage::Status");
TypeRegistration<Rux::RuxStatus> ruxStatusType("Rux::RuxStatus");
TypeRegistration<Agent::StartupStatus> startupStatusType("Agent::StartupStatus");
TypeRegistration<Redundancy::RedundancyStatus> redundancyStatusType("Redundancy::RedundancyStatus");

} // namespace
