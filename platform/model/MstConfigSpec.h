// The MST region configuration of the bridge (802.1Q-2005 13.7): region name,
// revision level and the VLAN-to-instance mapping from which the digest is computed.
#pragma once
#include <map>
#include <ostream>

#include "kiv/String.h"
#include "kiv/Types.h"
#include "model/ValueText.h"

namespace Stp {

class MstConfigSpec {
public:
   MstConfigSpec() = default;
   MstConfigSpec(const Kiv::String8& regionName, U16 revisionLevel,
                 const Kiv::String8& vlanToInstanceMap)
       : regionName_(regionName), revisionLevel_(revisionLevel),
         vlanToInstanceMap_(vlanToInstanceMap) {}
   MstConfigSpec(TextIter& it, TextIter end);

   const Kiv::String8& regionName() const { return regionName_; }
   void regionNameIs(const Kiv::String8& v) { regionName_ = v; }
   U16 revisionLevel() const { return revisionLevel_; }
   void revisionLevelIs(U16 v) { revisionLevel_ = v; }
   // 4-byte records, each a VLAN id and then its instance id, both big-endian.
   const Kiv::String8& vlanToInstanceMap() const { return vlanToInstanceMap_; }
   void vlanToInstanceMapIs(const Kiv::String8& v) { vlanToInstanceMap_ = v; }
   // Those records for a map of VLAN id to instance id, in ascending VLAN order.
   static Kiv::String8 vlanToInstanceRecords(const std::map<U16, U16>& vlanToInstance);

   bool operator==(const MstConfigSpec&) const = default;

private:
   Kiv::String8 regionName_;
   U16 revisionLevel_ = 0;
   Kiv::String8 vlanToInstanceMap_;
};

Kiv::String8 valueToStrep(const MstConfigSpec& v);
std::ostream& operator<<(std::ostream& os, const MstConfigSpec& v);

} // namespace Stp
