/*
 * Maps registered type names to factories, so that code holding only a name can build an entity of
 * that type.
 */
#include "kiv/TypeRegistry.h"

namespace Kiv {

bool TypeRegistry::typeIs(std::string_view typeName, EntityFactory factory) {
   if (typeName.empty() || !factory) return false;
   // emplace leaves an existing entry alone and reports false, which is how the first registration
   // of a name wins.
   return types_.emplace(String8(typeName), std::move(factory)).second;
}

Ptr<Entity> TypeRegistry::newEntity(std::string_view typeName, const Name& name) const {
   auto it = types_.find(typeName);
   if (it == types_.end()) return nullptr;
   return it->second(name);
}

std::vector<String8> TypeRegistry::typeNames() const {
   std::vector<String8> names;
   for (const auto& [name, factory] : types_) names.push_back(name);
   return names;
}

TypeRegistry* typeRegistry() {
   // Registrations run from static initialisers of other units: built on first use.
   static TypeRegistry registry;
   return &registry;
}

} // namespace Kiv
