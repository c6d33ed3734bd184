// The stream properties the program hands the sound server through PULSE_PROP, read back with libpulse's own
// parser, the one the program's client library applies to the variable: the icon name and the application id
// arrive (and no media role, which would file the stream's volume with every stream of that role), so do the
// properties that keep PipeWire from remixing and resampling coarsely, a value the user already had in PULSE_PROP
// is kept and wins over ours, and IdentifyToDesktop puts the result into the environment.
#include "app/desktop_identity.h"

#include <gtest/gtest.h>
#include <pulse/proplist.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace sornel::app {
namespace {

const std::string kId = SORNEL_EXPECTED_APP_ID;

// The properties libpulse reads from a PULSE_PROP value; nullopt when it refuses the whole value.
std::optional<std::map<std::string, std::string>> Parse(const std::string& value) {
  pa_proplist* list = pa_proplist_from_string(value.c_str());
  if (list == nullptr) return std::nullopt;
  std::map<std::string, std::string> properties;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) properties[key] = pa_proplist_gets(list, key);
  pa_proplist_free(list);
  return properties;
}

TEST(StreamProperties, OursArriveAndTheUsersOwnAreKeptAndWin) {
  struct Case {
    const char* name;
    const char* existing;
    std::map<std::string, std::string> expected;
  };
  const std::map<std::string, std::string> ours = {{"application.icon_name", kId},
                                                   {"application.id", kId},
                                                   {"stream.dont-remix", "true"},
                                                   {"resample.quality", "7"}};
  auto with = [&ours](std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> all = ours;
    for (auto& [key, value] : extra) all[key] = value;
    return all;
  };
  const Case cases[] = {
      {"unset", nullptr, ours},
      {"empty", "", ours},
      {"another key", "custom.key='kept'", with({{"custom.key", "kept"}})},
      {"blanks, double quotes and several keys", "  a.b=\"two words\"   c.d='x' ",
       with({{"a.b", "two words"}, {"c.d", "x"}})},
      {"a role of the user's own", "media.role='music'", with({{"media.role", "music"}})},
      {"the user's icon wins", "application.icon_name=\"my-icon\"", with({{"application.icon_name", "my-icon"}})},
      {"the user's resampler wins", "resample.quality=4", with({{"resample.quality", "4"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = StreamPropertiesWith(c.existing);
    const auto parsed = Parse(value);
    ASSERT_TRUE(parsed) << "libpulse refuses " << value;
    EXPECT_EQ(*parsed, c.expected) << value;
  }
}

TEST(StreamProperties, IdentifyToDesktopPutsThemIntoTheEnvironmentKeepingTheUsersValue) {
  // Single-threaded here: nothing else reads the environment while it changes.
  ASSERT_EQ(setenv("PULSE_PROP", "custom.key='kept' media.role='production'", 1), 0);
  IdentifyToDesktop();
  const char* value = std::getenv("PULSE_PROP");
  ASSERT_NE(value, nullptr);
  const auto parsed = Parse(value);
  ASSERT_TRUE(parsed) << value;
  EXPECT_EQ(parsed->at("custom.key"), "kept");
  EXPECT_EQ(parsed->at("media.role"), "production");
  EXPECT_EQ(parsed->at("application.icon_name"), kId);
  unsetenv("PULSE_PROP");
}

}  // namespace
}  // namespace sornel::app
