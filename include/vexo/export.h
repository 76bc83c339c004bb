// The library is built with hidden visibility; only what carries VEXO_API is
// exported from the shared object.
#ifndef VEXO_EXPORT_H
#define VEXO_EXPORT_H

#define VEXO_API __attribute__((visibility("default")))

#endif
