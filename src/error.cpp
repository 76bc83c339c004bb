#include <vexo/error.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

precondition_error::~precondition_error() = default;

namespace detail {
void index_assert_failed(const char* expression, const char* file, int line, const char* function) noexcept {
    std::fprintf(stderr, "vexo: index out of range: %s in %s (%s:%d)\n", expression, function, file, line);
    std::abort();
}
}  // namespace detail

}  // namespace vexo
