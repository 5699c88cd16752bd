#pragma once

#include <string>

// The name of an OpenCL result code ("CL_SUCCESS", "CL_INVALID_VALUE", ...): the
// names of the OpenCL 1.0 codes 0 to -12 and -30 to -63, an empty text for -13 to
// -29, and "Unspecified Error" for every other code.
std::string ocl_error_string(int code);
