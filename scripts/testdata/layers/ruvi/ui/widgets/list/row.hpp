#pragma once
#include "ruvi/ui/core/engine.hpp"
