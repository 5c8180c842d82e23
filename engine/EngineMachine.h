// What the four engine machines share of the framework: their activity, the notification
// switch, the marked-for-deletion state and the first step of teardown, each passed to
// the machine's reactors in member order (Derived::forEachReactor) and, for the switch, to
// its child machines first (Derived::childNotificationActiveIs, where it has children).
//
// The operations are defined in engine/Reactor.h and instantiated once, in the machine's
// own source unit.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "kiv/Activity.h"
#include "kiv/Collections.h"
#include "kiv/Ptr.h"

namespace Stp {

template <class Derived> class EngineMachine : public Kiv::PtrInterface {
public:
   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return kivFwkActivity_; }
   // Re-homes the reactors; child machines keep their activity.
   virtual void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity);
   void hasNotificationActiveIs(bool active) override;
   // Marks (or unmarks) the reactors, then the machine; child machines are not touched.
   virtual void kivDoZombieReactors(bool marked);

protected:
   explicit EngineMachine(const Kiv::Ptr<Kiv::ActivityConfig>& activity)
       : kivFwkActivity_(activity) {}
   // The first step of teardown: the reactors are marked and forget the machine, so no
   // handler runs from here on.
   void kivReactorsDetach();

private:
   Derived& derived() { return static_cast<Derived&>(*this); }

   Kiv::Ptr<Kiv::ActivityConfig> kivFwkActivity_;
};

// A machine's block of reactors in the machine's own allocation, just after it, so that a
// machine made by thousands costs one allocation. The machine (final, made by new) takes
// its operator new from here, makes its block with this member and destroys it where
// the member goes; `Block` need be complete only in the machine's unit. The member keeps
// nothing (held [[no_unique_address]]): every machine of the type has its block at the
// same distance from it.
template <class Block> class TrailingBlock {
public:
   template <class Machine> explicit TrailingBlock(Machine* machine) {
      char* at = reinterpret_cast<char*>(machine) + blockAt(sizeof(Machine));
      const std::ptrdiff_t delta = at - reinterpret_cast<char*>(this);
      KIV_ASSERT(delta_ == 0 || delta_ == delta);
      delta_ = delta;
      new (at) Block(machine);
   }
   TrailingBlock(const TrailingBlock&) = delete;
   TrailingBlock& operator=(const TrailingBlock&) = delete;
   ~TrailingBlock() { get()->~Block(); }

   // The room for a machine of `machineSize` bytes and its block.
   static void* allocate(size_t machineSize) {
      return ::operator new(blockAt(machineSize) + sizeof(Block));
   }
   static void release(void* machine) { ::operator delete(machine); }

   Block* get() const {
      return reinterpret_cast<Block*>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                      delta_);
   }
   Block* operator->() const { return get(); }
   Block& operator*() const { return *get(); }

private:
   static constexpr size_t blockAt(size_t machineSize) {
      return (machineSize + alignof(Block) - 1) / alignof(Block) * alignof(Block);
   }

   // From the member to the block; the block always follows the machine, so 0 is unset.
   static inline std::ptrdiff_t delta_ = 0;
};

template <class K, class V, class O> struct KeyedMapTypes {
   using Key = K;
   using Value = V;
};
template <class K, class V, class O>
KeyedMapTypes<K, V, O> keyedMapTypes(const Kiv::KeyedMapBase<K, V, O>&);

// A keyed collection made only when its first entry comes, so that an empty one costs a
// pointer: for the collections a machine keeps that some bridges never fill (the MSTIs'
// tree ports of a port machine, empty for a PVST VLAN or an RSTP bridge). It offers the
// collection's own operations.
template <class Map> class LazyMap {
   using Types = decltype(keyedMapTypes(std::declval<const Map&>()));

public:
   using Key = typename Types::Key;
   using Value = typename Types::Value;
   using Iterator = typename Map::Iterator;

   Iterator iterator() const { return map_ ? map_->iterator() : Iterator(); }
   Iterator iteratorAt(const Key& key) const { return map_ ? map_->iteratorAt(key) : Iterator(); }
   typename Map::RangeIterator begin() const { return typename Map::RangeIterator{iterator()}; }
   typename Map::End end() const { return typename Map::End{}; }

   size_t size() const { return map_ ? map_->size() : 0; }
   bool empty() const { return !map_ || map_->empty(); }
   Value find(const Key& key) const { return map_ ? map_->find(key) : Value(); }
   const Value* findPtr(const Key& key) const { return map_ ? map_->findPtr(key) : nullptr; }
   bool contains(const Key& key) const { return map_ && map_->contains(key); }

   bool insert(const Key& key, Value value) { return made().insert(key, std::move(value)); }
   bool assign(const Key& key, const Value& value) { return made().assign(key, value); }
   Value remove(const Key& key) { return map_ ? map_->remove(key) : Value(); }
   bool erase(const Key& key) { return map_ && map_->erase(key); }
   void clear() {
      if (map_) map_->clear();
   }

private:
   Map& made() {
      if (!map_) map_ = std::make_unique<Map>();
      return *map_;
   }
   std::unique_ptr<Map> map_;
};

