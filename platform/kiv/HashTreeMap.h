// A keyed collection in HashMap's order (bit-reversed hash of the key, then key) and with
// its stable iterators, kept in a balanced tree: an entry added or removed costs log n,
// where HashMap's one array moves every entry after it. For collections of thousands
// that are filled one entry at a time and emptied from the front (the instance sets of a
// PVST bring-up), at the price of a node per entry.
#pragma once
#include <map>
#include <utility>

#include "kiv/Collections.h"

namespace Kiv {

template <class Key, class Value> class HashTreeMap {
   struct Place {
      U64 hash;
      Key key;
      bool operator<(const Place& o) const { return hash != o.hash ? hash < o.hash : key < o.key; }
   };
   using Tree = std::map<Place, Value>;
   static Place placeOf(const Key& key) { return Place{HashOrderKey<Key>::hashOf(key), key}; }

public:
   // Remembers its entry: after a change of the collection, its next step goes to the
   // first entry after that key in the collection as it now is.
   class Iterator {
   public:
      Iterator() = default;
      explicit operator bool() const { return valid_; }
      const Key& key() const { return place_.key; }
      const Value& value() const { return value_; }
      const Value& operator*() const { return value_; }
      const Value* operator->() const { return &value_; }
      Iterator& operator++() {
         if (!valid_) return *this;
         if (version_ == map_->version_) ++at_;
         else at_ = map_->tree_.upper_bound(place_);
         load();
         return *this;
      }

   private:
      friend class HashTreeMap;
      Iterator(const HashTreeMap* map, typename Tree::const_iterator at) : map_(map), at_(at) {
         load();
      }
      void load() {
         valid_ = at_ != map_->tree_.end();
         version_ = map_->version_;
         if (valid_) {
            place_ = at_->first;
            value_ = at_->second;
         } else {
            value_ = Value();
         }
      }
      const HashTreeMap* map_ = nullptr;
      typename Tree::const_iterator at_{};
      U64 version_ = 0;
      bool valid_ = false;
      Place place_{};
      Value value_{};
   };

   using RangeIterator = StableRange<Iterator>;
   using End = typename RangeIterator::End;
   RangeIterator begin() const { return RangeIterator{iterator()}; }
   End end() const { return End{}; }

   Iterator iterator() const { return Iterator(this, tree_.begin()); }
   // Starts at `key`, or at the first entry after it when it is absent.
   Iterator iteratorAt(const Key& key) const {
      return Iterator(this, tree_.lower_bound(placeOf(key)));
   }

   size_t size() const { return tree_.size(); }
   bool empty() const { return tree_.empty(); }

   Value find(const Key& key) const {
      auto it = tree_.find(placeOf(key));
      return it == tree_.end() ? Value() : it->second;
   }
   const Value* findPtr(const Key& key) const {
      auto it = tree_.find(placeOf(key));
      return it == tree_.end() ? nullptr : &it->second;
   }
   bool contains(const Key& key) const { return tree_.count(placeOf(key)) != 0; }

   // Inserts or replaces; true when the key was new.
   bool insert(const Key& key, Value value) {
      ++version_;
      auto [it, made] = tree_.try_emplace(placeOf(key), value);
      if (!made) std::swap(it->second, value); // the old value goes with `value`
      return made;
   }
   // False (and no change) when that value was there already.
   bool assign(const Key& key, const Value& value) {
      auto [it, made] = tree_.try_emplace(placeOf(key), value);
      if (!made) {
         if (it->second == value) return false;
         [[maybe_unused]] Value old = std::exchange(it->second, value);
      }
      ++version_;
      return true;
   }
   // The removed value (default when absent), released after the entry is gone.
   Value remove(const Key& key) {
      auto it = tree_.find(placeOf(key));
      if (it == tree_.end()) return Value();
      Value v = std::move(it->second);
      tree_.erase(it);
      ++version_;
      return v;
   }
   // False when there was none; the value is released after the entry is gone.
   bool erase(const Key& key) {
      auto it = tree_.find(placeOf(key));
      if (it == tree_.end()) return false;
      [[maybe_unused]] Value released = std::move(it->second);
      tree_.erase(it);
      ++version_;
      return true;
   }
   void clear() {
      Tree old;
      old.swap(tree_);
      ++version_;
   }

private:
   Tree tree_;
   U64 version_ = 1;
};

} // namespace Kiv
