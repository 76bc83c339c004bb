/* lsqr with a per-iteration hook, for the library's own callers; not part
 * of the exported interface. */
#ifndef VEXO_LSQR_HOOK_H
#define VEXO_LSQR_HOOK_H

#include <vexo/lsqr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called after each iteration's estimates, stopping tests and log line, with
 * out as they stand (istop is the code that iteration met, or 0); a non-zero
 * return ends a run that would go on, with istop 8. */
typedef int (*lsqr_hook)(void* hook_context, LSQR_OUT const* out);

/* lsqr (same records, same arithmetic) calling hook when it is not null. */
void lsqr_hooked(LSQR_IN* in, LSQR_OUT* out, LSQR_WRK* wrk, LSQR_FNC* fnc, void* context, lsqr_hook hook,
                 void* hook_context);

/* The report's text for istop 0 to 8. */
const char* lsqr_message(long istop);

#ifdef __cplusplus
}
#endif

#endif
