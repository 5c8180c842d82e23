// The packet access the packet-access manager opens for one interface: an Ethernet
// packet access that knows its device and the capture settings it was opened with.
#pragma once
#include "weln/BpfProgram.h"
#include "weln/EthAddr.h"
#include "weln/EthDevPam.h"
#include "weln/IntfId.h"

namespace Interface {

struct EthCaptureSettings {
   U32 ethProtocol = 0;
   Weln::BpfProgram filter;
   Weln::EthAddr ethAddr;
   bool createKivFileDescOnEnabled = true;
   bool perIntfSocket = false;
   U32 sockPrio = 0;
};

class CaptureEthDevPam : public Weln::EthDevPam {
public:
   typedef Kiv::Ptr<CaptureEthDevPam> Ptr;
   CaptureEthDevPam(const Weln::IntfId& intfId, const Kiv::String8& deviceName,
                    const EthCaptureSettings& settings)
       : Weln::EthDevPam(intfId.stringValue()), intfId_(intfId), deviceName_(deviceName),
         settings_(settings) {}
   const char* fwkType() const override { return "Interface::CaptureEthDevPam"; }

   const Weln::IntfId& intfId() const { return intfId_; }
   const Kiv::String8& deviceName() const { return deviceName_; }
   const EthCaptureSettings& settings() const { return settings_; }

private:
   Weln::IntfId intfId_;
   Kiv::String8 deviceName_;
   EthCaptureSettings settings_;
};

} // namespace Interface
