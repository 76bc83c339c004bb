// Routing of the diagnostic lines.
#include <vexo/diagnostics.h>

#include <atomic>
#include <cstdarg>
#include <stdexcept>

#include "diagnostics.h"

namespace vexo {

namespace {
// One word holds the whole setting, so a reader never pairs a mode with a
// stale stream: null for none, the marker for the standard streams, else the
// caller's stream.
char standard_marker;
std::FILE* const kStandard = reinterpret_cast<std::FILE*>(&standard_marker);
std::atomic<std::FILE*> g_target{kStandard};

std::FILE* pick(std::FILE* usual) {
    std::FILE* t = g_target.load(std::memory_order_acquire);
    return t == kStandard ? usual : t;
}
}  // namespace

void setDiagnostics(Diagnostics to, std::FILE* stream) {
    switch (to) {
        case Diagnostics::standard: g_target.store(kStandard, std::memory_order_release); return;
        case Diagnostics::none: g_target.store(nullptr, std::memory_order_release); return;
        case Diagnostics::stream:
            if (!stream) throw std::invalid_argument("setDiagnostics: Diagnostics::stream needs a stream");
            g_target.store(stream, std::memory_order_release);
            return;
    }
    throw std::invalid_argument("setDiagnostics: unknown destination");
}

namespace detail {

void diag_out(const char* format, ...) {
    std::FILE* f = pick(stdout);
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
}

void diag_err(const char* format, ...) {
    std::FILE* f = pick(stderr);
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
}

std::FILE* diag_err_stream() { return pick(stderr); }

}  // namespace detail
}  // namespace vexo
