#include "engine/MachineName.h"

#include <memory>
#include <string_view>
#include <unordered_map>

namespace Stp {

namespace {

// By the node's own name, which lives as long as its entry. Never destroyed, so that a
// machine released at exit still finds it.
template <class Node> std::unordered_map<std::string_view, std::unique_ptr<Node>>& table() {
   static auto* names = new std::unordered_map<std::string_view, std::unique_ptr<Node>>();
   return *names;
}

} // namespace

MachineName::MachineName(const Kiv::String8& name) {
   auto& names = table<Node>();
   auto it = names.find(std::string_view(name));
   if (it == names.end()) {
      auto node = std::make_unique<Node>(Node{name, 0});
      const std::string_view key(node->name);
      it = names.emplace(key, std::move(node)).first;
   }
   node_ = it->second.get();
   ++node_->users;
}

MachineName::MachineName(const MachineName& other) : node_(other.node_) { ++node_->users; }

MachineName::~MachineName() {
   if (--node_->users == 0) table<Node>().erase(std::string_view(node_->name));
}

size_t MachineName::keptCount() { return table<Node>().size(); }

} // namespace Stp
