// The contract's framework-level cases over the macOS backend (the stand-ins on Linux).
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/testing/contract/pages.hpp"
#include "ruvi/testing/contract/webviews.hpp"

// Lists the shared cases under one suite and hands runOnApp the function that makes their world.
// The cases share the single world appWorld keeps for the process, so state one leaves behind
// reaches the next. Calling appWorld before runOnApp stores that function would call a null
// pointer.
ZR_CONTRACT_APP_LIFE_CYCLE(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_MENUS(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_NETWORK_POWER(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_FLYOUTS(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_DRAGS(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_WINDOWS(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_PAGES(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_ACCESS(DarwinApp, ruvi::contract::appWorld)
ZR_CONTRACT_APP_WEB_VIEWS(DarwinApp, ruvi::contract::appWorld)

int main(int argc, char** argv) { return ruvi::contract::runOnApp(argc, argv, ruvi::contract::newDarwinWorld); }
