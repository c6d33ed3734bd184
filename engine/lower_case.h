#pragma once
// Letter case for names compared without regard to it (drivers, loaders' extensions). ASCII only: the names
// are the program's own.

#include <algorithm>
#include <cctype>
#include <string>

namespace sornel {

// `text` with every ASCII capital letter made small; every other byte as it was.
inline std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace sornel
