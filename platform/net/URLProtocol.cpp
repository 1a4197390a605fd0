/*
 * Keeps the process-wide list of protocol classes, picks the one that takes a request, and owns
 * the thread on which protocol instances run. Registration puts a class at the front of the list,
 * and classForRequest walks a copy of it from the front. The property functions work only on the
 * request they are given and touch neither the list nor the thread. The thread is started by the
 * first call of loadingRunLoop.
 */
#include "platform/net/URLProtocol.h"

#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<URLProtocol::Class> classes;  // newest first
};

Registry& registry() {
    static Registry* instance = new Registry();  // lives as long as the process
    return *instance;
}

} // namespace

Value URLProtocol::propertyForKeyInRequest(const std::string& key, const URLRequest& request) {
    return request.protocolProperties().get(key);
}

void URLProtocol::setPropertyForKeyInRequest(Value value, const std::string& key, URLRequest& request) {
    request.mutableProtocolProperties().set(key, std::move(value));
}

void URLProtocol::removePropertyForKeyInRequest(const std::string& key, URLRequest& request) {
    request.mutableProtocolProperties().remove(key);
}

bool URLProtocol::registerClass(Class protocolClass) {
    if (protocolClass.name.empty() || !protocolClass.canInitWithRequest || !protocolClass.create) return false;
    // Filled in here so that a stored class has all three functions set and can be called without
    // a check.
    if (!protocolClass.canonicalRequestForRequest)
        protocolClass.canonicalRequestForRequest = [](const URLRequest& request) { return request; };
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Erasing before inserting keeps names unique: with [B, A] registered, registering A again
    // gives [A, B].
    std::erase_if(reg.classes, [&](const Class& c) { return c.name == protocolClass.name; });
    reg.classes.insert(reg.classes.begin(), std::move(protocolClass));
    return true;
}

void URLProtocol::unregisterClass(const std::string& name) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::erase_if(reg.classes, [&](const Class& c) { return c.name == name; });
}

std::optional<URLProtocol::Class> URLProtocol::classForRequest(const URLRequest& request) {
    std::vector<Class> classes;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        // The copy also keeps each class's functions alive if another thread unregisters it while
        // it is being asked.
        classes = reg.classes;
    }
    // Asked outside the lock: a class may look at the registry or load things itself.
    for (auto& protocolClass : classes)
        if (protocolClass.canInitWithRequest(request)) return std::move(protocolClass);
    return std::nullopt;
}

RunLoop& URLProtocol::loadingRunLoop() {
    // The static initialiser runs once; other threads that call at the same time wait until the
    // loop pointer is there.
    static RunLoop* loop = [] {
        std::mutex mutex;
        std::condition_variable ready;
        RunLoop* result = nullptr;
        std::thread([&] {
            pthread_setname_np(pthread_self(), "url-protocols");
            RunLoop& own = RunLoop::current();
            {
                // Told under the lock: the waiter's stack (these locals) is
                // gone as soon as it can take the lock again.
                std::lock_guard lock(mutex);
                result = &own;
                ready.notify_one();
            }
            // Entered again whenever run returns, because callers keep a reference to a loop that
            // belongs to this thread.
            for (;;) own.run();  // runs for the life of the process
        }).detach();
        std::unique_lock lock(mutex);
        // The predicate covers a notification sent before the wait began as well as a spurious
        // wake-up.
        ready.wait(lock, [&] { return result != nullptr; });
        return result;
    }();
    return *loop;
}

} // namespace platform
