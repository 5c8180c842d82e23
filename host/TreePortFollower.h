// The tree ports of the agent's published status, followed from its root down to every tree
// port's status entity: a tree port is listed when its state, role or flush count changes
// and when it comes or goes, so that a loop turn looks at those alone. A hello round that
// changes nothing lists nothing, however many VLANs the ports carry.
//
// Each tree port keeps what the host did for it (the state programmed and acknowledged, the
// flush count acted on, the role last seen). A tree port whose status the agent removed is
// listed once more, to be undone, and then forgotten.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/StpStatus.h"

namespace Host {

class TreePortFollower {
public:
   struct TreePort {
      Kiv::String8 tree;
      std::string port;
      U16 instance = 0;
      // Whether `state` was programmed and acknowledged; a tree port that is not is
      // programmed and acknowledged afresh when next looked at.
      bool programmed = false;
      U8 state = 0;
      U8 role = 0;
      U32 flushSeen = 0;
      // Its status; null once the agent removed it.
      Kiv::Ptr<const Stp::MstiPortStatus> status;
   };

   TreePortFollower();
   ~TreePortFollower();
   TreePortFollower(const TreePortFollower&) = delete;
   TreePortFollower& operator=(const TreePortFollower&) = delete;

   // Follows `status` (null: none); a status other than the one followed so far is taken
   // afresh, its tree ports listed, those of the former one listed as gone.
   void statusIs(const Kiv::Ptr<const Stp::Status>& status);

   // Hands each listed tree port to `look`, once, in the order listed; one whose status is
   // gone is forgotten afterwards unless it was listed again meanwhile.
   void listedTake(const std::function<void(TreePort&)>& look);
   // Listed again (after what was programmed for it no longer holds).
   void listedIs(TreePort& treePort);

   TreePort* treePort(const std::string& tree, const std::string& port);
   // Every tree port followed, gone ones included.
   void forEach(const std::function<void(TreePort&)>& f);
   size_t size() const { return watches_.size(); }

private:
   class Watch;
   class TreeWatch;
   class SetWatch;
   class StatusWatch;
   typedef std::pair<std::string, std::string> Key; // tree, port

   // The tree port `port` of `tree` has the status `status` now (null: none).
   void treePortIs(const Kiv::String8& tree, U16 instance, const std::string& port,
                   const Kiv::Ptr<const Stp::MstiPortStatus>& status);
   // Every tree port of `tree` is gone (to be taken again from the tree's status, if any).
   void treeGone(const Kiv::String8& tree);
   void list(Watch& w);
   void forget(Watch& w);

   std::map<Key, Kiv::Ptr<Watch>> watches_;
   std::vector<Kiv::Ptr<Watch>> listed_;
   Kiv::Ptr<StatusWatch> status_;
};

} // namespace Host
