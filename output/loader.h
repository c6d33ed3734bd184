#pragma once
// The music-loader registry: formats registered in order, each with a loader function that turns a
// byte stream into a music wrapper. Load makes the stream for a source (a file path, an embedded
// blob named in an "incbin::" text, or a bank) and offers it to every loader in registration order;
// the first music wins. Extensions play no part in loading, only in the filter text. A file is read
// whole into a bank first, so that no music ever reads a file while it plays (on the output thread).
//
// Threads: registration on the main thread at start-up; Load on the thread that asks for a music.
// The list has no lock: it is filled before anything loads.

#include <memory>
#include <string>
#include <vector>

#include "engine/source_object.h"
#include "output/ormix_stream.h"

class OrmixLoader;
class TMusic;

namespace sornel {

// A loader reads `stream` from its current position (byte 0). It accepts by moving the stream into
// its music and giving the music; it refuses by giving null and leaving `stream` untouched and open.
using LoaderFunction = std::shared_ptr<TMusic> (*)(StreamPtr& stream, const std::string& source);

using LoaderList = std::vector<std::unique_ptr<OrmixLoader>>;

// The process-wide list, created empty on first use.
LoaderList& Loaders();

}  // namespace sornel

class OrmixLoader {
 public:
  // A new entry appended to the process-wide list (or to `list`).
  static OrmixLoader* Create(sornel::LoaderFunction func, const std::string& name, const std::string& ext);
  static OrmixLoader* Create(sornel::LoaderList& list, sornel::LoaderFunction func, const std::string& name,
                             const std::string& ext);

  // Filter text: "All supported:" and ",ext" per entry when allSupported; then "name:ext" per entry;
  // then "All Files:*" when allFiles; the parts separated by ";". Extensions in lower case.
  static std::string GetExtensions(int allSupported, int allFiles);
  static std::string GetExtensions(const sornel::LoaderList& list, int allSupported, int allFiles);

  // A music for `source`, or null: a source neither text nor bank, an empty text, a file that does
  // not open or cannot be read whole, or a stream that no loader accepts (freed here). A bank's
  // music keeps the bank in its Bank field, and its stream shares the bank too; a file's music the
  // same, with the bank the file was read into. Loaders see the text, or "Bank" for a bank.
  static std::shared_ptr<TMusic> Load(const sornel::SourceObject& source);
  static std::shared_ptr<TMusic> Load(const sornel::LoaderList& list, const sornel::SourceObject& source);

  std::string Name;
  sornel::LoaderFunction Func = nullptr;  // null: skipped
  std::string Ext;
};
