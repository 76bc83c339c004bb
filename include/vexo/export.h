/// @file
/// @brief The export marker of the shared library.
///
/// The library is built with hidden visibility; only what carries VEXO_API is
/// exported from the shared object.
#ifndef VEXO_EXPORT_H
#define VEXO_EXPORT_H

/// Marks a class or function as part of the library's binary interface:
/// default visibility, so the shared object exports it although the rest is
/// built hidden.  Applied by the library's own headers; a caller has no use
/// for it.
#define VEXO_API __attribute__((visibility("default")))

#endif
