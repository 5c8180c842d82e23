// A work list of machines: the machines of one collection that have work of one kind.
// Listing, unlisting and the membership test take no allocation and no name lookup: each
// machine carries its place in the order (its work order, the hash of its name, computed
// once), and the list is a short vector kept in that order.
//
// The order is the one in which the bridge's name-keyed collections hold the same
// machines (by the bit-reversed hash of the name, then the name), so that a pass over a
// work list runs its machines in the order an epoch always has, wherever they were
// listed from.
//
// A walk survives changes: after visiting a machine it goes on with the first machine
// after it in the list as it then is. So a machine that is unlisted while the walk
// stands on it, or before the walk reaches it, is skipped, and one listed after the
// walk's position is visited in the same walk. The walk holds the machine it stands on:
// a list entry may hold the last reference to a machine already dropped from its
// collection.
#pragma once
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "kiv/Collections.h"
#include "kiv/Exception.h"
#include "kiv/Ptr.h"
#include "kiv/String.h"
#include "kiv/Types.h"

namespace Stp {

// The work order of a machine named `name`: its place among the machines of its kind.
inline U64 workOrderOf(const Kiv::String8& name) {
   return Kiv::HashOrderKey<Kiv::String8>::hashOf(name);
}

// Machine provides `U64 workOrder() const` (workOrderOf its name) and
// `const Kiv::String8& name() const`.
template <class Machine> class WorkList {
public:
   class Walk {
   public:
      Walk() = default;
      explicit operator bool() const { return bool(machine_); }
      const Kiv::Ptr<Machine>& value() const { return machine_; }
      Machine* operator->() const { return machine_.ptr(); }
      // The machine `n` places after this one while the list is as the walk last saw it,
      // else null: for reading ahead, not for visiting.
      Machine* ahead(size_t n) const {
         if (!list_ || version_ != list_->version_) return nullptr;
         size_t at = index_ + n;
         return at < list_->entries_.size() ? list_->entries_[at].machine : nullptr;
      }
      Walk& operator++() {
         if (!list_ || !machine_) return *this;
         size_t next = version_ == list_->version_
                           ? index_ + 1
                           : list_->upperBound(machine_->workOrder(), machine_->name());
         load(next);
         return *this;
      }

   private:
      friend class WorkList;
      Walk(const WorkList* list, size_t index) : list_(list) { load(index); }
      void load(size_t index) {
         // The slots before the list's first are unlisted ones.
         index_ = std::max(index, size_t(list_->first_));
         version_ = list_->version_;
         Machine* at = index_ < list_->entries_.size() ? list_->entries_[index_].machine : nullptr;
         machine_ = Kiv::Ptr<Machine>(at);
      }

      const WorkList* list_ = nullptr;
      size_t index_ = 0;
      U64 version_ = 0;
      Kiv::Ptr<Machine> machine_;
   };

   WorkList() = default;
   WorkList(const WorkList&) = delete;
   WorkList& operator=(const WorkList&) = delete;
   ~WorkList() { clear(); }

   size_t size() const { return entries_.size() - first_; }
   bool empty() const { return size() == 0; }
   Walk walk() const { return Walk(this, first_); }
   // Calls `f` with each listed machine in order, for a visit that lists and unlists
   // nothing here: unlike a walk it holds no machine and follows no change of places.
   template <class F> void forEach(F&& f) const {
      for (size_t i = first_; i < entries_.size(); ++i) f(entries_[i].machine);
   }
   // The first machine in the order; null when the list is empty.
   Kiv::Ptr<Machine> front() const {
      return Kiv::Ptr<Machine>(empty() ? nullptr : entries_[first_].machine);
   }

   bool contains(const Machine* machine) const {
      size_t i = lowerBound(machine);
      return i < entries_.size() && entries_[i].machine == machine;
   }
   // The machine listed under `name`, or null.
   Kiv::Ptr<Machine> find(const Kiv::String8& name) const {
      size_t i = lowerBound(workOrderOf(name), name);
      bool found = i < entries_.size() && entries_[i].machine->name() == name;
      return Kiv::Ptr<Machine>(found ? entries_[i].machine : nullptr);
   }

   // Lists `machine`; another machine of the same name is replaced. False when it was
   // listed already.
   bool insert(Machine* machine) {
      // Machines listed in their order (a pass's hello timers, say) go last at once.
      size_t i =
          empty() || before(entries_.back(), machine) ? entries_.size() : lowerBound(machine);
      if (i < entries_.size() && entries_[i].machine == machine) return false;
      machine->newRef();
      if (i < entries_.size() && entries_[i].machine->name() == machine->name()) {
         // The replaced machine is released last, with the list already consistent.
         Kiv::Ptr<Machine> replaced = Kiv::adopt(std::exchange(entries_[i].machine, machine));
         ++version_;
         return true;
      }
      if (first_ > 0 && first_ >= size()) {
         // More unlisted slots than listed ones: they go, and the places with them.
         entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(first_));
         i -= first_;
         first_ = 0;
         ++version_;
      }
      // A machine listed last moves nobody's place, and a walk still reaches it.
      if (i != entries_.size()) ++version_;
      // Back to the room the list had when it last emptied, in one step.
      if (entries_.capacity() == 0 && room_ > 0) entries_.reserve(room_);
      Kiv::insertGrowing(entries_, i, Entry{machine->workOrder(), machine});
      return true;
   }
   // Unlists `machine`; false when it was not listed.
   bool remove(const Machine* machine) {
      size_t i = lowerBound(machine);
      if (i >= entries_.size() || entries_[i].machine != machine) return false;
      eraseAt(i);
      return true;
   }
   // Unlists the machine `at` stands on; false when it is not listed. A walk that has
   // seen no change since it came there finds it without a search.
   bool remove(const Walk& at) {
      if (at.list_ == this && at.version_ == version_ && at.index_ < entries_.size() &&
          at.index_ >= first_ && entries_[at.index_].machine == at.machine_.ptr()) {
         eraseAt(at.index_);
         return true;
      }
      return at.machine_ && remove(at.machine_.ptr());
   }
   // Unlists the machine listed under `name` and returns it (null when none was).
   Kiv::Ptr<Machine> remove(const Kiv::String8& name) {
      size_t i = lowerBound(workOrderOf(name), name);
      if (i >= entries_.size() || entries_[i].machine->name() != name) return nullptr;
      return eraseAt(i);
   }
   void clear() {
      std::vector<Entry> old;
      old.swap(entries_);
      size_t first = std::exchange(first_, 0u);
      ++version_;
      // The machines are released after the list is already empty, so that a destructor
      // that looks at the list finds it consistent.
      for (size_t i = first; i < old.size(); ++i) Kiv::adopt(old[i].machine);
   }

private:
   // Each entry holds one reference to its machine, taken when it is listed and dropped
   // when it is unlisted; entries are plain values, so that listing and unlisting move
   // memory without touching the machines they pass.
   struct Entry {
      U64 order;
      Machine* machine;
   };

