// A program that loses one block of its own and one message made inside libdbus, for the test that
// the program's leak suppressions hide the library's leak and still report ours
// (LeakSuppressionTest.cpp).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* volatile g_block = nullptr;

__attribute__((noinline)) void LoseABlockOfOurOwn() {
    void* block = std::malloc(4321);
    std::memset(block, 1, 4321);
    g_block = block;
    g_block = nullptr;
}

// dbus_message_new(DBUS_MESSAGE_TYPE_SIGNAL), never unreferenced; the library is found at run time
// so that the probe needs no development files.
__attribute__((noinline)) bool LoseAMessageOfLibdbus() {
    void* library = dlopen("libdbus-1.so.3", RTLD_NOW);
    if (library == nullptr) {
        return false;
    }
    using NewMessage = void* (*)(int);
    auto newMessage = reinterpret_cast<NewMessage>(dlsym(library, "dbus_message_new"));
    if (newMessage == nullptr) {
        return false;
    }
    g_block = newMessage(4);
    const bool made = g_block != nullptr;
    g_block = nullptr;
    return made;
}

}  // namespace

int main() {
    if (!LoseAMessageOfLibdbus()) {
        std::fprintf(stderr, "lsan_probe: libdbus-1.so.3 is not usable\n");
        return 2;
    }
    LoseABlockOfOurOwn();
    return 0;
}
