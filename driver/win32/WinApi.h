// <windows.h> for the driver's Win32 backend. Windows defines the communication constants
// (CE_RXOVER, MS_CTS_ON, SETDTR, ...) as macros; SerialPort.h declares the same names, with
// the same values, as constants of its own. Undefining the macros lets both be included, in
// either order, and every use then means the interface's constant.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CE_RXOVER
#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
#undef MS_CTS_ON
#undef MS_DSR_ON
#undef MS_RING_ON
#undef MS_RLSD_ON
#undef SETRTS
#undef CLRRTS
#undef SETDTR
#undef CLRDTR
