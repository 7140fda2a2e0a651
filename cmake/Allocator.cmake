# The programs that receive and free long lists (the editor, the server, and
# the benchmarks of the codec they share) allocate with mimalloc instead of
# the C library's malloc: a list of 10,000 products is some 130,000 strings
# and vectors, each taken and given back at several times the cost under
# glibc's allocator (reading the list's reply took some 30% longer with it).
# Linked before the C library, it serves the whole process. Instrumented
# builds (sanitizers, fuzzing) keep the sanitizers' own allocator.
option(USE_MIMALLOC "Link the editor, the server and the codec benchmarks with mimalloc" ON)

function(use_list_allocator target)
  if(USE_MIMALLOC AND NOT ENABLE_SANITIZERS AND NOT BUILD_FUZZERS)
    find_package(mimalloc 2.0 REQUIRED)
    target_link_libraries(${target} PRIVATE mimalloc)
    # How long freed pages are kept, set as the program starts.
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/ListAllocatorOptions.cpp)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/cmake/ListAllocatorOptions.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
