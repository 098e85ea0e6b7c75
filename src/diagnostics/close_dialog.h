// Closing a progress window without ever letting a stuck one hang the setup.
#pragma once

#include <chrono>
#include <memory>

#include "diagnostics/diagnostics.h"
#include "platform/dialogs.h"

namespace kestrune {

// Closes a progress window, waiting at most `limit`; when it takes longer the
// close is left to finish on its own and a line naming the limit is logged.
void closeDialog(const std::shared_ptr<ProgressWindow>& window, const Diagnostics& log,
                 std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace kestrune
