#pragma once
// A shared library the launcher loads the first time a feature needs it
// rather than at every start: each object the program links is opened, mapped
// and relocated before main runs, and the headless start needs few of them
// before its first reply.
#include <string>
#include <type_traits>

namespace tolva::core {

class SharedLibrary {
public:
  // Loads `file` (a name the dynamic loader looks up, as "libzip.so.4") with
  // every symbol bound now, so that a library that does not fit fails here and
  // not in the middle of a task. `what` names it in a failure. Throws Error
  // when it cannot be loaded.
  SharedLibrary(std::string file, std::string what);
  // The library stays loaded: the functions taken from it may be held until
  // the program ends. An owner that knows nothing holds them any more
  // unloads it with `unload`.
  ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary &) = delete;
  SharedLibrary &operator=(const SharedLibrary &) = delete;

  // Unloads the library now (the dynamic loader keeps it while anything else
  // loaded it too). Every function and address taken from it is gone with it.
  void unload() noexcept;

  // The address of `name`; throws Error when the library has none.
  void *symbol(const char *name) const;

  // `symbol` as a pointer to `Function`, the function's type as its header
  // declares it: `function<decltype(::zip_fread)>("zip_fread")`. Only the type
  // is named: a reference to the function itself is a symbol the program must
  // link, and the program does not link the libraries it loads (an optimised
  // build happens to drop the reference; a sanitizer build keeps it).
  template <typename Function> Function *function(const char *name) const {
    static_assert(std::is_function_v<Function>, "name the function's type, not a pointer to it");
    return reinterpret_cast<Function *>(symbol(name));
  }

private:
  std::string file_;
  std::string what_;
  void *handle_ = nullptr;
};

} // namespace tolva::core
