// ErrnoText on Windows: the C runtime has no strerror_r; strerror_s fills the caller's buffer.
#include "ErrnoText.h"

#include <cstring>

namespace os {

std::string ErrnoText(int e)
{
    char buf[256];
    if (::strerror_s(buf, sizeof buf, e) != 0)
        return "Unknown error " + std::to_string(e);
    return buf;
}

} // namespace os
