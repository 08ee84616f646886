// The contract's framework-level cases over the in-memory backend.
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/testing/contract/pages.hpp"
#include "ruvi/testing/contract/webviews.hpp"

// Runs the shared cases against one world, built by newMemoryWorld on appWorld's first call and
// kept until the process ends. main must go through runOnApp even in a child process, since the
// agreed-quit scenario calls appWorld there and needs the stored maker.
ZR_CONTRACT_APP_LIFE_CYCLE(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_MENUS(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_NETWORK_POWER(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_FLYOUTS(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_DRAGS(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_WINDOWS(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_PAGES(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_ACCESS(MemoryApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_WEB_VIEWS(MemoryApp, ruvi::contract::appWorld)

int main(int argc, char** argv) { return ruvi::contract::runOnApp(argc, argv, ruvi::contract::newMemoryWorld); }
