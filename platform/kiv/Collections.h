// Keyed collections with a fixed iteration order and iterators that survive changes.
//
// HashMap orders its entries by (bit-reversed hash of the key, key), RbTreeMap by key.
// Each keeps its entries in one array in that order, so an entry costs its own size and
// no allocation of its own; NameMap is a HashMap whose values are entities named by their
// key, and keeps neither a copy of the key nor its hash: an entry is its value alone, and
// a search compares the hash the value keeps or hashes the names it passes. An iterator
// remembers the key and a copy of the value it stands on; when the collection changed
// since it last looked, its next step seeks the first entry after that key in the
// collection as it now is. So removing the entry under an iterator, or adding others,
// never invalidates it, and a walk can start at a key that is absent.
#pragma once
#include <algorithm>
#include <concepts>
#include <type_traits>
#include <utility>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/Types.h"

namespace Kiv {

// Inserts `entry` at `at` in a vector whose room doubles up to 16 entries, then grows 16
// at a time up to 256 and by half beyond: a collection of one entry per port (48 of them,
// say) then keeps no empty room, where doubling would leave 16 slots unused.
template <class Entry> void insertGrowing(std::vector<Entry>& entries, size_t at, Entry&& entry) {
   const size_t n = entries.size();
   if (n == entries.capacity()) {
      entries.reserve(n < 16 ? std::max<size_t>(1, 2 * n) : n < 256 ? n + 16 : n + n / 2);
   }
   entries.insert(entries.begin() + ptrdiff_t(at), std::move(entry));
}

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

// The first 16 bits of a place in a hashed order: what an entity keeps of its name's, so
// that a name map's search compares them before it hashes a name.
constexpr U16 hashOrderPrefix(U64 order) { return U16(order >> 48); }

// How a collection orders its entries and where an entry's key is found. The two empty
// fields are of distinct types, so that an entry with neither takes no room for them.
template <int> struct EmptyField {
   bool operator==(const EmptyField&) const { return true; }
};
using NoField = EmptyField<0>;
using NoHash = EmptyField<1>;
template <bool Hashed, bool KeyInValue, bool KeepsHash = Hashed && !KeyInValue> struct MapOrder {
   static constexpr bool hashed = Hashed;
   static constexpr bool keyInValue = KeyInValue;
   static constexpr bool keepsHash = KeepsHash;
};
using HashedOrder = MapOrder<true, false>;
using KeyOrder = MapOrder<false, false>;
using HashedNameOrder = MapOrder<true, true>;
using LargeHashedNameOrder = MapOrder<true, true, true>;

// Range-for support over a collection's stable iterator.
template <class Iterator> struct StableRange {
   struct End {};
   Iterator it;
   const Iterator& operator*() const { return it; }
   StableRange& operator++() {
      ++it;
      return *this;
   }
   bool operator!=(End) const { return bool(it); }
};

template <class Key, class Value, class Order> class KeyedMapBase {
   using Hash = std::conditional_t<Order::hashed, U64, NoField>;
   // A NameMap finds the hash where it finds the key, in the value's name.
   static constexpr bool storesHash = Order::hashed && Order::keepsHash;
   using StoredHash = std::conditional_t<storesHash, U64, NoHash>;
   using StoredKey = std::conditional_t<Order::keyInValue, NoField, Key>;

public:
   struct Entry {
      [[no_unique_address]] StoredHash hash;
      [[no_unique_address]] StoredKey key;
      Value value;
   };
   static_assert(storesHash || !Order::keyInValue || sizeof(Entry) == sizeof(Value));
   static_assert(storesHash || !Order::hashed || Order::keyInValue);

private:
   static Hash hashOf(const Key& key) {
      if constexpr (Order::hashed) {
         return HashOrderKey<Key>::hashOf(key);
      } else {
         return NoField();
      }
   }
   static const Key& keyOf(const StoredKey& key, const Value& value) {
      if constexpr (Order::keyInValue) {
         return value->name();
      } else {
         return key;
      }
   }
   // A NameMap's value may know its hash (a machine's work order) or its first 16 bits
   // (an entity's name order); otherwise the name is hashed.
   static constexpr bool valueKnowsHash = Order::hashed && !storesHash && requires(const Value& v) {
      { v->workOrder() } -> std::same_as<U64>;
   };
   static constexpr bool valueKnowsPrefix =
       Order::hashed && !storesHash && requires(const Value& v) {
      { v->kivNameOrderPrefix() } -> std::same_as<U16>;
   };
   static Hash hashOf(const Entry& e) {
      if constexpr (storesHash) {
         return e.hash;
      } else if constexpr (valueKnowsHash) {
         return e.value->workOrder();
      } else {
         return hashOf(keyOf(e.key, e.value));
      }
   }
   // -1, 0 or 1 as the entry's hash is below, equal to or above `hash`.
   static int compareHash(const Entry& e, const Hash& hash) {
      if constexpr (!valueKnowsHash && valueKnowsPrefix) {
         const U16 prefix = e.value->kivNameOrderPrefix();
         const U16 wanted = hashOrderPrefix(hash);
         if (prefix != wanted) return prefix < wanted ? -1 : 1;
      }
      const Hash h = hashOf(e);
      return h == hash ? 0 : h < hash ? -1 : 1;
   }
   static bool before(const Entry& e, const Hash& hash, const Key& key) {
      if constexpr (Order::hashed) {
         if (const int c = compareHash(e, hash)) return c < 0;
      }
      return keyOf(e.key, e.value) < key;
   }
   static bool after(const Entry& e, const Hash& hash, const Key& key) {
      if constexpr (Order::hashed) {
         if (const int c = compareHash(e, hash)) return c > 0;
      }
      return key < keyOf(e.key, e.value);
   }
   // Equal keys have equal hashes, so only a stored hash is worth comparing first.
   static bool same(const Entry& e, const Hash& hash, const Key& key) {
      if constexpr (storesHash) {
         if (e.hash != hash) return false;
      }
      return keyOf(e.key, e.value) == key;
   }

public:
   class Iterator {
   public:
      Iterator() = default;
      explicit operator bool() const { return valid_; }
      // Past the end, the last key reached (none for a NameMap, whose key is its value's).
      const Key& key() const {
         if constexpr (Order::keyInValue) {
            if (!valid_) return noKey();
         }
         return keyOf(key_, value_);
      }
      const Value& value() const { return value_; }
      const Value& operator*() const { return value_; }
      const Value* operator->() const { return &value_; }
      Iterator& operator++() {
         if (!valid_) return *this;
         if (version_ == map_->version_) {
            ++index_;
         } else {
            index_ = map_->upperBound(hash(), key());
         }
         load();
         return *this;
      }
      bool operator==(const Iterator& o) const {
         // Equal keys have equal hashes: only a kept one is worth comparing first.
         return valid_ == o.valid_ && (!valid_ || (hash_ == o.hash_ && key() == o.key()));
      }

   private:
      friend class KeyedMapBase;
      Iterator(const KeyedMapBase* map, size_t index) : map_(map), index_(index) { load(); }
      void load() {
         valid_ = index_ < map_->storage_.size();
         version_ = map_->version_;
         if (valid_) {
            const Entry& e = map_->storage_[index_];
            if constexpr (storesHash) hash_ = e.hash;
            key_ = e.key;
            value_ = e.value;
         } else {
            value_ = Value();
         }
      }
      static const Key& noKey() {
         static const Key none{};
         return none;
      }
      // A NameMap's iterator hashes its key only when it has to seek.
      Hash hash() const {
         if constexpr (storesHash) {
            return hash_;
         } else {
            return hashOf(key());
         }
      }
      const KeyedMapBase* map_ = nullptr;
      size_t index_ = 0;
      U64 version_ = 0;
      bool valid_ = false;
      [[no_unique_address]] StoredHash hash_{};
      [[no_unique_address]] StoredKey key_{};
      Value value_{};
   };

   using RangeIterator = StableRange<Iterator>;
   using End = typename RangeIterator::End;
   RangeIterator begin() const { return RangeIterator{iterator()}; }
   End end() const { return End{}; }

   Iterator iterator() const { return Iterator(this, 0); }
   // Starts at `key`, or at the first entry after it when it is absent.
   Iterator iteratorAt(const Key& key) const {
      return Iterator(this, lowerBound(hashOf(key), key));
   }

   size_t size() const { return storage_.size(); }
   bool empty() const { return storage_.empty(); }
   // The entries in iteration order, valid until the next change.
   const std::vector<Entry>& entries() const { return storage_; }

   // The value under `key`, or a default value (a null Ptr) when absent.
   Value find(const Key& key) const {
      const Entry* e = entry(key);
      return e ? e->value : Value();
   }
   // Valid until the collection next changes.
   const Value* findPtr(const Key& key) const {
      const Entry* e = entry(key);
      return e ? &e->value : nullptr;
   }
   bool contains(const Key& key) const { return entry(key) != nullptr; }

   // Inserts or replaces; returns true when the key was new.
   bool insert(const Key& key, Value value) {
      if constexpr (Order::keyInValue) KIV_ASSERT(value && value->name() == key);
      const Hash hash = hashOf(key);
      if constexpr (valueKnowsHash) KIV_ASSERT(value->workOrder() == hash);
      const size_t at = lowerBound(hash, key);
      ++version_;
      if (at < storage_.size() && same(storage_[at], hash, key)) {
         std::swap(storage_[at].value, value); // the old value goes with `value`
         return false;
      }
      insertGrowing(storage_, at, Entry{storedHash(hash), storedKey(key), value});
      return true;
   }
   // Stores `value` under `key` with one lookup; false (and no change) when that value
   // was there already.
   bool assign(const Key& key, const Value& value) {
      if constexpr (Order::keyInValue) KIV_ASSERT(value && value->name() == key);
      const Hash hash = hashOf(key);
      if constexpr (valueKnowsHash) KIV_ASSERT(value->workOrder() == hash);
      const size_t at = lowerBound(hash, key);
      if (at < storage_.size() && same(storage_[at], hash, key)) {
         if (storage_[at].value == value) return false;
         [[maybe_unused]] Value old = std::exchange(storage_[at].value, value);
         ++version_;
         return true;
      }
      insertGrowing(storage_, at, Entry{storedHash(hash), storedKey(key), value});
      ++version_;
      return true;
   }
   // Removes the entry and returns its value (default when absent).
   Value remove(const Key& key) {
      const size_t at = indexOf(key);
      if (at == storage_.size()) return Value();
      Value v = std::move(storage_[at].value);
      eraseAt(at);
      return v;
   }
   // Removes the entry; false when there was none. The value is released after the entry
   // is gone, as in remove().
   bool erase(const Key& key) {
      const size_t at = indexOf(key);
      if (at == storage_.size()) return false;
      [[maybe_unused]] Value released = std::move(storage_[at].value);
      eraseAt(at);
      return true;
   }
   void clear() {
      std::vector<Entry> old;
      old.swap(storage_);
      ++version_;
      // `old` releases its values after the collection is already empty, so a
      // destructor that looks at the collection finds it consistent.
   }

private:
   // A collection that shrank to a quarter of its room gives the rest back, so that one
   // that was full once (a backlog) holds no more than it needs.
   void eraseAt(size_t at) {
      storage_.erase(storage_.begin() + ptrdiff_t(at));
      if (storage_.size() * 4 <= storage_.capacity()) storage_.shrink_to_fit();
      ++version_;
   }
   static StoredHash storedHash(const Hash& hash) {
      if constexpr (storesHash) {
         return hash;
      } else {
         return NoHash();
      }
   }
   static StoredKey storedKey(const Key& key) {
      if constexpr (Order::keyInValue) {
         return NoField();
      } else {
         return key;
      }
   }
   size_t lowerBound(const Hash& hash, const Key& key) const {
      auto it = std::partition_point(storage_.begin(), storage_.end(),
                                     [&](const Entry& e) { return before(e, hash, key); });
      return size_t(it - storage_.begin());
   }
   size_t upperBound(const Hash& hash, const Key& key) const {
      auto it = std::partition_point(storage_.begin(), storage_.end(),
                                     [&](const Entry& e) { return !after(e, hash, key); });
      return size_t(it - storage_.begin());
   }
   // The entry's place, or size() when absent.
   size_t indexOf(const Key& key) const {
      const Hash hash = hashOf(key);
      const size_t at = lowerBound(hash, key);
      return at < storage_.size() && same(storage_[at], hash, key) ? at : storage_.size();
   }
   const Entry* entry(const Key& key) const {
      const size_t at = indexOf(key);
      return at < storage_.size() ? &storage_[at] : nullptr;
   }

   std::vector<Entry> storage_;
   U64 version_ = 1;
};

template <class Key, class Value> class HashMap : public KeyedMapBase<Key, Value, HashedOrder> {};

template <class Key, class Value> class RbTreeMap : public KeyedMapBase<Key, Value, KeyOrder> {};

// A HashMap, in the same order, of entities each under its own name.
template <class Key, class Value>
class NameMap : public KeyedMapBase<Key, Value, HashedNameOrder> {};

// A NameMap, in the same order, that also keeps each entry's hash: for the few
// collections of thousands (a bridge's VLANs), where a search would otherwise read
// as many entries as it passes.
template <class Key, class Value>
class LargeNameMap : public KeyedMapBase<Key, Value, LargeHashedNameOrder> {};

} // namespace Kiv
