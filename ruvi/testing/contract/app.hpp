#pragma once
// The contract's framework-level cases: ruvi::App runs on the main thread over one
// world's backend and the tests on a worker (the harness in ruvi/testing/harness); the cases
// act through the framework's public API (App, Menu, NewTray, Network, Power) while the
// world plays the user and the system. One program per backend, in app/:
//
//   ZR_CONTRACT_APP_LIFE_CYCLE(MemoryApp, ruvi::contract::appWorld)
//   int main(int argc, char** argv) { return ruvi::contract::runOnApp(argc, argv, ruvi::contract::newMemoryWorld); }
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"

namespace ruvi::contract {

// The program's main: makes the world on the main thread, hands its backend to the
// framework and runs the tests beside ruvi::App (in a child, its scenario instead).
// prepare, when given, runs on the main thread after that and before ruvi::App runs
// (a program's plugins are used there).
int runOnApp(int argc, char** argv, std::unique_ptr<World> (*make)(), const std::function<void()>& prepare = nullptr);
// The program's world, made by runOnApp's make on first use (on the main thread).
World& appWorld();

// Asks done() on the main thread every 10 ms until it holds or limit has passed, from a
// test's worker (the world's actions take effect as the running loop gets to them);
// answers whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Calls the framework made, recorded on any thread and awaited by a test's worker; a
// call recorded off the backend's main thread is marked " off the main thread".
class Calls {
 public:
  void add(std::string call);
  // Waits (at most 10 s) until n calls are recorded; all of them.
  std::vector<std::string> wait(std::size_t n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// The life-cycle cases.
void AppReadyRanOnceOnTheMainThread(World& w);
void AppWorkFromWorkersRunsOnTheMainThreadInOrder(World& w);
void AppRefusedQuitKeepsRunning(World& w);
void AppAgreedQuitEndsRun(World& w);  // in a fresh process
void AppOpenedURLsReachTheListeners(World& w);

// The menu and tray cases.
void AppMenuBarChoiceRunsTheClick(World& w);
void AppTrayClicksReachTheListeners(World& w);
void AppTrayMenuChoiceRunsTheClick(World& w);
void AppPopupChoiceRunsTheClick(World& w);

// The flyout cases.
void AppFlyoutPlacedBesideItsAnchorFollowsTheParent(World& w);
void AppFlyoutOutsideClickClosesUnlessPrevented(World& w);
void AppFlyoutEscapeClosesUnlessPrevented(World& w);

// The drag-and-drop cases.
void AppFilesDroppedReachTheFileDropListeners(World& w);
void AppDataDraggedOutIsReadOnceByAnotherApp(World& w);

// The window cases (windows.cpp).
void AppWindowCreationFollowsTheOptions(World& w);
void AppWindowGeometryRoundTrips(World& w);
void AppWindowShowAndHideEvents(World& w);
void AppWindowUsersCloseVetoedByAListener(World& w);
void AppWindowZoomAndFullScreenEvents(World& w);
// The accessibility case.
void AppAssistiveTechnologyPressesAButton(World& w);

// The network and power cases.
void AppNetworkChangesReachTheListeners(World& w);
void AppSleepAndWakeReachThePowerListeners(World& w);

}  // namespace ruvi::contract

// A new case: declare it above, write it in its service's case file (beside the
// backend-level cases; a new file for a new service), list it in that service's macro
// below (a new macro goes into both programs in app/), and give World any new action
// in both worlds. A case that needs a fresh process registers a
// testing::ChildScenario in its file and runs it with testing::RunChild.
#define ZR_CONTRACT_APP_LIFE_CYCLE(suite, world)                               \
  ZR_CONTRACT_CASE(suite, world, AppReadyRanOnceOnTheMainThread)               \
  ZR_CONTRACT_CASE(suite, world, AppWorkFromWorkersRunsOnTheMainThreadInOrder) \
  ZR_CONTRACT_CASE(suite, world, AppRefusedQuitKeepsRunning)                   \
  ZR_CONTRACT_CASE(suite, world, AppAgreedQuitEndsRun)                         \
  ZR_CONTRACT_CASE(suite, world, AppOpenedURLsReachTheListeners)

#define ZR_CONTRACT_APP_MENUS(suite, world)                      \
  ZR_CONTRACT_CASE(suite, world, AppMenuBarChoiceRunsTheClick)   \
  ZR_CONTRACT_CASE(suite, world, AppTrayClicksReachTheListeners) \
  ZR_CONTRACT_CASE(suite, world, AppTrayMenuChoiceRunsTheClick)  \
  ZR_CONTRACT_CASE(suite, world, AppPopupChoiceRunsTheClick)

#define ZR_CONTRACT_APP_NETWORK_POWER(suite, world)                  \
  ZR_CONTRACT_CASE(suite, world, AppNetworkChangesReachTheListeners) \
  ZR_CONTRACT_CASE(suite, world, AppSleepAndWakeReachThePowerListeners)

#define ZR_CONTRACT_APP_FLYOUTS(suite, world)                                 \
  ZR_CONTRACT_CASE(suite, world, AppFlyoutPlacedBesideItsAnchorFollowsTheParent) \
  ZR_CONTRACT_CASE(suite, world, AppFlyoutOutsideClickClosesUnlessPrevented)     \
  ZR_CONTRACT_CASE(suite, world, AppFlyoutEscapeClosesUnlessPrevented)

#define ZR_CONTRACT_APP_DRAGS(suite, world)                                \
  ZR_CONTRACT_CASE(suite, world, AppFilesDroppedReachTheFileDropListeners) \
  ZR_CONTRACT_CASE(suite, world, AppDataDraggedOutIsReadOnceByAnotherApp)

#define ZR_CONTRACT_APP_WINDOWS(suite, world)                             \
  ZR_CONTRACT_CASE(suite, world, AppWindowCreationFollowsTheOptions)     \
  ZR_CONTRACT_CASE(suite, world, AppWindowGeometryRoundTrips)            \
  ZR_CONTRACT_CASE(suite, world, AppWindowShowAndHideEvents)             \
  ZR_CONTRACT_CASE(suite, world, AppWindowUsersCloseVetoedByAListener)   \
  ZR_CONTRACT_CASE(suite, world, AppWindowZoomAndFullScreenEvents)

#define ZR_CONTRACT_APP_ACCESS(suite, world) ZR_CONTRACT_CASE(suite, world, AppAssistiveTechnologyPressesAButton)