   typename std::vector<Entry>::const_iterator listed() const {
      return entries_.begin() + std::ptrdiff_t(first_);
   }
   // `machine`, when given, is the one named `name`: its own entry is found without
   // comparing names.
   static bool before(const Entry& e, U64 order, const Kiv::String8& name, const Machine* machine) {
      return e.order != order ? e.order < order : e.machine != machine && e.machine->name() < name;
   }
   static bool before(const Entry& e, const Machine* machine) {
      return before(e, machine->workOrder(), machine->name(), machine);
   }
   size_t lowerBound(U64 order, const Kiv::String8& name, const Machine* machine = nullptr) const {
      auto it = std::lower_bound(listed(), entries_.end(), order, [&](const Entry& e, U64) {
         return before(e, order, name, machine);
      });
      return size_t(it - entries_.begin());
   }
   size_t lowerBound(const Machine* machine) const {
      return lowerBound(machine->workOrder(), machine->name(), machine);
   }
   size_t upperBound(U64 order, const Kiv::String8& name) const {
      auto it = std::upper_bound(listed(), entries_.end(), order, [&](U64, const Entry& e) {
         return e.order != order ? order < e.order : name < e.machine->name();
      });
      return size_t(it - entries_.begin());
   }
   Kiv::Ptr<Machine> eraseAt(size_t i) {
      Machine* machine = std::exchange(entries_[i].machine, nullptr);
      if (i == first_) {
         // Unlisting the first machine moves nobody's place (the common case: a pass
         // unlists each machine as it runs it). The last one's resets the places.
         if (++first_ == entries_.size()) {
            entries_.clear();
            first_ = 0;
            ++version_;
            released();
         }
      } else {
         entries_.erase(entries_.begin() + std::ptrdiff_t(i));
         ++version_;
      }
      return Kiv::adopt(machine);
   }

