// The backend contract's suites over the macOS backend (the stand-ins on Linux).
#include "ruvi/internal/contract/contract.hpp"

ZR_CONTRACT_LIFE_CYCLE(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_CLIPBOARD(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_SHELL(DarwinBackend, ruvi::contract::darwinWorld)
ZR_CONTRACT_NETWORK_POWER(DarwinBackend, ruvi::contract::darwinWorld)
