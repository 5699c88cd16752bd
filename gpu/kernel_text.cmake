# velmora_kernel_text(<target> BODY <files...> OPENCL_NAME <name> METAL_NAME <name> [HEADER <path>])
#
# Builds the two kernel-text constants from one kernel source: gpu/generic_kernel
# followed by the BODY files, each kernel written as "KERNEL void name(...)"
# (see gpu/README.md). At build time the generator writes the OpenCL C and the
# Metal dialect and checks that both expose the same kernels, in the same order,
# with the same parameters; a mismatch fails the build.
#
# Outputs: ${PROJECT_BINARY_DIR}/generated/<HEADER> (default <target>_kernel_text.h)
# declaring `extern const char <OPENCL_NAME>[]` and `extern const char <METAL_NAME>[]`,
# a source defining them (added to <target>, which is created as a static library
# when it does not exist yet), and the plain texts <name>.cl and <name>.metal in
# the current binary folder's kernel_text/ for inspection.

if(NOT TARGET velmora_kernelgen)
  add_executable(velmora_kernelgen
    ${VELMORA_ROOT_DIR}/gpu/kernelgen/kernelgen.cpp
    ${VELMORA_ROOT_DIR}/gpu/kernelgen/kernel_signature.cpp)
  target_include_directories(velmora_kernelgen PRIVATE ${VELMORA_ROOT_DIR})
  target_link_libraries(velmora_kernelgen PRIVATE velmora_source_scan)
endif()

function(velmora_kernel_text target)
  cmake_parse_arguments(A "" "OPENCL_NAME;METAL_NAME;HEADER" "BODY" ${ARGN})
  if(NOT A_BODY OR NOT A_OPENCL_NAME OR NOT A_METAL_NAME)
    message(FATAL_ERROR "velmora_kernel_text(${target}): BODY, OPENCL_NAME and METAL_NAME are required")
  endif()
  if(NOT A_HEADER)
    set(A_HEADER ${target}_kernel_text.h)
  endif()
  set(head ${VELMORA_ROOT_DIR}/gpu/generic_kernel)
  set(bodies)
  set(body_args)
  foreach(b ${A_BODY})
    get_filename_component(abs ${b} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND bodies ${abs})
    list(APPEND body_args --body ${abs})
  endforeach()
  set(out_header ${PROJECT_BINARY_DIR}/generated/${A_HEADER})
  set(text_dir ${CMAKE_CURRENT_BINARY_DIR}/kernel_text)
  set(out_source ${text_dir}/${A_OPENCL_NAME}.cpp)
  set(out_opencl ${text_dir}/${A_OPENCL_NAME}.cl)
  set(out_metal ${text_dir}/${A_METAL_NAME}.metal)
  get_filename_component(header_dir ${out_header} DIRECTORY)
  file(MAKE_DIRECTORY ${header_dir} ${text_dir})
  add_custom_command(
    OUTPUT ${out_header} ${out_source} ${out_opencl} ${out_metal}
    COMMAND velmora_kernelgen generate --head ${head} ${body_args}
            --opencl-name ${A_OPENCL_NAME} --metal-name ${A_METAL_NAME}
            --header-include ${A_HEADER}
            --out-header ${out_header} --out-source ${out_source}
            --out-opencl ${out_opencl} --out-metal ${out_metal}
    DEPENDS velmora_kernelgen ${head} ${bodies}
    COMMENT "Generating kernel texts ${A_OPENCL_NAME} and ${A_METAL_NAME}"
    VERBATIM)
  if(NOT TARGET ${target})
    add_library(${target} STATIC ${out_source} ${out_header})
    target_include_directories(${target} PUBLIC ${VELMORA_ROOT_DIR} ${PROJECT_BINARY_DIR}/generated)
  else()
    target_sources(${target} PRIVATE ${out_source} ${out_header})
  endif()
endfunction()
