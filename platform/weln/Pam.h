// The packet access of one interface: where the interface's BPDUs leave (and, with the
// receive side, arrive).
#pragma once
#include "kiv/Ptr.h"
#include "weln/Pkt.h"

namespace Weln {

class Pam : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<Pam> Ptr;

   // Queues one complete Ethernet frame for transmission on the interface.
   virtual void txPktIs(const Pkt::Ptr& pkt) = 0;
};

} // namespace Weln
