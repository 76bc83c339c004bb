/*
 * Builds the message and stored fields of precondition_error and ends the process on a failed
 * index check. The constructors share the text made by precondition_message, and the variadic one
 * appends printf-formatted sizes to it. index_assert_failed throws nothing: it prints one line
 * through diag_err, flushes and aborts.
 */
#include <vexo/error.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics.h"

namespace vexo {

namespace {
std::string precondition_message(const char* expression, const char* function, const char* file) {
    return std::string("precondition failed: ") + expression + " in " + function + " (" + file + ")";
}
}  // namespace

precondition_error::precondition_error(const char* expression, const char* function, const char* file)
    : std::logic_error(precondition_message(expression, function, file)),
      expression_(expression),
      function_(function),
      file_(file) {}

namespace {
std::string format_sizes(const char* format, va_list args) {
    va_list again;
    // The measuring pass below uses up args, so the writing pass needs its own copy taken
    // beforehand.
    va_copy(again, args);
    const int len = std::vsnprintf(nullptr, 0, format, args);
    std::string text(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
    // The extra one in the size lets vsnprintf put its terminator on the string's own closing
    // null.
    if (len > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string precondition_message(const char* expression, const char* function, const char* file,
                                 const char* sizes, va_list args) {
    return precondition_message(expression, function, file) + ": " + format_sizes(sizes, args);
}

}  // namespace

precondition_error::precondition_error(const char* expression, const char* function, const char* file,
                                       const char* sizes, ...)
    : std::logic_error(""), expression_(expression), function_(function), file_(file) {
    va_list args;
    va_start(args, sizes);
    std::string text;
    // Building the text can throw, for example std::bad_alloc, and va_end must run on that path
    // too.
    try {
        text = precondition_message(expression, function, file, sizes, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    // The base's message is set once the sizes are formatted.
    static_cast<std::logic_error&>(*this) = std::logic_error(text);
}

precondition_error::~precondition_error() = default;

namespace detail {
void index_assert_failed(const char* expression, const char* file, int line, const char* function) noexcept {
    detail::diag_err("vexo: index out of range: %s in %s (%s:%d)\n", expression, function, file, line);
    // std::abort need not flush open streams, so a buffered target could lose the line; null means
    // diagnostics are off.
    if (std::FILE* f = detail::diag_err_stream()) std::fflush(f);
    std::abort();
}
}  // namespace detail

}  // namespace vexo
