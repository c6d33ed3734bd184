#include "streams/blobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <forward_list>
#include <fstream>
#include <mutex>

namespace {

struct Blob {
  std::string name;
  const uint8_t* address;
  int32_t length;
  bool imagePages;
  sornel::BlobFileBytes file;
};

// Finds the file mapping that holds [address, address + length) in /proc/self/maps and opens its
// file, checking that the file at that path is still the mapped one (a rebuilt program is a new
// file under the old name). Gives fd -1 when any of it fails; the blob is then read through its pages.
sornel::BlobFileBytes LocateInFile(const uint8_t* address, int32_t length) {
  const auto first = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    uint64_t offset = 0;
    unsigned major = 0;
    unsigned minor = 0;
    uint64_t inode = 0;
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %" SCNx64 " %x:%x %" SCNu64 " %n", &start, &end,
                    &offset, &major, &minor, &inode, &pathAt) < 6 ||
        first < start || first >= end) {
      continue;
    }
    if (end - first < static_cast<uintptr_t>(length) || inode == 0 || pathAt <= 0 ||
        static_cast<size_t>(pathAt) >= line.size() || line[static_cast<size_t>(pathAt)] != '/') {
      return {};
    }
    const int fd = open(line.c_str() + pathAt, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    const int64_t at = static_cast<int64_t>(offset + (first - start));
    if (fstat(fd, &status) != 0 || status.st_ino != inode || status.st_dev != makedev(major, minor) ||
        status.st_size < at + length) {
      close(fd);
      return {};
    }
    return {fd, at};
  }
  return {};
}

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
  // The descriptor stays open for the whole run, like the entry itself.
  const sornel::BlobFileBytes file = imagePages && length > 0 ? LocateInFile(address, length) : sornel::BlobFileBytes{};
  Registry().push_front(Blob{name, address, length, imagePages, file});
  return 1;
}
}  // namespace

int RegisterBlob(const std::string& name, const uint8_t* address, int32_t length) {
  return Register(name, address, length, false);
}

int sornel::RegisterImageBlob(const std::string& name, const uint8_t* address, int32_t length) {
  return Register(name, address, length, true);
}

int sornel::BlobIsImagePages(const std::string& name) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  const Blob* blob = Find(name);
  return blob && blob->imagePages ? 1 : 0;
}

sornel::BlobFileBytes sornel::BlobFile(const std::string& name) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  const Blob* blob = Find(name);
  return blob ? blob->file : sornel::BlobFileBytes{};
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
