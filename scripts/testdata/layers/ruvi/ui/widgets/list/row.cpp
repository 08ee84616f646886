#include "row.hpp"
#include "../../core/node.hpp"
