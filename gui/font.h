#pragma once

#include <memory>
#include <string>
#include <string_view>

class QFont;

namespace sornel::gui {

// What a font looks like once the desktop has matched it: the face actually used, not the one asked for.
struct FontInfo {
  std::string family;
  double pointSize = 0.0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;

  friend bool operator==(const FontInfo&, const FontInfo&) = default;
};

// A loaded font. Gadgets copy it when it is set on them, so a font only has to outlive the calls that set it.
// Threads: main only.
class Font {
 public:
  explicit Font(std::unique_ptr<QFont> font);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The face the desktop matched for this font.
  FontInfo Matched() const;

  // For gui/ itself.
  const QFont& QtFont() const { return *font_; }

 private:
  std::unique_ptr<QFont> font_;
};

// Loads a font by face name and size in points. "Tahoma" is served by the Tahoma-compatible regular face shipped
// in /usr/share/wine/fonts when it is installed, emboldened by the font engine for bold; without it "Tahoma"
// falls back to "DejaVu Sans". Any other name the desktop lacks is matched by the desktop's own substitution.
// Never fails.
// Threads: main only; starts the toolkit if it is not running yet.
std::unique_ptr<Font> LoadFont(std::string_view name, double sizeInPoints, bool bold, bool italic, bool underline,
                               bool strikeOut);

// For tests: the folder the Tahoma face is taken from instead of /usr/share/wine/fonts. Has an effect only
// before the first LoadFont of the process.
void SetTahomaFolderForTesting(std::string folder);

}  // namespace sornel::gui
