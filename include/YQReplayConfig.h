/* Calling-convention macros shared by the host headers. C++98-clean.
 *
 * On 32-bit Windows the host calls the module by vtable slot and may be built with another
 * compiler. Member functions use the compiler's default member convention (thiscall on i686),
 * the variadic member is cdecl by necessity, and the one export is extern "C" cdecl so that its
 * name in the export table stays undecorated. */
#ifndef YQREPLAY_CONFIG_H
#define YQREPLAY_CONFIG_H

#if defined(_WIN32)
#define YQ_CDECL __cdecl
#else
#define YQ_CDECL
#endif

#endif
