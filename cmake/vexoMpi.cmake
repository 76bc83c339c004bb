# The optional MPI component, vexo::mpi: row-distributed sparse least squares
# on PETSc.  VEXO_MPI=AUTO builds it when PETSc's pkg-config file and an MPI
# are found, ON insists, OFF skips it.  The core library never links either.

# A parent project gets it only when it asks (VEXO_MPI=AUTO or ON).
if(VEXO_TOP_LEVEL)
    set(VEXO_MPI_DEFAULT AUTO)
else()
    set(VEXO_MPI_DEFAULT OFF)
endif()
set(VEXO_MPI ${VEXO_MPI_DEFAULT} CACHE STRING "Build the PETSc/MPI component vexo::mpi: AUTO, ON or OFF")
set_property(CACHE VEXO_MPI PROPERTY STRINGS AUTO ON OFF)

set(VEXO_HAVE_MPI OFF)
if(NOT VEXO_MPI STREQUAL "OFF")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        # Debian 12 ships the file as PETSc.pc, with petsc.pc beside it.
        pkg_search_module(VEXO_PETSC QUIET IMPORTED_TARGET PETSc petsc)
    endif()
    find_package(MPI QUIET COMPONENTS C)
    if(VEXO_PETSC_FOUND AND MPI_C_FOUND)
        set(VEXO_HAVE_MPI ON)
    elseif(VEXO_MPI STREQUAL "ON")
        message(FATAL_ERROR "vexo: VEXO_MPI=ON but PETSc (pkg-config PETSc) or MPI was not found")
    endif()
endif()
message(STATUS "vexo: MPI component ${VEXO_HAVE_MPI}")

if(VEXO_HAVE_MPI)
    add_library(vexo_mpi ${VEXO_LIBRARY_TYPE} src/mpi.cpp)
    add_library(vexo::mpi ALIAS vexo_mpi)
    vexo_warnings(vexo_mpi)
    set_target_properties(vexo_mpi PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        CXX_VISIBILITY_PRESET hidden
        OUTPUT_NAME vexo_mpi
        EXPORT_NAME mpi)
    # <vexo/mpi.h> includes <mpi.h>; PETSc stays behind the shared object.
    # vexo_dep::mpi stands for MPI's C interface: here MPI::MPI_C, in an
    # installed package whichever of MPI's C or CXX components the consuming
    # project's languages allow (vexoConfig.cmake).
    if(NOT TARGET vexo_dep::mpi)
        add_library(vexo_dep::mpi INTERFACE IMPORTED)
        set_target_properties(vexo_dep::mpi PROPERTIES INTERFACE_LINK_LIBRARIES MPI::MPI_C)
    endif()
    target_link_libraries(vexo_mpi PUBLIC vexo vexo_dep::mpi PRIVATE PkgConfig::VEXO_PETSC)
    target_include_directories(vexo_mpi PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/clsqr1)
    # The C interface of MPI only: its deprecated C++ bindings live in a library of their own.
    target_compile_definitions(vexo_mpi PUBLIC OMPI_SKIP_MPICXX=1 MPICH_SKIP_MPICXX=1)
    set_target_properties(vexo_mpi PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(VEXO_LIBRARY_TYPE STREQUAL SHARED)
        target_link_options(vexo_mpi PRIVATE -Wl,--no-undefined -Wl,--as-needed -Wl,-Bsymbolic-functions
            -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/vexo.map)
    endif()

    if(VEXO_INSTALL)
        # Components of their own, the Debian packages libvexo-mpi0 and
        # libvexo-mpi-dev: the core packages never bring in MPI.
        install(TARGETS vexo_mpi EXPORT vexoMpiTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT mpi_runtime NAMELINK_COMPONENT mpi_development
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT mpi_development
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi_runtime)
        install(FILES include/vexo/mpi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexo COMPONENT mpi_development)
        install(EXPORT vexoMpiTargets NAMESPACE vexo:: DESTINATION ${VEXO_CMAKE_DIR} COMPONENT mpi_development)
        export(EXPORT vexoMpiTargets NAMESPACE vexo:: FILE ${CMAKE_CURRENT_BINARY_DIR}/vexoMpiTargets.cmake)
        # pkg-config: MPI's C interface through Debian's mpi-c.pc; PETSc only
        # for a static link.
        set(VEXO_MPI_PC_REQUIRES_PRIVATE "")
        if(VEXO_LIBRARY_TYPE STREQUAL STATIC)
            set(VEXO_MPI_PC_REQUIRES_PRIVATE "Requires.private: PETSc")
        endif()
        configure_file(cmake/vexo-mpi.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vexo-mpi.pc @ONLY)
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vexo-mpi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
            COMPONENT mpi_development)
    endif()
endif()
