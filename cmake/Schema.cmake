# schema_library(<target> UNITS <unit>... SCHEMAS <file>...)
# The library's aggregate header is <target>.h, its functions in namespace <target>.
# Generates one C++ unit per schema unit with schemagen and builds them into
# a static library whose headers are on its include path.
function(schema_library target)
  cmake_parse_arguments(ARG "" "" "UNITS;SCHEMAS" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(gen_files ${gen_dir}/${target}.cpp ${gen_dir}/${target}.h)
  foreach(unit ${ARG_UNITS})
    list(APPEND gen_files ${gen_dir}/${unit}.cpp ${gen_dir}/${unit}.h)
  endforeach()
  add_custom_command(
    OUTPUT ${gen_dir}/schema.stamp
    BYPRODUCTS ${gen_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
    COMMAND schemagen --out ${gen_dir} --set ${target} --stamp ${gen_dir}/schema.stamp ${ARG_SCHEMAS}
    DEPENDS schemagen ${ARG_SCHEMAS}
    COMMENT "Generating C++ from the schema for ${target}"
    VERBATIM)
  list(FILTER gen_files INCLUDE REGEX "\\.cpp$")
  add_library(${target} STATIC ${gen_files} ${gen_dir}/schema.stamp)
  # Each generated unit is large and keeps its own file-local state.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  if(BUILD_FUZZERS)
    # The fuzzers aim at the decoders in platform/remoting; the generated
    # tables and proxies cost clang minutes to optimise and gain them nothing.
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_include_directories(${target} PUBLIC ${gen_dir})
  target_link_libraries(${target} PUBLIC remoting)
endfunction()
