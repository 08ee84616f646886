#pragma once
// The network service's monitor (network.cpp).
namespace ruvi::darwin {

// Starts the process's path monitor; only the first call works, concurrent callers wait
// for it. Stops the program when the Network framework cannot be loaded.
void startNetworkMonitor();

}  // namespace ruvi::darwin
