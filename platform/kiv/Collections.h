// Keyed collections with a fixed iteration order and iterators that survive changes.
//
// HashMap orders its entries by (bit-reversed hash of the key, key), RbTreeMap by key.
// An iterator remembers the key and a copy of the value it stands on; when the
// collection changed since it last looked, its next step seeks the first entry after
// that key in the collection as it now is. So removing the entry under an iterator, or
// adding others, never invalidates it, and a walk can start at a key that is absent.
#pragma once
#include <map>
#include <type_traits>
#include <utility>

#include "kiv/String.h"
#include "kiv/Types.h"

namespace Kiv {

template <class K> struct HashOrderKey {
   static U64 hashOf(const K& key) {
      if constexpr (std::is_integral_v<K> || std::is_enum_v<K>) {
         return bitReverse(U64(key) * 0x9E3779B97F4A7C15ull);
      } else if constexpr (std::is_convertible_v<const K&, std::string_view>) {
         return bitReverse(stringHash(std::string_view(key)));
      } else {
         return bitReverse(U64(std::hash<K>()(key)));
      }
   }
};

template <class Key, class Value, class OrderKey> class KeyedMapBase {
public:
   // The order key holds the key, so each entry keeps (and each step copies) it once.
   using Storage = std::map<OrderKey, Value>;

   class Iterator {
   public:
      Iterator() = default;
      explicit operator bool() const { return valid_; }
      const Key& key() const { return keyOf(order_); }
      const Value& value() const { return value_; }
      const Value& operator*() const { return value_; }
      const Value* operator->() const { return &value_; }
      Iterator& operator++() {
         if (!valid_) return *this;
         if (version_ == map_->version_) {
            ++it_;
         } else {
            it_ = map_->storage_.upper_bound(order_);
         }
         load();
         return *this;
      }
      bool operator==(const Iterator& o) const {
         return valid_ == o.valid_ && (!valid_ || order_ == o.order_);
      }

   private:
      friend class KeyedMapBase;
      Iterator(const KeyedMapBase* map, typename Storage::const_iterator it) : map_(map), it_(it) {
         load();
      }
      void load() {
         valid_ = it_ != map_->storage_.end();
         version_ = map_->version_;
         if (valid_) {
            order_ = it_->first;
            value_ = it_->second;
         } else {
            value_ = Value();
         }
      }
      const KeyedMapBase* map_ = nullptr;
      typename Storage::const_iterator it_;
      U64 version_ = 0;
      bool valid_ = false;
      OrderKey order_{};
      Value value_{};
   };

   // Range-for support over the same stable iterator.
   struct End {};
   struct RangeIterator {
      Iterator it;
      const Iterator& operator*() const { return it; }
      RangeIterator& operator++() {
         ++it;
         return *this;
      }
      bool operator!=(End) const { return bool(it); }
   };
   RangeIterator begin() const { return RangeIterator{iterator()}; }
   End end() const { return End{}; }

   Iterator iterator() const { return Iterator(this, storage_.begin()); }
   // Starts at `key`, or at the first entry after it when it is absent.
   Iterator iteratorAt(const Key& key) const {
      return Iterator(this, storage_.lower_bound(orderOf(key)));
   }

   size_t size() const { return storage_.size(); }
   bool empty() const { return storage_.empty(); }

   // The value under `key`, or a default value (a null Ptr) when absent.
   Value find(const Key& key) const {
      auto it = storage_.find(orderOf(key));
      return it == storage_.end() ? Value() : it->second;
   }
   const Value* findPtr(const Key& key) const {
      auto it = storage_.find(orderOf(key));
      return it == storage_.end() ? nullptr : &it->second;
   }
   bool contains(const Key& key) const { return storage_.count(orderOf(key)) != 0; }

   // Inserts or replaces; returns true when the key was new.
   bool insert(const Key& key, Value value) {
      auto [it, inserted] = storage_.try_emplace(orderOf(key), value);
      if (!inserted) {
         std::swap(it->second, value); // the old value goes with `value`
         ++version_;
         return false;
      }
      ++version_;
      return true;
   }
   // Stores `value` under `key` with one lookup; false (and no change) when that value
   // was there already.
   bool assign(const Key& key, const Value& value) {
      auto [it, inserted] = storage_.try_emplace(orderOf(key), value);
      if (!inserted) {
         if (it->second == value) return false;
         it->second = value;
      }
      ++version_;
      return true;
   }
   // Removes the entry and returns its value (default when absent).
   Value remove(const Key& key) {
      auto it = storage_.find(orderOf(key));
      if (it == storage_.end()) return Value();
      Value v = std::move(it->second);
      storage_.erase(it);
      ++version_;
      return v;
   }
   // Removes the entry; false when there was none.
   bool erase(const Key& key) {
      auto it = storage_.find(orderOf(key));
      if (it == storage_.end()) return false;
      // The value is released after the entry is gone, as in remove().
      [[maybe_unused]] Value released = std::move(it->second);
      storage_.erase(it);
      ++version_;
      return true;
   }
   void clear() {
      Storage old;
      old.swap(storage_);
      ++version_;
      // `old` releases its values after the collection is already empty, so a
      // destructor that looks at the collection finds it consistent.
   }

protected:
   static OrderKey orderOf(const Key& key);
   static const Key& keyOf(const OrderKey& order);

private:
   Storage storage_;
   U64 version_ = 1;
};

template <class Key> struct HashedOrder {
   U64 hash;
   Key key;
   bool operator<(const HashedOrder& o) const {
      return hash != o.hash ? hash < o.hash : key < o.key;
   }
   bool operator==(const HashedOrder& o) const { return hash == o.hash && key == o.key; }
};

template <class Key, class Value>
class HashMap : public KeyedMapBase<Key, Value, HashedOrder<Key>> {};

template <class Key, class Value> class RbTreeMap : public KeyedMapBase<Key, Value, Key> {};

template <class Key, class Value, class OrderKey>
OrderKey KeyedMapBase<Key, Value, OrderKey>::orderOf(const Key& key) {
   if constexpr (std::is_same_v<OrderKey, Key>) {
      return key;
   } else {
      return OrderKey{HashOrderKey<Key>::hashOf(key), key};
   }
}

template <class Key, class Value, class OrderKey>
const Key& KeyedMapBase<Key, Value, OrderKey>::keyOf(const OrderKey& order) {
   if constexpr (std::is_same_v<OrderKey, Key>) {
      return order;
   } else {
      return order.key;
   }
}

} // namespace Kiv
