/*
 * Creates entities at paths on behalf of mounters and reports the outcome back to them. A mounter
 * gets its group from the manager, adds mounts and closes it; closing runs the mounts in order
 * through EntityManager::doMountOne, directly when blocking, else from a clock turn, and then
 * calls doMountsComplete. A group can outlive both ends, so ~EntityManager and mounterDel clear
 * its pointers to them, and a group that has lost either makes no report.
 */
#include "kovra/Kovra.h"

#include "kiv/Activity.h"
#include "kiv/TypeRegistry.h"

namespace Kovra {

MountStatus mountSuccess() { return mountSuccess_; }

const char* mountStatusText(MountStatus status) {
   switch (status) {
   case mountPending_: return "mountPending";
   case mountSuccess_: return "mountSuccess";
   case mountFailure_: return "mountFailure";
   }
   return "MountStatus(?)";
}

bool validMountMode(std::string_view mode) {
   return mode == "r" || mode == "w" || mode == "wcf" || mode == "wf";
}

bool validMountPath(std::string_view path) {
   if (!path.empty() && path.front() == '/') path.remove_prefix(1);
   if (path.empty()) return false;
   size_t start = 0;
   // The <= lets a trailing slash be caught: for "a/" start becomes 2, the size, and the empty
   // segment found there is refused. For "ab" start becomes 3 and the loop ends.
   while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view segment = path.substr(start, end - start);
      if (segment.empty() || segment == "." || segment == "..") return false;
      for (char c : segment) {
         // Bytes from 0x80 up fail whether char is signed (negative, so below the blank) or
         // unsigned (above '~').
         if (c <= ' ' || c > '~') return false;
      }
      start = end + 1;
   }
   return true;
}

void Mounter::doMountsComplete(MountStatus, const Kiv::Ptr<EntityManager>&) {}

