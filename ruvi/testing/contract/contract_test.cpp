// The backend contract's suites over the in-memory backend.
#include "ruvi/testing/contract/contract.hpp"

// Instantiates the backend contract's suites for the in-memory backend. Each macro takes a suite
// name and the function that supplies the world, and one further test checks which backend the
// framework picks by itself.
ZR_CONTRACT_LIFE_CYCLE(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_CLIPBOARD(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_SHELL(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_DIALOGS(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_APP_CONTROLLER(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_COOKIES(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_NETWORK_POWER(MemoryBackend, ruvi::contract::memoryWorld)
ZR_CONTRACT_SCREEN_THEME(MemoryBackend, ruvi::contract::memoryWorld)

#include "ruvi/backend.hpp"

// Without a backend installed, the framework makes the macOS one (over the stand-ins).
TEST(DefaultBackend, IsTheMacOSOne) { EXPECT_EQ(ruvi::backend().Name(), "darwin/wkwebview"); }

// These groups have names of their own next to the plain MemoryBackend ones. Native content and
// embedded web views share the name MemoryBackendWindows, so the same name appears in two groups.
ZR_CONTRACT_SECRETS(MemoryBackendSecrets, ruvi::contract::memoryWorld)
ZR_CONTRACT_FILE_WATCH(MemoryBackendFiles, ruvi::contract::memoryWorld)
ZR_CONTRACT_USER_SETTINGS(MemoryBackendUserSettings, ruvi::contract::memoryWorld)
ZR_CONTRACT_SHORTCUTS_NOTIFICATIONS(MemoryBackendShortcuts, ruvi::contract::memoryWorld)
ZR_CONTRACT_NATIVE_CONTENT(MemoryBackendWindows, ruvi::contract::memoryWorld)
ZR_CONTRACT_EMBEDDED_WEB_VIEWS(MemoryBackendWindows, ruvi::contract::memoryWorld)
