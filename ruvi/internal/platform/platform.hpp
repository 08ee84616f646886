#pragma once
// The backend contract: everything native the framework uses goes through these
// interfaces, records and pure functions. A backend implements the operations and
// calls the handlers; the framework calls the operations and implements the handlers.
#include "ruvi/internal/platform/access.hpp"
#include "ruvi/internal/platform/backend.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/internal/platform/geometry.hpp"
#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/internal/platform/window.hpp"
