# Unity builds: a target's C++ sources compiled a few at a time as one translation unit, so that
# the standard library, GoogleTest and nlohmann-json headers are parsed once per batch instead of
# once per file. CMake's own UNITY_BUILD names every source by its absolute path inside the
# generated file, which would give every clone its own compiler-cache entries; the batch files
# made here include their sources by a path relative to the batch file itself, the same in every
# clone that keeps its build folder in the same place (build/, build-asan/, build-win/), so two
# clones in different folders still share the cache.
#
# Sources of one batch share a translation unit: file-local helpers live in a namespace named
# after their file (not an anonymous one), so that two files may use the same helper names.
# CORVANTIS_UNITY=OFF compiles every source on its own (e.g. to check that each file includes
# what it uses).
option(CORVANTIS_UNITY "Compile the engine and the tests in batches (unity build)" ON)

# corvantis_unity_build(TARGET [BATCH_SIZE N]): compiles TARGET's .cpp sources from its own
# folder in batches of N (default 8).
function(corvantis_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH_SIZE" "")
  if(NOT CORVANTIS_UNITY)
    return()
  endif()
  if(NOT arg_BATCH_SIZE)
    set(arg_BATCH_SIZE 8)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batched)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX source_dir ${path} NORMALIZE inside)
    if(path MATCHES "\\.cpp$" AND inside)
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(batch_files)
  set(index 0)
  set(content "")
  set(in_batch 0)
  foreach(path IN LISTS batched)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${binary_dir}/unity OUTPUT_VARIABLE relative)
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL arg_BATCH_SIZE)
      set(file ${binary_dir}/unity/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
      list(APPEND batch_files ${file})
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file ${binary_dir}/unity/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
    list(APPEND batch_files ${file})
  endif()
  # The sources stay in the target (for editors) but are compiled only through their batch.
  set_source_files_properties(${batched} DIRECTORY ${source_dir} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch_files})
endfunction()
