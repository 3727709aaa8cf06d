/*
 * Turns an errno value into an Error holding its strerror_r text.
 */
#include "common/error.hpp"

#include <cstring>

namespace bmoor {

Error systemError(int errnoValue) {
    char buffer[256];
    return Error{strerror_r(errnoValue, buffer, sizeof buffer)};
}

}  // namespace bmoor
