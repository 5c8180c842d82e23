// Just enough JSON for the simulator's output: one object per line, built in order.
#pragma once
#include <string>
#include <vector>

#include "kiv/Types.h"

namespace Sim {

class Json {
public:
   Json& beginObject();
   Json& endObject();
   Json& beginArray();
   Json& endArray();
   Json& key(const std::string& k);
   Json& value(const std::string& v);
   Json& value(const char* v) { return value(std::string(v)); }
   Json& value(double v);
   Json& value(U64 v);
   Json& value(unsigned v) { return value(U64(v)); }
   Json& value(bool v);
   Json& null();
   Json& strings(const std::vector<std::string>& vs);

   const std::string& text() const { return out_; }

   static std::string quoted(const std::string& s);

private:
   void separate();

   std::string out_;
   bool needComma_ = false;
};

} // namespace Sim
