/* Shared pieces of the device makers' C interfaces (Elzab, Farex).
 *
 * The makers ship their device protocols as shared libraries with plain C
 * functions. Each family's header (elzab/elzabdr.h, farex/fprnuser.h) lists its
 * function set once, as an X-macro; the driver builds its table of function
 * pointers from that list and the emulator library declares its exports from
 * it, so the two can never disagree on a name or an argument list.
 *
 * This header is C as well as C++: integrators may build their own stand-ins
 * from it. */
#ifndef VKP_MAKERLIB_H
#define VKP_MAKERLIB_H

#include <stdint.h>

/* The makers' Windows libraries use the standard call convention on 32-bit
 * Windows; everywhere else there is one convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define VKP_MAKERLIB_CALL __stdcall
#else
#define VKP_MAKERLIB_CALL
#endif

/* Visibility of the functions a stand-in library exports. */
#if defined(_WIN32)
#define VKP_MAKERLIB_EXPORT __declspec(dllexport)
#else
#define VKP_MAKERLIB_EXPORT __attribute__((visibility("default")))
#endif

/* Size of every text buffer a maker library fills (zero-terminated bytes in the
 * system code page, Windows-1250). A library that fills all of it without a
 * terminating zero is read up to this size and no further. */
#define VKP_MAKERLIB_TEXT_SIZE 256

#endif
