// A machine's name, kept once for all the machines of that name: a port's name is the
// name of one tree-port machine and one port machine in each of thousands of VLAN trees.
#pragma once
#include "kiv/String.h"
#include "kiv/Types.h"

namespace Stp {

class MachineName {
public:
   explicit MachineName(const Kiv::String8& name);
   MachineName(const MachineName& other);
   MachineName& operator=(const MachineName&) = delete;
   ~MachineName();

   const Kiv::String8& get() const { return node_->name; }

   // The names kept now (each once, however many machines bear it).
   static size_t keptCount();

private:
   struct Node {
      Kiv::String8 name;
      U64 users;
   };
   Node* node_;
};

} // namespace Stp
