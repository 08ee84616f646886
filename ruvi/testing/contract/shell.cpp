// The shell cases of the contract suite.
#include "ruvi/testing/contract/contract.hpp"

namespace ruvi::contract {

// A URL with a space is refused and leaves the opened list as it was; a valid one is appended
// unchanged. Counting from before allows for earlier entries.
void OpenExternalHandsValidURLsOnly(World& w) {
  auto& shell = w.backend().Shell();
  const std::size_t before = w.openedByShell().size();
  EXPECT_FALSE(shell.OpenExternal("a b").has_value());
  EXPECT_EQ(w.openedByShell().size(), before);
  ASSERT_TRUE(shell.OpenExternal("https://example.com/contract?x=1").has_value());
  const auto opened = w.openedByShell();
  ASSERT_EQ(opened.size(), before + 1);
  EXPECT_EQ(opened.back(), "https://example.com/contract?x=1");
}

}  // namespace ruvi::contract
