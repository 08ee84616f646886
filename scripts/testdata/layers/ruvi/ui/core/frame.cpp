#include "ruvi/ui/core/engine.hpp"
#include "third_party/absent.hpp"
#include "../widgets/list/row.hpp"
#include <ruvi/ui/widgets/list/row.hpp>
#include <vector>
#include <engine.hpp>
