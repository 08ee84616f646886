#pragma once
// The in-memory world's page engine: a window's page, or that of a web view embedded in
// native content, run as script in Node.js, so the contract's page cases mean the same
// on both backends. It loads what the page is told to load (documents of the owner's
// own schemes fetched through its handler's SchemeRequest, files read from disk, HTML
// as given), asks WillNavigate first, reports start, commit, title and finish, runs the
// user scripts (document start, then the document's inline scripts, then document end),
// evaluates Eval and CallAsyncFunction in the page, hands the page's posts to the
// "ruvi" message handler, serves its fetch of the owner's schemes, and follows its
// links when clicked (each link gets a box of its own: 200 × 20 points, one below the
// other from (10, 10)). It draws nothing.
#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/window.hpp"

namespace ruvi::contract {

// Runs w's page in an engine from now on (main thread; w must outlive the process's
// use of it: the engine lives until the process ends).
void runMemoryPage(platformtest::Backend& be, platformtest::Window& w);
// Runs the page of a web view embedded in native content in an engine from now on
// (main thread; the same terms).
void runMemoryPage(platformtest::Backend& be, platformtest::WebView& web);
// The user clicks at (x, y) points of w's page: a link there is followed.
void clickMemoryPage(platformtest::Window& w, double x, double y);

}  // namespace ruvi::contract
