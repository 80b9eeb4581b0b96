// The system's text for an errno value, for the messages that name an OS failure.
#pragma once

#include <string>

std::string ErrnoText(int e);
