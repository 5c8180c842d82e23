// Just enough JSON for the simulator's output: one object per line, built in order.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kiv/Types.h"

namespace Sim {

class Json {
public:
   Json& beginObject();
   Json& endObject();
   Json& beginArray();
   Json& endArray();
   Json& key(std::string_view k);
   Json& value(std::string_view v);
   Json& value(const std::string& v) { return value(std::string_view(v)); }
   Json& value(const char* v) { return value(std::string_view(v)); }
   Json& value(double v);
   Json& value(U64 v);
   Json& value(unsigned v) { return value(U64(v)); }
   Json& value(bool v);
   Json& null();
   Json& strings(const std::vector<std::string>& vs);

   const std::string& text() const { return out_; }

   static std::string quoted(std::string_view s);

private:
   void separate();
   // Appends `s` quoted: a status of thousands of trees is made often, with no string made
   // per key or value.
   static void appendQuoted(std::string& out, std::string_view s);

   std::string out_;
   bool needComma_ = false;
};

} // namespace Sim
