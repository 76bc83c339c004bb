// The one way the library writes a diagnostic line (see <vexo/diagnostics.h>).
#ifndef VEXO_SRC_DIAGNOSTICS_H
#define VEXO_SRC_DIAGNOSTICS_H

#include <cstdio>

namespace vexo {
namespace detail {

// A line for standard output, or standard error, unless redirected; the
// format carries its own newline.
void diag_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void diag_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The stream diag_err writes to now, or null for none.
std::FILE* diag_err_stream();

}  // namespace detail
}  // namespace vexo

#endif
