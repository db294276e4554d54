/* Basic types shared by the public headers of the playback module. */
#ifndef KQDEFS_H
#define KQDEFS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define KQ_EXTERN_C extern "C"
#else
#define KQ_EXTERN_C
#endif

/* Every exported name carries KQ_API; everything else in the library is hidden. */
#define KQ_API KQ_EXTERN_C __attribute__((visibility("default")))

/* The calling-convention markers of the interface; x86-64 has one convention, so both are empty. */
#define KQ_STDCALL
#define KQ_CDECL

/* Opaque handles of the platform layer: a window, a drawing context, a loaded library
 * (a dlopen handle). */
typedef struct kq_window_handle* HWND;
typedef struct kq_dc_handle* HDC;
typedef void* HMODULE;

#endif
