#pragma once

#include "host/param_store.h"

#include <ostream>

namespace velmora::host {

// Prints the declared parameter table, one line a parameter: index,
// identifier, kind, name, interface flags, flags and the kind's details.
void describe_parameters(const ParamStore& store, std::ostream& out);

}  // namespace velmora::host
