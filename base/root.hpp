#pragma once
// Until every include names the door's own headers (base/files/).
#include "base/files/root.hpp"
