/*
 * Mirrors a status hierarchy of instance sets, trees and tree ports as one flat map keyed by tree
 * and port name, with a queue of the tree ports to look at. StatusWatch, SetWatch and TreeWatch
 * each follow one collection and make or drop what lies below it; TreeWatch reports through
 * treePortIs and treeGone, which update the map. A Watch whose attributes change queues itself
 * with list. The owner drains the queue with listedTake, where entries without a status are
 * erased, so a removed tree port is seen once more before it disappears.
 */
#include "host/TreePortFollower.h"

namespace Host {

// One tree port's status: its state, role and flush count list it.
class TreePortFollower::Watch : public Stp::MstiPortStatus::NotifieeConst {
public:
   Watch(TreePortFollower* follower, const std::string& tree, const std::string& port)
       : follower_(follower) {
      treePort.tree = tree;
      treePort.port = port;
      kivInterestIs(kivSlotsOf<Watch>());
   }
   ~Watch() override { isRegisteredNotifieeIs(false); }
   void statusIs(const Kiv::Ptr<const Stp::MstiPortStatus>& status) {
      if (status.ptr() == treePort.status.ptr()) return;
      treePort.status = status;
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onState() override { follower_->list(*this); }
   void onRole() override { follower_->list(*this); }
   void onFdbFlush() override { follower_->list(*this); }

   TreePort treePort;
   // True from list until listedTake takes the watch; it keeps a watch from being queued twice.
   bool listed = false;

private:
   TreePortFollower* follower_;
};

// The watches of a collection's entries, by name: an entry replaced is watched afresh, and
// the watch of one that goes is told so.
template <class W> class EntryWatches {
public:
   template <class E>
   void entryIs(TreePortFollower* follower, const std::string& name,
                const Kiv::Ptr<const E>& entry) {
      auto it = watches_.find(name);
      if (it != watches_.end() && it->second->notifierRaw() == entry.ptr()) return;
      if (it != watches_.end()) {
         // This reference keeps the former watch alive after the erase, so that gone can still be
         // called on it.
         Kiv::Ptr<W> former = it->second;
         watches_.erase(it);
         // The former watch must report its loss before the new one is made: both work on the same
         // tree names, so the other order would clear the statuses just taken.
         former->gone();
      }
      if (entry) watches_.emplace(name, Kiv::make<W>(follower, entry));
   }
   void gone() {
      std::map<std::string, Kiv::Ptr<W>> watches;
      watches.swap(watches_);
      for (const auto& [name, w] : watches) w->gone();
   }

private:
   std::map<std::string, Kiv::Ptr<W>> watches_;
};

// One tree: its tree ports come and go.
class TreePortFollower::TreeWatch : public Stp::MstiStatus::NotifieeConst {
public:
   TreeWatch(TreePortFollower* follower, const Kiv::Ptr<const Stp::MstiStatus>& tree)
       : follower_(follower) {
      notifierIs(tree);
      kivInterestIs(kivSlotsOf<TreeWatch>());
      isRegisteredNotifieeIs(true);
      // Takes the ports that exist already. The handler reads notifier(), so the tree has to be
      // set before this.
      onMstiPortStatus();
   }
   ~TreeWatch() override { isRegisteredNotifieeIs(false); }
   void onMstiPortStatus(Kiv::Name port) override {
      const Stp::MstiStatus* tree = notifier().ptr();
      follower_->treePortIs(tree->name(), U16(tree->instanceId()), port,
                            tree->mstiPortStatus(port));
   }
   // The whole collection: every tree port taken again.
   void onMstiPortStatus() override {
      // Clearing first finds the ports that went. With A and B followed and only A left, both lose
      // their status, the loop gives A its own back, and B stays listed without one.
      gone();
      for (auto it = notifier()->mstiPortStatusIter(); it; ++it) onMstiPortStatus(it.key());
   }
   void gone() { follower_->treeGone(notifier()->name()); }

private:
   TreePortFollower* follower_;
};

// One instance set: its trees come and go.
class TreePortFollower::SetWatch : public Stp::StpiStatus::NotifieeConst {
public:
   SetWatch(TreePortFollower* follower, const Kiv::Ptr<const Stp::StpiStatus>& set)
       : follower_(follower) {
      notifierIs(set);
      kivInterestIs(kivSlotsOf<SetWatch>());
      isRegisteredNotifieeIs(true);
      onMstiStatus();
   }
   ~SetWatch() override { isRegisteredNotifieeIs(false); }
   void onMstiStatus(Kiv::Name name) override {
      trees_.entryIs(follower_, name,
                     Kiv::Ptr<const Stp::MstiStatus>(notifier()->mstiStatus(name)));
   }
   void onMstiStatus() override {
      // Even unchanged trees get new watches here, but the TreePort records live in the follower's
      // map and keep what the host stored in them.
      trees_.gone();
      for (auto it = notifier()->mstiStatusIter(); it; ++it) onMstiStatus(it.key());
   }
   void gone() { trees_.gone(); }

private:
   TreePortFollower* follower_;
   EntryWatches<TreeWatch> trees_;
};

// The status: its instance sets come and go.
class TreePortFollower::StatusWatch : public Stp::Status::NotifieeConst {
public:
   StatusWatch(TreePortFollower* follower, const Kiv::Ptr<const Stp::Status>& status)
       : follower_(follower) {
      notifierIs(status);
      kivInterestIs(kivSlotsOf<StatusWatch>());
      isRegisteredNotifieeIs(true);
      onStpiStatus();
   }
   ~StatusWatch() override { isRegisteredNotifieeIs(false); }
   void onStpiStatus(Kiv::Name name) override {
      sets_.entryIs(follower_, name, Kiv::Ptr<const Stp::StpiStatus>(notifier()->stpiStatus(name)));
   }
   void onStpiStatus() override {
      sets_.gone();
      for (auto it = notifier()->stpiStatusIter(); it; ++it) onStpiStatus(it.key());
   }

private:
   TreePortFollower* follower_;
   EntryWatches<SetWatch> sets_;
};

TreePortFollower::TreePortFollower() = default;

TreePortFollower::~TreePortFollower() {
   // The collection watches hold a plain pointer to this follower, so they are released before the
   // queue and the map.
   status_ = nullptr;
   listed_.clear();
   watches_.clear();
}

void TreePortFollower::statusIs(const Kiv::Ptr<const Stp::Status>& status) {
   if (status_ ? status_->notifierRaw() == status.ptr() : !status) return;
   status_ = nullptr;
   // Dropping the StatusWatch reports nothing by itself, so each tree port is marked gone here.
   // The entries stay, and one that the new status also has gets its record back.
   for (auto& [key, w] : watches_) {
      w->statusIs(nullptr);
      list(*w);
   }
   if (status) status_ = Kiv::make<StatusWatch>(this, status);
}

void TreePortFollower::listedTake(const std::function<void(TreePort&)>& look) {
   std::vector<Kiv::Ptr<Watch>> listed;
   // Whatever is listed while look runs goes into the emptied queue and waits for the next call.
   listed.swap(listed_);
   for (const Kiv::Ptr<Watch>& w : listed) {
      if (!w->listed) continue;
      // Cleared before look, so that a change made inside it can list the tree port again.
      w->listed = false;
      look(w->treePort);
      if (!w->treePort.status && !w->listed) forget(*w);
   }
}

// The map is being walked while f runs, so f must not call listedTake, which may erase entries.
void TreePortFollower::forEach(const std::function<void(TreePort&)>& f) {
   for (auto& [key, w] : watches_) f(w->treePort);
}

void TreePortFollower::listedIs(TreePort& treePort) {
   auto it = watches_.find({treePort.tree, treePort.port});
   // The address is compared too, so a copy with the same names lists nothing.
   if (it != watches_.end() && &it->second->treePort == &treePort) list(*it->second);
}

TreePortFollower::TreePort* TreePortFollower::treePort(const std::string& tree,
                                                       const std::string& port) {
   auto it = watches_.find({tree, port});
   return it == watches_.end() ? nullptr : &it->second->treePort;
}

void TreePortFollower::treePortIs(const Kiv::String8& tree, U16 instance, const std::string& port,
                                  const Kiv::Ptr<const Stp::MstiPortStatus>& status) {
   auto it = watches_.find({tree, port});
   if (it == watches_.end()) {
      if (!status) return;
      it = watches_.emplace(Key(tree, port), Kiv::make<Watch>(this, tree, port)).first;
   }
   Watch& w = *it->second;
   w.treePort.instance = instance;
   w.statusIs(status);
   list(w);
}

void TreePortFollower::treeGone(const Kiv::String8& tree) {
   // Keys sort by tree first, so the ports of a tree lie together: among (a,1), (b,1), (b,2),
   // (c,1), tree b covers the middle two and the walk stops at c.
   for (auto it = watches_.lower_bound({tree, ""}); it != watches_.end() && it->first.first == tree;
        ++it) {
      it->second->statusIs(nullptr);
      list(*it->second);
   }
}

void TreePortFollower::list(Watch& w) {
   if (w.listed) return;
   w.listed = true;
   listed_.push_back(Kiv::Ptr<Watch>(&w));
}

void TreePortFollower::forget(Watch& w) {
   auto it = watches_.find({w.treePort.tree, w.treePort.port});
   // Erases only this very watch, not another under the same key. The caller needs its own
   // reference to w, as listedTake has in its local vector.
   if (it != watches_.end() && it->second.ptr() == &w) watches_.erase(it);
}

} // namespace Host
