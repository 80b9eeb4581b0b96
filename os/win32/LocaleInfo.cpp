// LocaleTimeSeparator on Windows: the user's regional time separator (LOCALE_STIME), kept
// when it is one printable ASCII character that is no letter or digit, as on Linux.
#include "LocaleInfo.h"

#include <windows.h>

namespace os {

char LocaleTimeSeparator()
{
    wchar_t text[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, text, 8) != 2)
        return ':'; // one character and the terminating null, or none we can use
    const wchar_t c = text[0];
    const bool alnum =
        (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    return c >= 0x20 && c < 0x7F && !alnum ? static_cast<char>(c) : ':';
}

} // namespace os
