// Follows a directory of interface statuses: the directory's entries coming and going
// and every attribute change inside an entry, each reported by interface id.
#pragma once
#include <functional>
#include <map>

#include "model/InterfaceStatus.h"

namespace Interface {

// One reactor watches the directory and one watches each entry; both end in the Changed callback.
// The callback gets an id and no values, so it has to look up the current state itself, and it can
// be called again for an interface whose status is unchanged.
template <class Dir> class IntfStatusFollower {
public:
   typedef std::function<void(const Weln::IntfId&)> Changed;

   IntfStatusFollower(const Kiv::Ptr<const Dir>& dir, Changed changed)
       : changed_(std::move(changed)) {
      if (!dir) return;
      dirReactor_ = Kiv::adopt(new DirReactor(this));
      dirReactor_->notifierIs(dir);
      dirReactor_->isRegisteredNotifieeIs(true);
   }
   ~IntfStatusFollower() {
      // Reactors are reference counted and may outlive this object, for example in the deferred
      // queue, so each is cut loose first; otherwise a late delivery would use a dangling owner_.
      for (auto& [id, reactor] : entryReactors_) reactor->unbind();
      if (dirReactor_) dirReactor_->unbind();
   }
   IntfStatusFollower(const IntfStatusFollower&) = delete;
   IntfStatusFollower& operator=(const IntfStatusFollower&) = delete;

   Kiv::Ptr<const Dir> dir() const { return dirReactor_ ? dirReactor_->notifier() : nullptr; }

   // Reports every interface of the directory, and those it watched that are gone.
   void doSyncAll() {
      auto d = dir();
      // The ids are gathered before any is handled, since handleIntf adds to and erases from
      // entryReactors_. With 1 and 2 in the directory and 2 and 3 watched, the list is 1, 2, 3,
      // and handling 3 drops its reactor.
      std::vector<Weln::IntfId> ids;
      if (d) {
         for (auto it = d->intfStatusIter(); it; ++it) ids.push_back(it.key());
      }
      for (auto& [id, reactor] : entryReactors_) {
         if (!d || !d->intfStatus(id)) ids.push_back(id);
      }
      for (const Weln::IntfId& id : ids) handleIntf(id);
   }

private:
   class DirReactor : public Dir::NotifieeConst {
   public:
      explicit DirReactor(IntfStatusFollower* owner) : owner_(owner) {}
      void unbind() {
         owner_ = nullptr;
         this->isRegisteredNotifieeIs(false);
      }
      void onIntfStatus(Weln::IntfId id) override {
         if (owner_) owner_->handleIntf(id);
      }
      void onIntfStatuskivImmediate() override {
         if (owner_) owner_->doSyncAll();
      }
      void onIntfStatus() override {
         if (owner_) owner_->doSyncAll();
      }

   private:
      IntfStatusFollower* owner_;
   };

   class EntryReactor : public IntfStatus::NotifieeConst {
   public:
      EntryReactor(IntfStatusFollower* owner, const Weln::IntfId& id) : owner_(owner), id_(id) {}
      void unbind() {
         owner_ = nullptr;
         isRegisteredNotifieeIs(false);
      }
      void onOperStatus() override { changed(); }
      void onEthernet() override { changed(); }
      void onBridged() override { changed(); }
      void onDeviceName() override { changed(); }

   private:
      void changed() {
         if (owner_) owner_->changed_(id_);
      }
      IntfStatusFollower* owner_;
      Weln::IntfId id_;
   };

   void handleIntf(const Weln::IntfId& id) {
      auto d = dir();
      Kiv::Ptr<const IntfStatus> entry =
          d ? Kiv::Ptr<const IntfStatus>(d->intfStatus(id)) : nullptr;
      auto it = entryReactors_.find(id);
      // An entry deleted and created again under the same id is another object, so comparing
      // pointers, not ids, is what moves the reactor to the new one.
      if (it != entryReactors_.end() && (!entry || it->second->notifierRaw() != entry.ptr())) {
         it->second->unbind();
         entryReactors_.erase(it);
         it = entryReactors_.end();
      }
      if (entry && it == entryReactors_.end()) {
         auto reactor = Kiv::adopt(new EntryReactor(this, id));
         reactor->notifierIs(entry);
         reactor->isRegisteredNotifieeIs(true);
         entryReactors_.emplace(id, reactor);
      }
      // Runs also when the entry is gone, which is how a deletion reaches the owner. The reactor
      // is up to date by then.
      changed_(id);
   }

   Changed changed_;
   Kiv::Ptr<DirReactor> dirReactor_;
   std::map<Weln::IntfId, Kiv::Ptr<EntryReactor>> entryReactors_;
};

} // namespace Interface
