// The priority on Windows: the process's priority class, which every thread follows.
#include "ProcessPriority.h"

#include <system_error>
#include <windows.h>

namespace os {

bool SetPriorityClass(PriorityClass priority, std::string* reason)
{
    const DWORD priorityClass =
        priority == PriorityClass::High ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
    if (::SetPriorityClass(GetCurrentProcess(), priorityClass))
        return true;
    if (reason)
        *reason = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
}

} // namespace os
