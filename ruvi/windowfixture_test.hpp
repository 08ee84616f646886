#pragma once
// The fixture of tests of real framework windows (WindowsFixture, NativeOf) is the
// test harness library's, shared with the toolkit's tests.
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/runtime_test.hpp"
