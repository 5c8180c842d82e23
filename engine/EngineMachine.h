// What the four engine machines share of the framework: their activity, the notification
// switch, the marked-for-deletion state and the first step of teardown, each passed to
// the machine's reactors in member order (Derived::forEachReactor) and, for the switch, to
// its child machines first (Derived::childNotificationActiveIs, where it has children).
//
// The operations are defined in engine/Reactor.h and instantiated once, in the machine's
// own source unit.
#pragma once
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
