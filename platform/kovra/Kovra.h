// The state database, in process: entities by path, and the mount groups through which
// an agent asks for the entities it reads and writes. A host publishes entities with
// entityIs; an agent requests its mounts as one group and is told, through its
// doMountsComplete, when the group has completed. A mount whose path holds no entity
// creates one through the type registry, so the writer and the readers of a path share
// one object.
#pragma once
#include <map>
#include <string_view>
#include <vector>

#include "kiv/Clock.h"
#include "kiv/Entity.h"

namespace Kovra {

enum MountStatus : U8 { mountPending_ = 0, mountSuccess_ = 1, mountFailure_ = 2 };
MountStatus mountSuccess();
const char* mountStatusText(MountStatus status);

// One mount: the path, the entity type's registered name and the access mode: "r" read,
// "w" write, "wcf" write a configuration the agent may create, "wf" write with flush.
struct Mount {
   Mount(const Kiv::String8& path, const Kiv::String8& typeName, const Kiv::String8& mode)
       : path(path), typeName(typeName), mode(mode) {}
   Kiv::String8 path;
   Kiv::String8 typeName;
   Kiv::String8 mode;
};

bool validMountMode(std::string_view mode);
// Segments separated by single '/', none empty (a leading '/' is allowed), none "." or
// "..", printable characters only.
bool validMountPath(std::string_view path);

class EntityManager;

// What requests mounts: the agent base of a host's agent.
class Mounter : public Kiv::Entity {
public:
   using Kiv::Entity::Entity;
   virtual void doMountsComplete(MountStatus status, const Kiv::Ptr<EntityManager>& entityManager);
};

class MountGroup : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<MountGroup> Ptr;
   ~MountGroup() override;

   void doMount(const Mount& mount);
   // Completes the group: at once when `blocking`, else on the activity loop's next turn.
   // `text` and `timeout` are kept for the callers' sake. A second close does nothing.
   void doClose(bool blocking, const Kiv::String8& text, Kiv::Seconds timeout);

   const std::vector<Mount>& mounts() const { return mounts_; }
   bool closed() const { return closed_; }
   bool closedBlocking() const { return closedBlocking_; }
   MountStatus status() const { return status_; }
   // Why the group failed: the first mount that did, and the reason.
   const Kiv::String8& failureReason() const { return failureReason_; }
   Mounter* mounter() const { return mounter_; }

private:
   friend class EntityManager;
   class CompletionTurn;
   MountGroup(EntityManager* manager, Mounter* mounter);
   void handleCompletionTurn();
   void doComplete();

   EntityManager* manager_;
   Mounter* mounter_;
   std::vector<Mount> mounts_;
   bool closed_ = false;
   bool closedBlocking_ = false;
   MountStatus status_ = mountPending_;
   Kiv::String8 failureReason_;
   Kiv::Ptr<CompletionTurn> completionTurn_;
};

class EntityManager : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<EntityManager> Ptr;
   EntityManager() = default;
   ~EntityManager() override;

   // The mounter's group, made on first request. The manager does not own the mounter:
   // a mounter that goes away first tells it with mounterDel.
   MountGroup::Ptr getMountGroup(Mounter* mounter);
   void mounterDel(Mounter* mounter);

   // The entity at `path`, or null.
   Kiv::Ptr<Kiv::Entity> getEntity(const Kiv::String8& path) const;
   template <class T> Kiv::Ptr<T> entity(const Kiv::String8& path) const {
      return Kiv::ptrCast<T>(getEntity(path));
   }
   // Publishes `entity` at `path` (null removes it).
   void entityIs(const Kiv::String8& path, const Kiv::Ptr<Kiv::Entity>& entity);
   Kiv::Ptr<Kiv::Entity> entityDel(const Kiv::String8& path);
   size_t entityCount() const { return entities_.size(); }
   std::vector<Kiv::String8> paths() const;
   // The mode of the last completed mount of `path`, or empty.
   Kiv::String8 mountMode(const Kiv::String8& path) const;

private:
   friend class MountGroup;
   // Mounts one path: the entity there, or a new one of the type. Empty on success, else
   // the reason.
   Kiv::String8 doMountOne(const Mount& mount);

   std::map<Kiv::String8, Kiv::Ptr<Kiv::Entity>, std::less<>> entities_;
   std::map<Kiv::String8, Kiv::String8, std::less<>> modes_;
   std::map<Mounter*, MountGroup::Ptr> groups_;
};

} // namespace Kovra
