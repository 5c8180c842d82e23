// What Port Transmit needs of the interface's packet-port machine. The engine declares
// it and the port layer defines it, so that no engine unit includes a header above the
// engine.
#pragma once
#include "kiv/Ptr.h"
#include "weln/Pkt.h"

namespace Stp {

class PortSm;

// The interface has a packet access to send through.
bool portSmHasPam(const PortSm* portSm);
// Sends a finished frame, or drops it when there is no packet access.
void portSmTxPkt(PortSm* portSm, const Kiv::Ptr<Weln::Pkt>& pkt);
// Turns the port's MST-PVST border on or off (mcheck turns it off).
void portSmEnableMstPvstBorder(PortSm* portSm, bool enable);

} // namespace Stp
