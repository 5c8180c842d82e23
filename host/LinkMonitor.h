// Interface status from rtnetlink: a dump of every link when it starts, then the link
// events (up, down, new, gone) as they come, with the speed and duplex the driver reports
// (ethtool), from which the host takes path costs and point-to-point.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "kiv/Types.h"

namespace Host {

struct LinkStatus {
   std::string name;
   int ifindex = 0;
   int master = 0; // the ifindex of the bridge it is a port of, 0 when none
   U64 address = 0;
   bool adminUp = false;
   bool operUp = false; // carrier and administratively up
   U32 speedMbps = 0;   // 0: unknown
   bool fullDuplex = true;
   bool isBridge = false;
   bool operator==(const LinkStatus&) const = default;
};

class LinkMonitor {
public:
   // A link appeared or changed (called only when something the host uses changed), or
   // went away.
   typedef std::function<void(const LinkStatus&)> OnLink;
   typedef std::function<void(const LinkStatus& last)> OnLinkGone;

   LinkMonitor(OnLink onLink, OnLinkGone onGone);
   ~LinkMonitor();
   LinkMonitor(const LinkMonitor&) = delete;
   LinkMonitor& operator=(const LinkMonitor&) = delete;

   // A bridge port's state as the kernel reports it (802.1D codes, BR_STATE_*).
   typedef std::function<void(int ifindex, U8 state)> OnBridgePortState;
   void bridgePortStateHandlerIs(OnBridgePortState handler) {
      onBridgePortState_ = std::move(handler);
   }

   // Opens the socket, dumps the links and watches for events on the activity loop.
   bool start();
   const std::map<int, LinkStatus>& links() const { return links_; }
   const LinkStatus* link(const std::string& name) const;
   // Reads every message waiting (the loop's reader).
   void onReadable();
   // One netlink message buffer; public for the tests.
   void messagesIs(const U8* data, size_t length);

private:
   void linkMessage(int type, const U8* msg, size_t length);
   void bridgePortMessage(const U8* msg, size_t length);
   void dump();

   OnLink onLink_;
   OnLinkGone onGone_;
   OnBridgePortState onBridgePortState_;
   int fd_ = -1;
   std::map<int, LinkStatus> links_;
};

// The speed and duplex the driver of `name` reports; false when it reports none.
bool linkSpeed(const std::string& name, U32& speedMbps, bool& fullDuplex);

// "02:00:00:00:00:01".
std::string macText(U64 address);
// The same written at `text` (macTextSize bytes, with the terminating zero); returns its end.
constexpr size_t macTextSize = 18;
char* macTextAt(U64 address, char* text);

// The 802.1D-2004 17.14 recommended path cost of a link speed (20 Tb/s / speed), 20000
// (1 Gb/s) when the speed is unknown.
U32 pathCostForSpeed(U32 speedMbps);

} // namespace Host
