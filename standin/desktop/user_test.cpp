// The desktop's user settings: languages and region (also from a scenario), default
// URL-scheme handlers, the login item.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// Exercises the user settings through their exported calls, from scenario loading to scripted
// refusals. The settings are shared by the whole process, so each test resets them at its start
// and its end. The helper reads languages by index until the null that marks the end of the list.
std::vector<std::string> Languages() {
  std::vector<std::string> out;
  for (size_t i = 0; const char* l = zrd_language(i); ++i) out.emplace_back(l);
  return out;
}

TEST(User, LanguagesAndRegionFromAScenarioSurviveAReset) {
  zrd_user_reset();
  EXPECT_FALSE(zrd_languages_set());
  EXPECT_EQ(zrd_region(), nullptr);
  const auto path = std::filesystem::path(::testing::TempDir()) / ("user-" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // scenario is loaded.
  std::ofstream(path) << R"({"languages": ["fr-FR", "en-US"], "region": "fr_FR"})";
  ASSERT_EQ(zrd_load_scenario(path.c_str()), 0) << zrd_last_error();
  // Resetting the desktop must leave the user settings alone; only zrd_user_reset clears them.
  zrd_reset();
  EXPECT_EQ(Languages(), (std::vector<std::string>{"fr-FR", "en-US"}));
  EXPECT_STREQ(zrd_region(), "fr_FR");

  std::ofstream(path) << R"({"languages": []})";
  ASSERT_EQ(zrd_load_scenario(path.c_str()), 0) << zrd_last_error();
  EXPECT_TRUE(zrd_languages_set());  // an empty list is a list
  EXPECT_EQ(Languages(), std::vector<std::string>{});
  zrd_user_reset();
  EXPECT_FALSE(zrd_languages_set());
  std::filesystem::remove(path);
}

TEST(User, DefaultHandlersIgnoreSchemeCase) {
  zrd_user_reset();
  EXPECT_EQ(zrd_default_handler("myapp"), nullptr);
  EXPECT_EQ(zrd_request_default_handler("MyApp", "app.zindrel.x"), 0);
  EXPECT_STREQ(zrd_default_handler("MYAPP"), "app.zindrel.x");
  zrd_refuse_handler_requests(-10814);
  EXPECT_EQ(zrd_request_default_handler("myapp", "com.other"), -10814);
  // The refused request must not have replaced the handler, yet it counts as the second request
  // below.
  EXPECT_STREQ(zrd_default_handler("myapp"), "app.zindrel.x");
  EXPECT_EQ(zrd_handler_requests(), 2);
  zrd_set_default_handler("myapp", nullptr);
  EXPECT_EQ(zrd_default_handler("myapp"), nullptr);
  zrd_user_reset();
}

TEST(User, LoginItemRequestsFollowTheScript) {
  zrd_user_reset();
  const char* why = nullptr;
  EXPECT_EQ(zrd_login_item_request(1, &why), 1);
  EXPECT_EQ(zrd_login_item_status(), 1);
  zrd_script_login_item(1, nullptr);
  EXPECT_EQ(zrd_login_item_request(1, &why), 1);
  EXPECT_EQ(zrd_login_item_status(), 2);
  zrd_script_login_item(0, "denied");
  // Refused, so the status stays at 2 from the request before, although this one asked to disable.
  EXPECT_EQ(zrd_login_item_request(0, &why), 0);
  EXPECT_STREQ(why, "denied");
  EXPECT_EQ(zrd_login_item_status(), 2);
  zrd_script_login_item(0, nullptr);
  EXPECT_EQ(zrd_login_item_request(0, &why), 1);
  EXPECT_EQ(zrd_login_item_status(), 0);
  // Three granted requests and one refused one.
  EXPECT_EQ(zrd_login_item_requests(), 4);
  zrd_user_reset();
}

}  // namespace
