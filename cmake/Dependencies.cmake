# Every outside package, found once for the whole tree.

find_package(Threads REQUIRED)
find_package(OpenCL REQUIRED)
find_package(Boost REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(EXPAT REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(VELMORA_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)

# Debian's component packages of OpenCV ship no CMake or pkg-config files.
find_path(VELMORA_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(c core imgproc imgcodecs)
  find_library(VELMORA_OPENCV_${c} opencv_${c} REQUIRED)
  add_library(opencv::${c} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(opencv::${c} PROPERTIES
    IMPORTED_LOCATION ${VELMORA_OPENCV_${c}}
    INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_OPENCV_INCLUDE})
endforeach()

if(VELMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Test-only colour oracle. Debian's CMake package for it computes a wrong
  # prefix from /usr/share/cmake, so the target comes from pkg-config.
  pkg_check_modules(VELMORA_OCIO REQUIRED IMPORTED_TARGET GLOBAL OpenColorIO)
  add_library(OpenColorIO::OpenColorIO ALIAS PkgConfig::VELMORA_OCIO)
  # Peer for the LUT and benchmark checks.
  find_program(VELMORA_FFMPEG_EXECUTABLE ffmpeg)
  if(NOT VELMORA_FFMPEG_EXECUTABLE)
    set(VELMORA_FFMPEG_EXECUTABLE ffmpeg)
  endif()
endif()
