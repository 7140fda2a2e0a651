# The programs that receive and free long lists (the editor, the server, and
# the benchmarks of the codec they share) allocate with mimalloc instead of
# the C library's malloc: a list of 10,000 products is some 130,000 strings
# and vectors, each taken and given back at several times the cost under
# glibc's allocator (reading the list's reply took some 30% longer with it).
# Linked before the C library, it serves the whole process. Instrumented
# builds (sanitizers, fuzzing) keep the sanitizers' own allocator.
option(USE_MIMALLOC "Link the editor, the server and the codec benchmarks with mimalloc" ON)

# LARGE_PAGES: the program keeps what it receives (the editor keeps the
# list it shows), so its heap is asked for 2 MiB pages (see
# ListAllocatorOptions.cpp). Not the server, which gives its memory back
# after each long reply.
function(use_list_allocator target)
  cmake_parse_arguments(ARG "LARGE_PAGES" "" "" ${ARGN})
  if(USE_MIMALLOC AND NOT ENABLE_SANITIZERS AND NOT BUILD_FUZZERS)
    find_package(mimalloc 2.0 REQUIRED)
    target_link_libraries(${target} PRIVATE mimalloc)
    if(ARG_LARGE_PAGES)
      target_compile_definitions(${target} PRIVATE LIST_ALLOCATOR_LARGE_PAGES=1)
    endif()
    # How long freed pages are kept, set as the program starts.
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/ListAllocatorOptions.cpp)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/cmake/ListAllocatorOptions.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
