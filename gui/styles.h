#pragma once

// The toolkit's style values, as the application passes them when it creates gadgets.
namespace sornel::gui::style {

inline constexpr int kWindow = 1;         // title bar with close box, fixed size
inline constexpr int kPanel = 7;          // titled group frame
inline constexpr int kLabelLeft = 0;      // left-aligned text, no frame
inline constexpr int kLabelCentred = 16;  // centred text, no frame
inline constexpr int kPushButton = 8;
inline constexpr int kDefaultButton = 4;  // push button that is the window's default button
inline constexpr int kCheckBox = 2;       // flipped by a click before the action is reported
inline constexpr int kTrackBar = 5;       // horizontal slider with tick marks

}  // namespace sornel::gui::style
