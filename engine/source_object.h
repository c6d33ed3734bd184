#pragma once
// SourceObject: what a music can be asked for, by the engine functions and the loader registry alike.
// The engine names only the types; the loaders (output/loader.h) decide what each one means.

#include <memory>
#include <string>
#include <variant>

class TBank;
class TMusic;
class TStream;

namespace sornel {

// A text (path or "incbin::" name), a bank, a music, a stream, or nothing. Loading accepts only texts and
// banks.
using SourceObject = std::variant<std::monostate, std::string, std::shared_ptr<TBank>, std::shared_ptr<TMusic>,
                                  std::shared_ptr<TStream>>;

}  // namespace sornel
