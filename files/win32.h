// The Windows API as the tool uses it: <windows.h> without its rarely used
// parts and without the min/max macros that clash with the standard library.
// Include only under _WIN32.
#ifndef KRALOPAK_APP_WIN32_H
#define KRALOPAK_APP_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif
