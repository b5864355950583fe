/*
 * Tests that a BrowserSettings object, while it lives, writes the inline-image value and the zone
 * value "1402" into a registry store kept in a temporary folder, then puts back the earlier values
 * when it is destroyed. The fixture points the store at the scope's folder before each test and
 * clears the path afterwards, so Set and Get read and write that store. Further tests cover a
 * value that was absent before the apply, seeding defaults only where a row is missing, and the
 * pure mappings from raw bytes to the images and scripting views.
 */
#include "app/BrowserSettings.h"

#include <gtest/gtest.h>

#include "base/RegistryKey.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

using testing::ProgramFolderScope;

// Key paths as lists of levels, root first; kZone ends in the zone named "0" that holds the
// watched value "1402".
const std::vector<std::string> kMain = {"HKEY_CURRENT_USER", "Software", "Microsoft",
                                        "Internet Explorer", "Main"};
const std::vector<std::string> kZone = {"HKEY_CURRENT_USER", "Software", "Microsoft", "Windows",
                                        "CurrentVersion", "Internet Settings", "Zones", "0"};
// Stored bytes include the terminating zero, so kNo is three bytes and kYes four, and a comparison
// with bytes that lack the zero fails.
const std::vector<uint8_t> kNo = {'n', 'o', 0};
const std::vector<uint8_t> kYes = {'y', 'e', 's', 0};
// Four bytes, the width ScriptingAllowedFor reads as a number; in the mapping test this value and
// {0,0,0,1} both read as not allowed, while four zero bytes read as allowed.
const std::vector<uint8_t> kThree = {3, 0, 0, 0};

class BrowserSettingsTest : public ::testing::Test {
 protected:
  // The destructor body runs before scope_ is destroyed, so the store path is cleared while its
  // folder still exists.
  BrowserSettingsTest() { SetRegistryStorePath(scope_.folder() / "registry"); }
  ~BrowserSettingsTest() override { SetRegistryStorePath(""); }

  // Writes one named value under path, passing the numeric type through RegistryTypeFlagsFor.
  static void Set(const std::vector<std::string>& path, const char* name, std::vector<uint8_t> data,
                  uint32_t type) {
    RegistryKey key(path);
    SetRegistryKeyValue(key.Key(), RegistryValue{name, std::move(data), RegistryTypeFlagsFor(type)});
  }
  // Returns the bytes of the first value with that name, or nullopt when there is none, so a test
  // can tell an absent value from an empty one.
  static std::optional<std::vector<uint8_t>> Get(const std::vector<std::string>& path, const char* name) {
    RegistryKey key(path);
    for (const RegistryValue& value : key.Values())
      if (value.name == name) return value.data;
    return std::nullopt;
  }

  ProgramFolderScope scope_;
};

// While settings lives, the image row reads kYes and the zone row four zero bytes, and Previous()
// holds the bytes found before, index 0 being the image row; after the scope both rows hold what
// Set wrote and nothing was logged.
TEST_F(BrowserSettingsTest, AppliedWhileTheWindowExistsAndRestoredAfter) {
  Set(kMain, "Display Inline Images", kNo, 1);
  Set(kZone, "1402", kThree, 4);
  {
    BrowserSettings settings;
    EXPECT_EQ(Get(kMain, "Display Inline Images"), kYes);
    EXPECT_EQ(Get(kZone, "1402"), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(settings.ImagesShown());
    EXPECT_TRUE(settings.ScriptingAllowed());
    EXPECT_EQ(settings.Previous()[0], kNo);
  }
  EXPECT_EQ(Get(kMain, "Display Inline Images"), kNo);
  EXPECT_EQ(Get(kZone, "1402"), kThree);
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(BrowserSettingsTest, AMissingValueIsLoggedAndLeftAlone) {
  Set(kMain, "Display Inline Images", kNo, 1);
  {
    BrowserSettings settings;
    EXPECT_EQ(Get(kZone, "1402"), std::nullopt);
    EXPECT_EQ(Get(kMain, "Display Inline Images"), kYes);
    EXPECT_FALSE(settings.Previous()[1].has_value());
  }
  EXPECT_EQ(Get(kZone, "1402"), std::nullopt);
  EXPECT_EQ(Get(kMain, "Display Inline Images"), kNo);
  const std::string log = scope_.Log();
  EXPECT_NE(log.find("secondary\\JScriptIMG_IE\\JScriptIMG_IE line 80: Can't set registry value"),
            std::string::npos);
  EXPECT_EQ(log.find("line 42"), std::string::npos);
  // The missing levels were made by the apply and stay.
  RegistryKey zone(kZone);
  EXPECT_TRUE(zone.Values().empty());
}

// SeedDefaults writes only missing rows: the existing kNo stays, and the absent zone value is
// created as four zero bytes.
TEST_F(BrowserSettingsTest, SeedingGivesMissingRowsTheirDefaultsOnly) {
  Set(kMain, "Display Inline Images", kNo, 1);
  BrowserSettings::SeedDefaults();
  EXPECT_EQ(Get(kMain, "Display Inline Images"), kNo);
  EXPECT_EQ(Get(kZone, "1402"), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Both mappings take the optional bytes in force: absent means shown or allowed; for images, yes
// in any letter case means shown, while kNo and no bytes mean hidden.
TEST(BrowserSettingsMapping, ViewFollowsTheValuesInForce) {
  using V = std::optional<std::vector<uint8_t>>;
  const std::pair<V, bool> images[] = {
      {std::nullopt, true}, {kYes, true}, {std::vector<uint8_t>{'Y', 'e', 'S', 0}, true},
      {kNo, false},         {std::vector<uint8_t>{}, false},
  };
  for (const auto& [value, shown] : images) EXPECT_EQ(BrowserSettings::ImagesShownFor(value), shown);
  const std::pair<V, bool> scripting[] = {
      {std::nullopt, true},
      {std::vector<uint8_t>{0, 0, 0, 0}, true},
      {kThree, false},
      {std::vector<uint8_t>{0, 0, 0, 1}, false},
      {std::vector<uint8_t>{1}, true},  // not a 32-bit number: the desktop's default
  };
  for (const auto& [value, allowed] : scripting)
    EXPECT_EQ(BrowserSettings::ScriptingAllowedFor(value), allowed);
}

}  // namespace
}  // namespace quibrel::app
