/*
 * Keeps the process-wide factory list, with one mutex guarding each change and copy.
 */
#include "streams/stream_factory.h"

#include <algorithm>
#include <mutex>

namespace {

// Made on first use, so a factory constructed during static initialisation finds the lock and list
// ready, and both outlive it.
std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

// Newest at the front.
std::vector<TStreamFactory*>& List() {
  static std::vector<TStreamFactory*> list;
  return list;
}

}  // namespace

TStreamFactory::TStreamFactory() {
  std::lock_guard<std::mutex> guard(ListLock());
  List().insert(List().begin(), this);
}

TStreamFactory::~TStreamFactory() {
  std::lock_guard<std::mutex> guard(ListLock());
  auto& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<TStreamFactory*> TStreamFactory::Factories() {
  std::lock_guard<std::mutex> guard(ListLock());
  return List();
}
