// The core library: everything of the program that needs no window.
namespace kestrel {
const char* CoreVersion() {
    return "1.0.0";
}
}  // namespace kestrel
