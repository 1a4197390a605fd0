#pragma once
// CachedURLResponse: a response with its body, as proposed for storage in a
// URL cache (a connection's delegate may replace or refuse it).
#include "platform/foundation/Value.h"
#include "platform/net/URLResponse.h"

namespace platform {

struct CachedURLResponse {
    enum class StoragePolicy { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

    URLResponsePtr response;
    Data data;
    StoragePolicy storagePolicy = StoragePolicy::Allowed;
    Dictionary userInfo;
};

} // namespace platform
