#pragma once
#include <vector>
#include "base/log.hpp"
#include "node.hpp"
