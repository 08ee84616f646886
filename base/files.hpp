#pragma once
// Until every include names the door's own headers (base/files/).
#include "base/files/folder.hpp"
#include "base/files/leftovers.hpp"
#include "base/files/open.hpp"
#include "base/files/replace.hpp"
