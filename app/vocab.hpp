#pragma once
// The controller's side of the vocabulary book: every lookup the card shows is
// recorded, the card's add/remove button, the in-context meaning of a finished
// explanation, and the book's change listener (members of zindrel::zindrel).
#include "app/main.hpp"
