#pragma once

#include "common/error.hpp"

namespace bmoor::notify {

// "1 photo received" or "%d photos received"; the error of the desktop's
// notification service is returned (and ignored by the caller).
Result<> Transfer(int count);
// "Could not save photo — disk may be full"; a failure to post is dropped.
void TransferError();

}  // namespace bmoor::notify