   // An emptied list that had room for more than a few machines gives it back: a list of
   // work between epochs is mostly empty, and thousands of trees keep such lists (a
   // bridge's trees, each with lists of its ports). It takes the same room again, at once,
   // when next it lists one.
   static constexpr size_t keptRoom = 8;
   void released() {
      if (entries_.capacity() <= keptRoom) return;
      room_ = U32(std::min<size_t>(entries_.capacity(), std::numeric_limits<U32>::max()));
      std::vector<Entry>().swap(entries_);
   }

   std::vector<Entry> entries_;
   // The entries before it are slots of machines unlisted from the front.
   U32 first_ = 0;
   // The room the list gave back when it last emptied (0: none).
   U32 room_ = 0;
   // Changed whenever a listed machine's place changes, or a slot a walk may stand on
   // is taken again.
   U64 version_ = 1;
};

// The operations of a work list `list` of V held in the member list_, in the names of a
// keyed collection: lookup, listing and unlisting by name or by machine, walk and size.
// <list>Is (key, value): a null value unlists what is listed under the key, another
// value (whose name is the key) is listed.
#define STP_WORK_LIST(Name, list, V)                                              \
   typedef WorkList<V> Name##List;                                                \
   typedef WorkList<V>::Walk Name##Iterator;                                      \
   Kiv::Ptr<V> list(const Kiv::String8& key) const { return list##_.find(key); }  \
   bool list##Listed(const V* v) const { return list##_.contains(v); }            \
   Kiv::Ptr<V> list##Del(const Kiv::String8& key) { return list##_.remove(key); } \
   bool list##Del(const V* v) { return list##_.remove(v); }                       \
   void list##DelAll() { list##_.clear(); }                                       \
   bool list##Add(V* v) { return list##_.insert(v); }                             \
   void list##Is(const Kiv::String8& key, const Kiv::Ptr<V>& v) {                 \
      if (!v) {                                                                   \
         list##_.remove(key);                                                     \
      } else {                                                                    \
         KIV_ASSERT(v->name() == key);                                            \
         list##_.insert(v.ptr());                                                 \
      }                                                                           \
   }                                                                              \
   Name##Iterator list##Iterator() const { return list##_.walk(); }               \
   size_t list##s() const { return list##_.size(); }

// A name-keyed collection of machines whose owner has more to do on removal than the
// map has (unlisting the machine from the work lists that must not run it once it is
// gone): the operations of STP_KEYED_COLLECTION, with <name>Del (key) and <name>DelAll
// defined by the owner.
#define STP_KEYED_MACHINES(Name, name, V)                                        \
   typedef Kiv::NameMap<Kiv::String8, Kiv::Ptr<V>> Name##Map;                    \
   typedef Name##Map::Iterator Name##Iterator;                                   \
   typedef Name##Map::Iterator Name##IteratorConst;                              \
   Kiv::Ptr<V> name(const Kiv::String8& key) const { return name##_.find(key); } \
   Kiv::Ptr<V> name##Del(const Kiv::String8& key);                               \
   Kiv::Ptr<V> name##Del(Name##Iterator& it) { return name##Del(it.key()); }     \
   void name##DelAll();                                                          \
   Name##Iterator name##Iterator() const { return name##_.iterator(); }          \
   size_t name##s() const { return name##_.size(); }                             \
   void name##Notify(const Kiv::String8&) {}

} // namespace Stp