class MountGroup::CompletionTurn : public Kiv::Clock::NotifieeConst {
public:
   explicit CompletionTurn(MountGroup* group) : group_(group) {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~CompletionTurn() override { isRegisteredNotifieeIs(false); }
   void groupIs(MountGroup* group) { group_ = group; }
   void onTime() override {
      if (group_) group_->handleCompletionTurn();
   }

private:
   MountGroup* group_;
};

MountGroup::MountGroup(EntityManager* manager, Mounter* mounter)
    : manager_(manager), mounter_(mounter) {}

MountGroup::~MountGroup() {
   if (completionTurn_) {
      // The turn can outlive the group while something else holds a reference to it; with its
      // group cleared, a late onTime does nothing.
      completionTurn_->groupIs(nullptr);
      completionTurn_->timeMinIs(Kiv::infiniteSeconds);
   }
}

void MountGroup::doMount(const Mount& mount) {
   if (closed_) return;
   mounts_.push_back(mount);
}

void MountGroup::doClose(bool blocking, const Kiv::String8&, Kiv::Seconds) {
   if (closed_) return;
   // Set before completing, so a doMount or doClose made from the completion callback is ignored.
   closed_ = true;
   closedBlocking_ = blocking;
   if (blocking) {
      doComplete();
      return;
   }
   completionTurn_ = Kiv::adopt(new CompletionTurn(this));
   completionTurn_->timeMinIs(Kiv::now());
}

void MountGroup::handleCompletionTurn() {
   completionTurn_->groupIs(nullptr);
   doComplete();
}

void MountGroup::doComplete() {
   // Completion happens once: the status leaves mountPending_ before the first mount, so a nested
   // or repeated call returns here.
   if (status_ != mountPending_) return;
   status_ = mountSuccess_;
   for (size_t i = 0; i < mounts_.size() && manager_; ++i) {
      Kiv::String8 reason = manager_->doMountOne(mounts_[i]);
      if (!reason.empty()) {
         status_ = mountFailure_;
         // The message counts from 1: a bad mode in the second of three mounts gives "mount 2".
         // The third is not tried, and what the first created stays.
         failureReason_ =
             Kiv::format("mount %zu \"%s\": %s", i + 1, mounts_[i].path.c_str(), reason.c_str());
         break;
      }
   }
   if (!manager_ || !mounter_) return;
   // The mounter may drop its last other reference while it handles the completion.
   Kiv::Ptr<Mounter> mounter(mounter_);
   Kiv::Ptr<EntityManager> manager(manager_);
   // The callback may lead to mounterDel, which drops the manager's reference to this group.
   Ptr keep(this);
   mounter->doMountsComplete(status_, manager);
}

EntityManager::~EntityManager() {
   for (auto& [mounter, group] : groups_) group->manager_ = nullptr;
}

// A mounter keeps the same group until mounterDel, even after closing it, and a closed group takes
// no more mounts.
MountGroup::Ptr EntityManager::getMountGroup(Mounter* mounter) {
   if (!mounter) return nullptr;
   auto it = groups_.find(mounter);
   if (it != groups_.end()) return it->second;
   MountGroup::Ptr group = Kiv::adopt(new MountGroup(this, mounter));
   groups_.emplace(mounter, group);
   return group;
}

void EntityManager::mounterDel(Mounter* mounter) {
   auto it = groups_.find(mounter);
   if (it == groups_.end()) return;
   // Cleared before the erase, which may destroy the group; a group still held elsewhere then
   // completes without calling the mounter.
   it->second->mounter_ = nullptr;
   groups_.erase(it);
}

Kiv::Ptr<Kiv::Entity> EntityManager::getEntity(const Kiv::String8& path) const {
   auto it = entities_.find(path);
   return it == entities_.end() ? nullptr : it->second;
}

void EntityManager::entityIs(const Kiv::String8& path, const Kiv::Ptr<Kiv::Entity>& entity) {
   if (!entity) {
      entities_.erase(path);
      return;
   }
   entities_[path] = entity;
}

Kiv::Ptr<Kiv::Entity> EntityManager::entityDel(const Kiv::String8& path) {
   auto it = entities_.find(path);
   if (it == entities_.end()) return nullptr;
   Kiv::Ptr<Kiv::Entity> entity = it->second;
   entities_.erase(it);
   return entity;
}

std::vector<Kiv::String8> EntityManager::paths() const {
   std::vector<Kiv::String8> out;
   for (const auto& [path, entity] : entities_) out.push_back(path);
   return out;
}

Kiv::String8 EntityManager::mountMode(const Kiv::String8& path) const {
   auto it = modes_.find(path);
   return it == modes_.end() ? Kiv::String8() : it->second;
}

Kiv::String8 EntityManager::doMountOne(const Mount& mount) {
   if (!validMountPath(mount.path)) return "invalid path";
   if (!validMountMode(mount.mode)) return "invalid mode \"" + mount.mode + "\"";
   if (!Kiv::typeRegistry()->knows(mount.typeName)) {
      return "unknown type \"" + mount.typeName + "\"";
   }
   auto it = entities_.find(mount.path);
   if (it != entities_.end()) {
      if (mount.typeName != it->second->fwkType()) {
         return "holds a " + Kiv::String8(it->second->fwkType()) + ", not a " + mount.typeName;
      }
   } else {
      size_t slash = mount.path.rfind('/');
      // "a/b/c" names the entity "c"; a path without a slash is its own name.
      Kiv::Name name(slash == std::string::npos ? mount.path
                                                : Kiv::String8(mount.path.substr(slash + 1)));
      Kiv::Ptr<Kiv::Entity> entity = Kiv::typeRegistry()->newEntity(mount.typeName, name);
      if (!entity) return "type \"" + mount.typeName + "\" made no entity";
      entities_.emplace(mount.path, entity);
   }
   // Written last, so a refused mount leaves the path's previous mode in place.
   modes_[mount.path] = mount.mode;
   return Kiv::String8();
}

} // namespace Kovra
