// The system's text for an errno value, for the messages that name an OS failure.
#pragma once

#include <string>

namespace os {

std::string ErrnoText(int e);

} // namespace os
