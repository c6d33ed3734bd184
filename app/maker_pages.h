#pragma once

// The maker's web pages, opened from the about window, and the site button's caption. Kept in one place so
// a change of address touches one file.
namespace sornel::app::maker {

inline constexpr const char* kSiteAddress = "https://www.quorvelaudio.com/";
inline constexpr const char* kFacebookAddress = "https://www.facebook.com/quorvelaudio";
inline constexpr const char* kTwitterAddress = "https://twitter.com/quorvelaudio";
// The site's address in capital letters, as the site button shows it.
inline constexpr const char* kSiteCaption = "WWW.QUORVELAUDIO.COM";

}  // namespace sornel::app::maker
