// The backend contract's suites over the in-memory backend.
#include "ruvi/internal/contract/contract.hpp"

ZR_CONTRACT_LIFE_CYCLE(MemoryBackend, ruvi::contract::memoryWorld)