// The operations of a keyed collection `name` of Kiv::Ptr<V> held in the member name_:
// lookup, removal by key or iterator, removal of all, iteration, size and the change hook,
// which notifies nobody.
#define STP_KEYED_COLLECTION(Name, name, MapTemplate, Key, V)                     \
   typedef MapTemplate<Key, Kiv::Ptr<V>> Name##Map;                               \
   typedef Name##Map::Iterator Name##Iterator;                                    \
   typedef Name##Map::Iterator Name##IteratorConst;                               \
   Kiv::Ptr<V> name(const Key& key) const { return name##_.find(key); }           \
   Kiv::Ptr<V> name##Del(const Key& key) { return name##_.remove(key); }          \
   Kiv::Ptr<V> name##Del(Name##Iterator& it) { return name##_.remove(it.key()); } \
   void name##DelAll() { name##_.clear(); }                                       \
   Name##Iterator name##Iterator() const { return name##_.iterator(); }           \
   size_t name##s() const { return name##_.size(); }                              \
   void name##Notify(const Key&) {}

// A machine its owner drops is torn down at once (its reactors marked, so no handler runs),
// also while a work list or a waiting delivery still holds it: reactors held in their
// machine count their references on it, so such a holder keeps it alive.
template <class V> Kiv::Ptr<V> machineTornDown(Kiv::Ptr<V> sm) {
   if (sm) sm->kivDoZombieReactors(true);
   return sm;
}

// A keyed collection that owns its machines: STP_KEYED_COLLECTION whose removals tear the
// removed machines down (machineTornDown).
#define STP_OWNED_MACHINES(Name, name, MapTemplate, Key, V)                                      \
   typedef MapTemplate<Key, Kiv::Ptr<V>> Name##Map;                                              \
   typedef Name##Map::Iterator Name##Iterator;                                                   \
   typedef Name##Map::Iterator Name##IteratorConst;                                              \
   Kiv::Ptr<V> name(const Key& key) const { return name##_.find(key); }                          \
   Kiv::Ptr<V> name##Del(const Key& key) { return ::Stp::machineTornDown(name##_.remove(key)); } \
   Kiv::Ptr<V> name##Del(Name##Iterator& it) { return name##Del(it.key()); }                     \
   void name##DelAll() {                                                                         \
      for (auto it = name##_.iterator(); it; ++it) ::Stp::machineTornDown(it.value());           \
      name##_.clear();                                                                           \
   }                                                                                             \
   Name##Iterator name##Iterator() const { return name##_.iterator(); }                          \
   size_t name##s() const { return name##_.size(); }                                             \
   void name##Notify(const Key&) {}

// A keyed collection of references (a work list): also new<Name> (key, value), which
// inserts, and <name>Is (key, value): a null value removes the entry, the same value
// leaves it, another one replaces it.
#define STP_KEYED_REFERENCES(Name, name, MapTemplate, Key, V)                                 \
   STP_KEYED_COLLECTION(Name, name, MapTemplate, Key, V)                                      \
   void new##Name(const Key& key, const Kiv::Ptr<V>& v) { name##_.insert(key, v); }           \
   void name##Is(const Key& key, const Kiv::Ptr<V>& v) {                                      \
      if (!v) {                                                                               \
         name##_.remove(key);                                                                 \
      } else if (const Kiv::Ptr<V>* listed = name##_.findPtr(key); !listed || *listed != v) { \
         name##_.insert(key, v);                                                              \
      }                                                                                       \
   }

} // namespace Stp
