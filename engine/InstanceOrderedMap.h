// A keyed collection of references in ascending key (a port's tree ports by instance id)
// whose one array of entries is also offered as it is: the rest of the program uses the
// stable iterators, and the per-BPDU paths (an MST BPDU's messages, one per tree, in
// instance order) walk and search the array instead, with no reference copied. The
// collection is made with the first entry, so an empty one (a PVST VLAN's or an RSTP
// bridge's port machine has no MSTI) costs a pointer.
#pragma once
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "kiv/Collections.h"
#include "kiv/Ptr.h"

namespace Stp {

template <class Key, class Value> class InstanceOrderedMap;

template <class Key, class T> class InstanceOrderedMap<Key, Kiv::Ptr<T>> {
public:
   using Map = Kiv::RbTreeMap<Key, Kiv::Ptr<T>>;
   using Iterator = typename Map::Iterator;
   using Entry = typename Map::Entry;

   Iterator iterator() const { return map_ ? map_->iterator() : Iterator(); }
   size_t size() const { return map_ ? map_->size() : 0; }
   bool empty() const { return !map_ || map_->empty(); }
   Kiv::Ptr<T> find(const Key& key) const { return map_ ? map_->find(key) : nullptr; }
   const Kiv::Ptr<T>* findPtr(const Key& key) const { return map_ ? map_->findPtr(key) : nullptr; }

   // The entries in ascending key; valid until the next change.
   const std::vector<Entry>& entries() const { return map_ ? map_->entries() : none(); }

   // The value under `key`, or null. `hint` is the place to look first (a walk over keys
   // in ascending order finds each one there); it is left after the entry found.
   T* raw(const Key& key, size_t& hint) const {
      const std::vector<Entry>& entries = this->entries();
      if (hint < entries.size() && entries[hint].key == key) return entries[hint++].value.ptr();
      auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                 [](const Entry& e, const Key& k) { return e.key < k; });
      if (it == entries.end() || it->key != key) return nullptr;
      hint = size_t(it - entries.begin()) + 1;
      return it->value.ptr();
   }

   // Inserts or replaces; true when the key was new. A null value removes the entry, so
   // that every entry has a value.
   bool insert(const Key& key, Kiv::Ptr<T> value) {
      if (!value) return !remove(key);
      if (!map_) map_ = std::make_unique<Map>();
      return map_->insert(key, std::move(value));
   }
   // Removes the entry and returns its value (null when absent).
   Kiv::Ptr<T> remove(const Key& key) { return map_ ? map_->remove(key) : nullptr; }
   void clear() {
      if (map_) map_->clear();
   }

private:
   static const std::vector<Entry>& none() {
      static const std::vector<Entry> empty;
      return empty;
   }

   std::unique_ptr<Map> map_;
};

} // namespace Stp
