#pragma once
// The room PC's local time, as the schedule and the journal name it.

#include "venue/Schedule.h"

namespace ktv::venue {

// Now, on the local calendar of this PC.
LocalSeconds LocalNow();

} // namespace ktv::venue
