// The framework's type registry: entity types by their registered name
// ("Stp::Config"), each with the factory that builds an empty entity of that type. The
// state database mounts by type name and creates what it mounts through it.
#pragma once
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "kiv/Entity.h"

namespace Kiv {

typedef std::function<Ptr<Entity>(const Name& name)> EntityFactory;

class TypeRegistry {
public:
   // Registers `typeName`; a second registration of the same name is refused (false) and
   // leaves the first in place.
   bool typeIs(std::string_view typeName, EntityFactory factory);
   bool knows(std::string_view typeName) const { return types_.count(String8(typeName)) != 0; }
   // A new entity of the type, or null when the type is unknown.
   Ptr<Entity> newEntity(std::string_view typeName, const Name& name) const;
   std::vector<String8> typeNames() const;

private:
   std::map<String8, EntityFactory, std::less<>> types_;
};

TypeRegistry* typeRegistry();

// Registers T under `typeName` when the unit holding it is loaded:
//    static Kiv::TypeRegistration<Stp::Config> configType("Stp::Config");
template <class T> struct TypeRegistration {
   explicit TypeRegistration(const char* typeName) {
      typeRegistry()->typeIs(typeName, [](const Name& name) { return Ptr<Entity>(make<T>(name)); });
   }
   TypeRegistration(const char* typeName, EntityFactory factory) {
      typeRegistry()->typeIs(typeName, std::move(factory));
   }
};

} // namespace Kiv
