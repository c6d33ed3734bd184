#include "output/loader.h"

#include "engine/lower_case.h"
#include "engine/tmusic.h"
#include "streams/bank.h"
#include "streams/blobs.h"

namespace {

// The second "::"-separated piece of `text`, empty when there is none.
std::string SecondPiece(const std::string& text) {
  const size_t first = text.find("::");
  if (first == std::string::npos) return {};
  const size_t start = first + 2;
  const size_t end = text.find("::", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
// The file at `path` in a bank, or null when it does not open or cannot be read whole.
std::shared_ptr<TBank> ReadWholeFile(const std::string& path) {
  sornel::StreamPtr file = OpenFileStream(path);
  if (!file) return nullptr;
  const int size = file->Size();
  if (size < 0) return nullptr;
  auto bank = std::make_shared<TBank>(size);
  int done = 0;
  while (done < size) {
    const int n = file->Read(bank->Buf() + done, size - done);
    if (n <= 0) return nullptr;
    done += n;
  }
  return bank;
}
}  // namespace

sornel::LoaderList& sornel::Loaders() {
  static sornel::LoaderList list;
  return list;
}

OrmixLoader* OrmixLoader::Create(sornel::LoaderFunction func, const std::string& name, const std::string& ext) {
  return Create(sornel::Loaders(), func, name, ext);
}

OrmixLoader* OrmixLoader::Create(sornel::LoaderList& list, sornel::LoaderFunction func, const std::string& name,
                                 const std::string& ext) {
  list.push_back(std::make_unique<OrmixLoader>());
  OrmixLoader* entry = list.back().get();
  entry->Func = func;
  entry->Name = name;
  entry->Ext = ext;
  return entry;
}

std::string OrmixLoader::GetExtensions(int allSupported, int allFiles) {
  return GetExtensions(sornel::Loaders(), allSupported, allFiles);
}

std::string OrmixLoader::GetExtensions(const sornel::LoaderList& list, int allSupported, int allFiles) {
  // Appended piece by piece: "," + LowerCase(...) inserts in front of the temporary string, which GCC 12 at -O3
  // mistakes for an overlapping copy (-Wrestrict).
  std::string text;
  if (allSupported) {
    text = "All supported:";
    for (const auto& entry : list) {
      text += ',';
      text += sornel::LowerCase(entry->Ext);
    }
  }
  for (const auto& entry : list) {
    if (!text.empty()) text += ';';
    text += entry->Name;
    text += ':';
    text += sornel::LowerCase(entry->Ext);
  }
  if (allFiles) {
    if (!text.empty()) text += ";";
    text += "All Files:*";
  }
  return text;
}

std::shared_ptr<TMusic> OrmixLoader::Load(const sornel::SourceObject& source) {
  return Load(sornel::Loaders(), source);
}

std::shared_ptr<TMusic> OrmixLoader::Load(const sornel::LoaderList& list, const sornel::SourceObject& source) {
  const std::string* textSource = std::get_if<std::string>(&source);
  const std::shared_ptr<TBank>* bankSource = std::get_if<std::shared_ptr<TBank>>(&source);
  std::string text = textSource ? *textSource : std::string();
  std::shared_ptr<TBank> bank = bankSource ? *bankSource : nullptr;

  sornel::StreamPtr stream;
  if (!text.empty()) {
    bank = nullptr;
    if (text.find("incbin::") != std::string::npos) {
      // A blob lives for the whole run: no owner to hold.
      const std::string name = SecondPiece(text);
      stream = OpenMemoryStream(BlobAddress(name), BlobLength(name));
    } else {
      // A file is read whole now: a music plays on the output thread, which must never wait on a
      // disk. Its bank then lives with the music, as a bank source's does.
      bank = ReadWholeFile(text);
      if (bank) stream = OpenMemoryStream(bank->Buf(), bank->Size(), bank);
    }
  } else if (bank) {
    // The stream shares the bank, so its bytes outlive every order of releases.
    stream = OpenMemoryStream(bank->Buf(), bank->Size(), bank);
    text = "Bank";
  }
  if (!stream) return nullptr;

  for (const auto& entry : list) {
    stream->Seek(0);
    if (!entry->Func) continue;
    std::shared_ptr<TMusic> music = entry->Func(stream, text);
    if (music) {
      if (bank) music->Bank = bank;
      return music;
    }
    // A loader that refused must leave the stream; one that took it anyway gets no second chance.
    if (!stream) return nullptr;
  }
  return nullptr;  // `stream` is freed here
}
