// The backend contract's suites over the macOS backend (the stand-ins on Linux).
#include "ruvi/testing/contract/contract.hpp"

// Runs the shared contract suites, from life cycle and clipboard to embedded web views, against
// the macOS backend. Each line passes a name for the tests and the function that provides the
// running backend, the same one the clipboard tests call in their set-up. The tests themselves
// come from the macros, so what they demand is not written here.
ZR_CONTRACT_LIFE_CYCLE(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_CLIPBOARD(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_SHELL(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_DIALOGS(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_APP_CONTROLLER(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_COOKIES(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_SECRETS(DarwinBackendSecrets, ruvi::contract::darwinWorld)
ZR_CONTRACT_FILE_WATCH(DarwinBackendFiles, ruvi::contract::darwinWorld)
ZR_CONTRACT_NETWORK_POWER(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_SCREEN_THEME(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_USER_SETTINGS(DarwinBackendUserSettings, ruvi::contract::darwinWorld)
ZR_CONTRACT_SHORTCUTS_NOTIFICATIONS(DarwinBackendShortcuts, ruvi::contract::darwinWorld)
ZR_CONTRACT_NATIVE_CONTENT(DarwinBackendWindows, ruvi::contract::darwinWorld)
ZR_CONTRACT_EMBEDDED_WEB_VIEWS(DarwinBackendWindows, ruvi::contract::darwinWorld)
