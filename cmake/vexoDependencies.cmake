# Finds the libraries vexo links.  Used by the build and, installed beside
# vexoConfig.cmake, by consumers (the public sparse header includes <cs.h>).
# Debian ships no CMake or pkg-config files for CXSparse and UMFPACK, so they
# are found by header and library name.
#
# Defines imported targets vexo_dep::<name> for each name in VEXO_DEPENDENCIES.
# Adding a dependency: append to VEXO_DEPENDENCIES and add a find block below.

include_guard(GLOBAL)

# CXSparse's header, all that a program compiles against beside vexo's own
# (<vexo/sparsematrix.h> includes <cs.h>): the one dependency that is public.
if(NOT TARGET vexo_dep::cxsparse_headers)
    find_path(VEXO_CXSPARSE_INCLUDE_DIR cs.h PATH_SUFFIXES suitesparse)
    if(NOT VEXO_CXSPARSE_INCLUDE_DIR)
        message(FATAL_ERROR "vexo: CXSparse's header cs.h not found (Debian: libsuitesparse-dev)")
    endif()
    add_library(vexo_dep::cxsparse_headers INTERFACE IMPORTED)
    set_target_properties(vexo_dep::cxsparse_headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VEXO_CXSPARSE_INCLUDE_DIR}")
endif()
# A program linking the shared library needs nothing more.
if(VEXO_HEADERS_ONLY)
    return()
endif()

set(VEXO_DEPENDENCIES lapack cminpack cxsparse umfpack amd arpack cholmod spqr tbb)

function(_vexo_find_named name header lib)
    if(TARGET vexo_dep::${name})
        return()
    endif()
    string(TOUPPER ${name} up)
    if(header)
        find_path(VEXO_${up}_INCLUDE_DIR ${header} PATH_SUFFIXES suitesparse cminpack-1 cminpack)
    endif()
    find_library(VEXO_${up}_LIBRARY NAMES ${lib})
    if(NOT VEXO_${up}_LIBRARY OR (header AND NOT VEXO_${up}_INCLUDE_DIR))
        message(FATAL_ERROR "vexo: ${name} not found (header '${header}', library '${lib}')")
    endif()
    add_library(vexo_dep::${name} UNKNOWN IMPORTED)
    set_target_properties(vexo_dep::${name} PROPERTIES IMPORTED_LOCATION "${VEXO_${up}_LIBRARY}")
    if(header)
        set_target_properties(vexo_dep::${name} PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${VEXO_${up}_INCLUDE_DIR}")
    endif()
endfunction()

if(NOT TARGET vexo_dep::lapack)
    # The reference interfaces, libblas.so.3 and liblapack.so.3, not one
    # implementation's own library: the system's choice among OpenBLAS, BLIS,
    # the reference code or another (update-alternatives) is what runs.
    # A caller's own BLA_VENDOR wins; this file leaves it as it was.
    set(_vexo_bla_vendor_saved "${BLA_VENDOR}")
    if(NOT BLA_VENDOR)
        set(BLA_VENDOR Generic)
    endif()
    find_package(LAPACK REQUIRED)
    set(BLA_VENDOR "${_vexo_bla_vendor_saved}")
    add_library(vexo_dep::lapack INTERFACE IMPORTED)
    set_target_properties(vexo_dep::lapack PROPERTIES INTERFACE_LINK_LIBRARIES "${LAPACK_LIBRARIES}")
endif()
_vexo_find_named(cminpack cminpack.h cminpack)
_vexo_find_named(cxsparse cs.h cxsparse)
_vexo_find_named(umfpack umfpack.h umfpack)
_vexo_find_named(amd amd.h amd)
_vexo_find_named(arpack "" arpack)
_vexo_find_named(cholmod cholmod.h cholmod)
_vexo_find_named(spqr SuiteSparseQR.hpp spqr)
# oneTBB ships its own CMake package.
if(NOT TARGET vexo_dep::tbb)
    find_package(TBB REQUIRED CONFIG)
    add_library(vexo_dep::tbb INTERFACE IMPORTED)
    set_target_properties(vexo_dep::tbb PROPERTIES INTERFACE_LINK_LIBRARIES TBB::tbb)
endif()
