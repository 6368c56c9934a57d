#include "serial/network/openssl_library.h"

#include <openssl/opensslv.h>

#include <dlfcn.h>

namespace portwerk {
namespace {

// The soname this tree was built against; libcrypto comes with it as libssl's dependency.
constexpr const char *kLibsslName = "libssl.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION);

struct Loaded {
    OpenSslLibrary library;
    std::string problem; // empty once loaded
};

Loaded Load() {
    Loaded loaded;
    // Never unloaded: OpenSSL keeps state for the process's life.
    void *handle = dlopen(kLibsslName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        loaded.problem = std::string("OpenSSL cannot be loaded: ") + (why ? why : kLibsslName);
        return loaded;
    }
    // dlsym on the handle also searches libssl's dependencies, libcrypto among them.
#define PORTWERK_OPENSSL_RESOLVE(name)                                                                       \
    loaded.library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                         \
    if (!loaded.library.name && loaded.problem.empty())                                                      \
        loaded.problem = std::string("OpenSSL (") + kLibsslName + ") has no " #name;
    PORTWERK_OPENSSL_FUNCTIONS(PORTWERK_OPENSSL_RESOLVE)
#undef PORTWERK_OPENSSL_RESOLVE
    return loaded;
}

const Loaded &TheLibrary() {
    static const Loaded loaded = Load();
    return loaded;
}

} // namespace

const OpenSslLibrary *LoadOpenSsl(std::string *reason) {
    const Loaded &loaded = TheLibrary();
    if (!loaded.problem.empty()) {
        *reason = loaded.problem;
        return nullptr;
    }
    return &loaded.library;
}

const OpenSslLibrary &OpenSsl() {
    return TheLibrary().library;
}

} // namespace portwerk
