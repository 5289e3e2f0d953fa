#pragma once
// The session folder of a Session's slot under a program temporary folder, shared by the
// constructors: an entry left from an earlier session of the slot is replaced once. The
// manager block keeps both; StatusFailure without a program folder (2) or when the entry
// cannot be made (its status).

#include "api-session.h"
#include "qmxmod_temp.h"

namespace tesk {

void attach_session_tempdir(Session::rawdata_t &data, qmxmod_temp_progcb_t *prog);

}  // namespace tesk
