// The agent library's identity, so the library always has at least one unit.
namespace Stp {
const char* libraryName() { return "stp"; }
} // namespace Stp
