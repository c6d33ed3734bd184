#include "streams/blobs.h"

#include <forward_list>
#include <mutex>

namespace {

struct Blob {
    std::string name;
    const uint8_t* address;
    int32_t length;
    bool imagePages;
};

// Newest at the head; lookups walk from the head. The lock only keeps a late registration (a test's
// or a fuzzer's) from racing a lookup; the program registers everything before other threads run.
std::forward_list<Blob>& Registry() {
    static std::forward_list<Blob> registry;
    return registry;
}

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

const Blob* Find(const std::string& name) {
    for (const Blob& blob : Registry()) {
        if (blob.name == name) return &blob;
    }
    return nullptr;
}

}  // namespace

namespace {
int Register(const std::string& name, const uint8_t* address, int32_t length, bool imagePages) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    if (Find(name)) return 0;
    Registry().push_front(Blob{name, address, length, imagePages});
    return 1;
}
}  // namespace

int RegisterBlob(const std::string& name, const uint8_t* address, int32_t length) {
    return Register(name, address, length, false);
}

int RegisterImageBlob(const std::string& name, const uint8_t* address, int32_t length) {
    return Register(name, address, length, true);
}

int BlobIsImagePages(const std::string& name) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const Blob* blob = Find(name);
    return blob && blob->imagePages ? 1 : 0;
}

const uint8_t* BlobAddress(const std::string& name) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const Blob* blob = Find(name);
    return blob ? blob->address : nullptr;
}

int32_t BlobLength(const std::string& name) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const Blob* blob = Find(name);
    return blob ? blob->length : 0;
}
