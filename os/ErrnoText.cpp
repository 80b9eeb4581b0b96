#include "ErrnoText.h"

#include <cstring>

namespace os {

std::string ErrnoText(int e)
{
    char buf[256];
    return ::strerror_r(e, buf, sizeof buf); // the GNU variant returns the text
}

} // namespace os
