# The WebAssembly build's settings for the layers, set before they are made
# (the top-level CMakeLists.txt includes this under emcmake; scripts/web).

# The plain variant only: there is no AVX2 here.
set(FX_AVX2_VARIANT OFF)

# Exceptions carry the song compiler's errors (toml++'s and its own); the
# WebAssembly form costs nothing where nothing is thrown.
set(FX_WEB_EXCEPTIONS -fwasm-exceptions)
add_compile_options(${FX_WEB_EXCEPTIONS} -Wno-inline-namespace-reopened-noninline)
add_link_options(${FX_WEB_EXCEPTIONS})

# toml++ and CLI11 are header-only: each gets its one directory of the build
# machine's headers, without the rest of /usr/include (which is not the
# WebAssembly C library's).
set(FX_WEB_INCLUDE ${CMAKE_BINARY_DIR}/web/include)
file(MAKE_DIRECTORY ${FX_WEB_INCLUDE})
foreach(lib toml++ CLI)
  find_path(FX_WEB_${lib}_DIR ${lib} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(CREATE_LINK ${FX_WEB_${lib}_DIR}/${lib} ${FX_WEB_INCLUDE}/${lib} SYMBOLIC)
endforeach()
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus CLI11::CLI11 PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${FX_WEB_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${FX_WEB_INCLUDE})

# The loudness meter of loudness/ behind <ebur128.h>, in place of libebur128,
# which has no WebAssembly build.
add_library(fx_web_ebur128 STATIC ${CMAKE_SOURCE_DIR}/web/loudness/r128.cpp)
target_include_directories(fx_web_ebur128 SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/web/loudness)
add_library(PkgConfig::EBUR128 ALIAS fx_web_ebur128)

# The tables the engine computes in long double, as the x86 build computes
# them: WebAssembly's long double is IEEE quad, not x87's 64-bit significand.
# Every layer compiles them in (web/CMakeLists.txt makes the layers wait for
# them).
find_program(FX_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(FX_HOST_DIR ${CMAKE_BINARY_DIR}/web/host)
set(FX_HOST_TABLES ${FX_HOST_DIR}/host_tables/phase.inc ${FX_HOST_DIR}/host_tables/tanh_unit.inc
    ${FX_HOST_DIR}/host_tables/tanh_full.inc)
add_custom_command(OUTPUT ${FX_HOST_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FX_HOST_DIR}/host_tables
  COMMAND ${FX_HOST_CXX} -std=c++20 -O2 -ffp-contract=off -fno-fast-math
          -I${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/web/host_tables.cpp
          ${CMAKE_SOURCE_DIR}/src/arith/exp_exact.cpp ${CMAKE_SOURCE_DIR}/src/arith/isa.cpp
          -o ${FX_HOST_DIR}/write_host_tables
  COMMAND ${FX_HOST_DIR}/write_host_tables ${FX_HOST_DIR}/host_tables
  DEPENDS ${CMAKE_SOURCE_DIR}/web/host_tables.cpp ${CMAKE_SOURCE_DIR}/src/kinds/shape/shape.h
          ${CMAKE_SOURCE_DIR}/src/arith/tanh_short.h ${CMAKE_SOURCE_DIR}/src/arith/exp_exact.cpp
  COMMENT "Computing the long double tables on the build machine")
add_custom_target(fx_host_tables DEPENDS ${FX_HOST_TABLES})
add_compile_definitions(FX_HOST_TABLES)
include_directories(${FX_HOST_DIR})
