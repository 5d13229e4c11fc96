# Unity builds: a few sources compile as one translation unit, so the large headers they share
# (GoogleTest's, the run-time's own, the standard library's) are parsed once per batch, not once per
# file. Used for the test sources, the benchmarks and the run-time. A batch's files share one scope:
# each test and benchmark file keeps its names in a namespace of its own (named after the file), and
# each run-time source's file-local names are unique within its folder (see CONTRIBUTING.md).
#
# CMake's own UNITY_BUILD includes the sources by absolute path, which puts the checkout's folder into
# every batch (and into __FILE__ in GoogleTest's messages): a fresh clone elsewhere would then miss the
# compiler cache. The batches written here include their sources by paths relative to themselves.
#
# A batch holds files of one folder where the folder has a batch's worth of them, so a file added
# there changes that folder's batches only; smaller folders share batches in the order of their names,
# unless FOLDERS_APART is given: then no batch mixes folders (the run-time's names are kept unique per
# folder only).
set(VANTLE_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch (0 or 1: each test source compiles alone)")
# A folder of at least VANTLE_TEST_UNITY_BATCH test sources may fill larger batches of its own; the
# smaller folders still share batches of VANTLE_TEST_UNITY_BATCH, as their helpers' names may clash
# (the container tests' Val and the built-in tests' Val). scripts/test's ThreadSanitizer tree, where
# GCC compiles the test programs and never runs them, uses 24: GoogleTest's, the kit's and the
# standard library's inline code is then generated once for up to three times as many tests (about
# a tenth less processor time for the two programs, cold, on two cores).
set(VANTLE_TEST_FOLDER_BATCH "" CACHE STRING "Test sources per unity batch of a folder of its own (empty: VANTLE_TEST_UNITY_BATCH)")

# vantle_unity_sources(OUT NAME BATCH SIZE [FOLDER_BATCH SIZE] [FOLDERS_APART] SOURCES...): OUT
# receives the batch files standing for SOURCES, at most SIZE sources each (SIZE 0 or 1: the sources
# themselves); a folder with at least SIZE sources splits into batches of at most FOLDER_BATCH
# (default SIZE) of its own.
function(vantle_unity_sources out name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "FOLDERS_APART" "BATCH;FOLDER_BATCH" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT DEFINED arg_BATCH OR arg_BATCH LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  # A source with definitions or options of its own compiles alone, with them, and so does one marked
  # SKIP_UNITY_BUILD_INCLUSION (as for CMake's own unity builds), or one that is not C++ (a batch is).
  set(alone "")
  foreach(src ${sources})
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(defs OR opts OR skip OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND alone ${src})
    endif()
  endforeach()
  if(alone)
    list(REMOVE_ITEM sources ${alone})
  endif()
  set(size ${arg_BATCH})
  set(folder_size ${arg_BATCH})
  if(arg_FOLDER_BATCH AND arg_FOLDER_BATCH GREATER size)
    set(folder_size ${arg_FOLDER_BATCH})
  endif()
  list(SORT sources)
  # Folders in order, with their files.
  set(dirs "")
  foreach(src ${sources})
    get_filename_component(dir ${src} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(NOT DEFINED files_${key})
      list(APPEND dirs ${dir})
      set(files_${key} "")
    endif()
    list(APPEND files_${key} ${src})
  endforeach()
  set(batches "")
  set(current "")
  set(count 0)
  macro(close_batch)
    if(current)
      list(LENGTH batches index)
      list(APPEND batches ${index})
      set(batch_${index} ${current})
      set(current "")
      set(count 0)
    endif()
  endmacro()
  foreach(dir ${dirs})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    set(files ${files_${key}})
    list(LENGTH files n)
    if(n GREATER_EQUAL size OR arg_FOLDERS_APART)
      # A folder of its own: its files split evenly over the fewest batches of at most FOLDER_BATCH.
      close_batch()
      math(EXPR parts "(${n} + ${folder_size} - 1) / ${folder_size}")
      set(i 0)
      set(k 1)
      foreach(src ${files})
        list(APPEND current ${src})
        math(EXPR i "${i} + 1")
        math(EXPR end "(${n} * ${k} + ${parts} - 1) / ${parts}")
        if(i EQUAL end)
          close_batch()
          math(EXPR k "${k} + 1")
        endif()
      endforeach()
    else()
      foreach(src ${files})
        list(APPEND current ${src})
        math(EXPR count "${count} + 1")
        if(count EQUAL size)
          close_batch()
        endif()
      endforeach()
    endif()
  endforeach()
  close_batch()

  set(unity_dir ${CMAKE_BINARY_DIR}/unity/${name})
  set(result "")
  foreach(n ${batches})
    # A batch of one source is that source.
    list(LENGTH batch_${n} count)
    if(count EQUAL 1)
      list(APPEND result ${batch_${n}})
      continue()
    endif()
    set(file ${unity_dir}/${name}_${n}.cpp)
    set(content "// Written by CMake (cmake/Unity.cmake): a batch of sources compiled as one.\n")
    foreach(src ${batch_${n}})
      file(RELATIVE_PATH rel ${unity_dir} ${src})
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    # Rewritten only when it changes, so a configure step does not rebuild every batch.
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
    list(APPEND result ${file})
  endforeach()
  # Batches left over from an earlier configure with more of them are removed.
  file(GLOB old ${unity_dir}/${name}_*.cpp)
  foreach(f ${old})
    if(NOT f IN_LIST result)
      file(REMOVE ${f})
    endif()
  endforeach()
  # A source edited must rebuild its batch: the batch depends on it through the compiler's
  # dependency file like any included header, so nothing more is needed here.
  set(${out} ${result} ${alone} PARENT_SCOPE)
endfunction()
