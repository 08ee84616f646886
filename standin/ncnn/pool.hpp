#pragma once
#include "base/pool.hpp"

namespace zrnn {
using Pool = base::Pool;
}  // namespace zrnn
