#include "ruvi/ui/core/node.hpp"
