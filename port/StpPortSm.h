// The packet-port machine of one interface. So far only what the engine's transmit
// needs: the interface's packet access and the hand-off of a finished frame to it. The
// receive path, the rate limiter and the guards come with the port packet access.
#pragma once
#include "kiv/Ptr.h"
#include "kiv/String.h"
#include "weln/Pam.h"
#include "weln/Pkt.h"

namespace Stp {

class PortSm : public Kiv::PtrInterface {
public:
   explicit PortSm(const Kiv::String8& name) : name_(name) {}

   const Kiv::String8& name() const { return name_; }
   // The interface's packet access; null while the interface has none.
   const Kiv::Ptr<Weln::Pam>& pam() const { return pam_; }
   void pamIs(const Kiv::Ptr<Weln::Pam>& pam) { pam_ = pam; }

   // Sends a finished frame, or drops it when there is no packet access.
   void txPktIs(const Kiv::Ptr<Weln::Pkt>& pkt);

private:
   Kiv::String8 name_;
   Kiv::Ptr<Weln::Pam> pam_;
};

} // namespace Stp
