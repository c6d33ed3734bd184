#pragma once

// What the program is called, which version it is, and the id under which the desktop knows it. All three are set
// once, in the top-level CMakeLists.txt, which also names the installed desktop entry, icon and metainfo after
// the id, gives the entry the name as its window class, and stamps the package with the version.
namespace sornel::app::product {

// The program's name, as `--version` shows it; the toolkit makes it the class of the program's windows.
extern const char* const kName;

// CMake's project VERSION, e.g. "1.0.1".
extern const char* const kVersion;

// The reverse-DNS application id: the desktop entry is <id>.desktop, the icon <id>, the metainfo
// <id>.metainfo.xml, and the windows carry it as their desktop file name.
extern const char* const kApplicationId;

}  // namespace sornel::app::product
