// The fake service's in-memory state: the one account it knows and what the clients did to the
// online library. Tests seed it before a run and inspect it afterwards; every member is guarded
// by the library's mutex (use Lock()).
#pragma once

#include <mutex>
#include <string>

namespace fakeservice {

struct FakeAccount {
    std::string email = "listener@example.com";
    std::string password;
    // The tokens of the last sign-in; empty until one happened.
    std::string sid;
    std::string lsid;
    std::string auth;
};

class FakeLibrary {
public:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(_mutex); }

    FakeAccount account;

private:
    std::mutex _mutex;
};

}  // namespace fakeservice
