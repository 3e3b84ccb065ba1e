#include "vessa/uuid.hpp"
// Placeholder until the identifier facility lands.
