# Debian packages with `cpack -G DEB`: libvexo0 (the shared object) and
# libvexo-dev (headers, CMake package, pkg-config file, the .so link).
set(CPACK_PACKAGE_NAME vexo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "numerical mathematics for 3-D geometry: small vectors, rotations, dense and sparse linear algebra")
set(CPACK_PACKAGE_CONTACT "vexo developers <vexo@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvexo${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvexo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Run-time libraries by dpkg-shlibdeps from what the shared object links.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The CMake package finds every library vexo links (a static consumer needs
# them all), and <vexo/sparsematrix.h> includes CXSparse's <cs.h>.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libvexo${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libsuitesparse-dev, liblapack-dev, libcminpack-dev, libarpack2-dev")
include(CPack)
