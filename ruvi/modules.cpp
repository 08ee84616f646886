/*
 * Gives the runtime's update clean-up hook an empty body.
 */
#include "ruvi/modules.hpp"

#include "ruvi/backend.hpp"
#include "ruvi/menu.hpp"

namespace ruvi {


void cleanUpdateLeftovers() {}


}  // namespace ruvi
