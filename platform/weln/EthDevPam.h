// The packet access of one Ethernet interface. Beyond what every packet access does it
// carries the spanning-tree mark: set while the spanning-tree agent has taken the
// interface's BPDUs, so that the interface platform does not hand them elsewhere. The
// capture socket behind it belongs to the packet-access manager, which is not built
// here: this one receives nothing and counts what it is given to send.
#pragma once
#include "weln/Pam.h"

namespace Weln {

class EthDevPam : public Pam {
public:
   typedef Kiv::Ptr<EthDevPam> Ptr;

   explicit EthDevPam(const Kiv::Name& name = Kiv::Name()) : Pam(name) {}
   const char* fwkType() const override { return "Weln::EthDevPam"; }

   bool stpEnabled() const { return stpEnabled_; }
   virtual void stpEnabledIs(bool enabled) { stpEnabled_ = enabled; }

   void txPktIs(const Pkt::Ptr&) override { ++txCount_; }
   U64 txCount() const { return txCount_; }

private:
   bool stpEnabled_ = false;
   U64 txCount_ = 0;
};

} // namespace Weln
