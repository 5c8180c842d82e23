// A keyed collection of references in ascending key (a port's tree ports by instance id)
// that keeps, beside the map, a plain array of its raw pointers in the same order. Every
// change goes through here, so the two are always in step. The map keeps the references
// and the stable iterators the rest of the program uses; the per-BPDU paths (an MST BPDU's
// messages, one per tree, in instance order) walk and search the array instead, with no
// reference copied and no tree node visited. Both are made with the first entry, so an
// empty collection (a PVST VLAN's or an RSTP bridge's port machine has no MSTI) costs a
// pointer.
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
   struct Entry {
      Key key;
      T* value;
   };

   Iterator iterator() const { return made_ ? made_->map.iterator() : Iterator(); }
   size_t size() const { return made_ ? made_->map.size() : 0; }
   bool empty() const { return !made_ || made_->map.empty(); }
   Kiv::Ptr<T> find(const Key& key) const { return made_ ? made_->map.find(key) : nullptr; }
   const Kiv::Ptr<T>* findPtr(const Key& key) const {
      return made_ ? made_->map.findPtr(key) : nullptr;
   }

   // The entries in ascending key; valid until the next change.
   const std::vector<Entry>& entries() const { return made_ ? made_->entries : none(); }

   // The value under `key`, or null. `hint` is the place to look first (a walk over keys
   // in ascending order finds each one there); it is left after the entry found.
   T* raw(const Key& key, size_t& hint) const {
      const std::vector<Entry>& entries = this->entries();
      if (hint < entries.size() && entries[hint].key == key) return entries[hint++].value;
      auto it = lowerBound(entries, key);
      if (it == entries.end() || it->key != key) return nullptr;
      hint = size_t(it - entries.begin()) + 1;
      return it->value;
   }

   // Inserts or replaces; true when the key was new. The array is in step before the
   // replaced value is released; a null value is kept in the map only.
   bool insert(const Key& key, Kiv::Ptr<T> value) {
      if (!made_) made_ = std::make_unique<Made>();
      std::vector<Entry>& entries = made_->entries;
      auto it = lowerBound(entries, key);
      bool listed = it != entries.end() && it->key == key;
      if (!value) {
         if (listed) entries.erase(it);
      } else if (listed) {
         it->value = value.ptr();
      } else {
         entries.insert(it, Entry{key, value.ptr()});
      }
      return made_->map.insert(key, std::move(value));
   }
   // Removes the entry and returns its value (null when absent).
   Kiv::Ptr<T> remove(const Key& key) {
      if (!made_) return nullptr;
      std::vector<Entry>& entries = made_->entries;
      auto it = lowerBound(entries, key);
      if (it != entries.end() && it->key == key) entries.erase(it);
      return made_->map.remove(key);
   }
   void clear() {
      if (!made_) return;
      made_->entries.clear();
      made_->map.clear();
   }

private:
   struct Made {
      Map map;
      std::vector<Entry> entries;
   };

   static const std::vector<Entry>& none() {
      static const std::vector<Entry> empty;
      return empty;
   }
   template <class Entries> static auto lowerBound(Entries& entries, const Key& key) {
      return std::lower_bound(entries.begin(), entries.end(), key,
                              [](const Entry& e, const Key& k) { return e.key < k; });
   }

   std::unique_ptr<Made> made_;
};

} // namespace Stp
