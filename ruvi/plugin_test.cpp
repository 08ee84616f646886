/*
 * Checks plugin installation through use, comparing full error texts, and what notBound and
 * lookupMethod report afterwards. The installed names live in one registry for the whole process,
 * so the steps build on each other: their order matters, and a name installed here is taken for
 * every later test in the program.
 */
#include "ruvi/plugin.hpp"

#include <gtest/gtest.h>

#include "ruvi/service_test.hpp"

namespace ruvi {
namespace {

using namespace testing;

// The rows run in order against that registry: the first installs names-ok1, which is why the
// last, with the same name, is refused. The rows between fail on their names alone and leave
// nothing behind.
TEST(Plugins, NameRules) {
  struct Case {
    const char* name;
    const char* err;  // "" when installed
  } cases[] = {
      {"names-ok1", ""},
      {"Updater", R"(ruvi: plugin name "Updater" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"up_date", R"(ruvi: plugin name "up_date" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"ünder", R"(ruvi: plugin name "ünder" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"naïve", R"(ruvi: plugin name "naïve" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"1up", R"(ruvi: plugin name "1up" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"-up", R"(ruvi: plugin name "-up" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"", R"(ruvi: plugin name "" must be lowercase letters, digits and hyphens, starting with a letter)"},
      {"ruvi", R"(ruvi: plugin name "ruvi" is reserved)"},
      {"names-ok1", "ruvi: plugin names-ok1 is already used"},
  };
  for (const auto& c : cases) {
    auto st = use({.Name = c.name});
    EXPECT_EQ(st ? "" : st.error().Message(), c.err) << c.name;
  }
  // A plugin with neither service nor setup only reserves its name.
  EXPECT_EQ(notBound("plugin:names-ok1.Watch").Message(), "method plugin:names-ok1.Watch is not bound");
}

TEST(Plugins, ServicesSetupAndMissingMethods) {
  // A service that cannot be bound leaves the name free.
  auto st = use({.Name = "svc-test", .Service = ServiceOf(std::make_shared<NoMethods>())});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: plugin svc-test: *svc.NoMethods has no exported methods to bind");
  // The binding error is passed on as text only, so there is no cause to unwrap, unlike the setup
  // failure further down.
  EXPECT_EQ(st.error().Cause(), nullptr);
  EXPECT_EQ(notBound("plugin:svc-test.Hello").Message(),
            "the svc-test plugin is not used: call ruvi.Use with it before App.Run");
  int setups = 0;
  // The same name works now because the failed binding returned before the name was recorded.
  st = use({.Name = "svc-test", .Service = ServiceOf(std::make_shared<Greeter>()), .Setup = [&]() -> base::Status {
              ++setups;
              return {};
            }});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(setups, 1);
  EXPECT_TRUE(lookupMethod("plugin:svc-test.Hello"));
  EXPECT_EQ(notBound("plugin:svc-test.Nope").Message(), "method plugin:svc-test.Nope is not bound");
  // A name without a method part still gets the plugin message, as the missing dot makes all of
  // "never" the name.
  EXPECT_EQ(notBound("plugin:never").Message(), "the never plugin is not used: call ruvi.Use with it before App.Run");
  EXPECT_EQ(notBound("Store.List").Message(), "method Store.List is not bound");

  // A failing setup keeps its cause, and the plugin stays installed and bound.
  base::Error cause("disk full");
  st = use({.Name = "setup-fails", .Service = ServiceOf(Greeter{}), .Setup = [&]() -> base::Status { return base::Fail(cause); }});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: plugin setup-fails: disk full");
  // The message alone would not prove this: Wrapf has to keep the original error for Is to find
  // it.
  EXPECT_TRUE(st.error().Is(cause));
  EXPECT_TRUE(lookupMethod("plugin:setup-fails.Ask"));
  // The name was recorded before Setup ran, so a second attempt is refused as a duplicate instead
  // of running Setup again.
  EXPECT_EQ(use({.Name = "setup-fails"}).error().Message(), "ruvi: plugin setup-fails is already used");
}

}  // namespace
}  // namespace ruvi
