# Debian packages with `cpack -G DEB`:
#   libvexo0          the shared object
#   libvexo-dev       headers, CMake package, vexo.pc, the .so link
#   libvexo-mpi0      the MPI component's shared object (when it is built)
#   libvexo-mpi-dev   <vexo/mpi.h>, its CMake targets, vexo-mpi.pc
#   python3-vexo      the Python module and its stubs (when it is built)
# Libraries go to the multiarch directory (CMAKE_INSTALL_LIBDIR, set before
# GNUInstallDirs), objects are stripped, each package carries copyright and
# changelog, and the libraries' packages a shlibs file and an ldconfig
# trigger.  docs/versioning.md says when the soname and package names move.
set(VEXO_SOVERSION ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_NAME vexo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vexo developers <vexo@users.noreply.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET vexo_mpi)
    list(APPEND CPACK_COMPONENTS_ALL mpi_runtime mpi_development)
endif()
if(TARGET vexo_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# A release build has no debug information to put in a -dbgsym package;
# RelWithDebInfo and Debug builds get one beside each package.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
endif()
# shlibs: a dependant built against 0.1.0 needs at least 0.1.0 of the soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(lib libvexo${VEXO_SOVERSION})
set(mpilib libvexo-mpi${VEXO_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${lib})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvexo-dev)
set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_NAME ${mpilib})
set(CPACK_DEBIAN_MPI_DEVELOPMENT_PACKAGE_NAME libvexo-mpi-dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vexo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_MPI_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(about "vexo is a C++17 library of numerical mathematics for 3-D geometry:
small vectors and matrices, quaternions, rotations and Lie-group maps, a dense
matrix with LAPACK factorisations and least squares, and a sparse matrix with
LSQR, QR, LU, Cholesky, CG and singular values.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "numerical mathematics for 3-D geometry - shared library
${about}
This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "numerical mathematics for 3-D geometry - development files
${about}
This package holds the headers, the CMake package (find_package(vexo)) and
the pkg-config file vexo.pc.")
set(CPACK_COMPONENT_MPI_RUNTIME_DESCRIPTION "row-distributed sparse least squares for vexo - shared library
${about}
This package holds vexo::mpi, LSQR over MPI on PETSc, as a shared library.")
set(CPACK_COMPONENT_MPI_DEVELOPMENT_DESCRIPTION "row-distributed sparse least squares for vexo - development files
${about}
This package holds <vexo/mpi.h>, the CMake component (find_package(vexo
COMPONENTS mpi)) and the pkg-config file vexo-mpi.pc.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "numerical mathematics for 3-D geometry - Python 3 module
${about}
This package holds the module vexo for Python 3 on NumPy and SciPy arrays,
with its type stubs.")

# Run-time libraries by dpkg-shlibdeps from what the shared objects link
# (liblapack3 | liblapack.so.3 among them); libblas.so.3, which
# liblapack.so.3 loads and the library calls through, is named too.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libblas3 | libblas.so.3")
set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_DEPENDS "${lib} (= ${PROJECT_VERSION})")
# The module is built for one interpreter's ABI (Debian 12's 3.11); SciPy is
# imported only by the calls that return or take sparse matrices.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
math(EXPR VEXO_PY_NEXT_MINOR "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${VEXO_PY_NEXT_MINOR}), python3-numpy, ${lib} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-scipy)
# libvexo.so.0, which libvexo_mpi.so.0 needs, is this build's own (named above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
# A shared consumer compiles against CXSparse's <cs.h> (the public sparse
# header includes it) and MPI's <mpi.h>, and links nothing else.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${lib} (= ${PROJECT_VERSION}), libsuitesparse-dev")
set(CPACK_DEBIAN_MPI_DEVELOPMENT_PACKAGE_DEPENDS
    "${mpilib} (= ${PROJECT_VERSION}), libvexo-dev (= ${PROJECT_VERSION}), mpi-default-dev")
# The ldconfig trigger.  CPack also writes ldconfig calls into postinst and
# postrm (lintian's one warning, maintscript-calls-ldconfig): redundant beside
# the trigger, and empty scripts of our own in their place would be another.
set(vexo_control ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${vexo_control})
set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_CONTROL_EXTRA ${vexo_control})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# copyright and changelog.gz (a native package's) in each package's /usr/share/doc, in
# component installs only (not in a plain `cmake --install`).
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
    OUTPUT_FILE ${changelog} RESULT_VARIABLE gz)
if(NOT gz EQUAL 0)
    message(FATAL_ERROR "vexo: gzip of packaging/changelog failed")
endif()
foreach(pair runtime:${lib} development:libvexo-dev mpi_runtime:${mpilib} mpi_development:libvexo-mpi-dev
             python:python3-vexo)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
