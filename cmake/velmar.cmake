# The compiler cache. CI and developers compile the same sources again and again (every clone,
# the normal, ASan and fuzz folders, branch switches). Paths are hashed relative to the source
# folder and the debug information names that folder ".", so a fresh clone in another folder hits
# the cache too. Depend mode takes the headers from the compiler's dependency file instead of
# running the preprocessor once more, so a miss costs little more than the compile. The cache is
# ccache's own (~/.cache/ccache), which later runs on the same machine find again. A launcher
# given on the command line (-DCMAKE_CXX_COMPILER_LAUNCHER=...) wins.
find_program(VELMAR_CCACHE_PROGRAM ccache)
if(VELMAR_CCACHE AND VELMAR_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_DEPEND=1 ${VELMAR_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

# One folder is one library: velmar_library(universe_host universe/host DEPS ...) builds every
# .cpp of the folder (not its subfolders) into target universe_host with alias universe::host.
# Its files are compiled in batches of eight (a unity build), as the test programs' are: asio and
# the standard library are parsed once a batch instead of once a file. What a .cpp keeps to itself
# at namespace scope (anonymous namespace, static) therefore needs a name no other file of its
# library uses: a file's log area, say, is named after the file (kWorkerArea in worker.cpp).
function(velmar_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  string(REPLACE "_" "::" alias ${name})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_options(${name} PRIVATE ${VELMAR_LIBRARY_OPTIONS})
    if(VELMAR_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(NOT alias STREQUAL name)
    add_library(${alias} ALIAS ${name})
  endif()
endfunction()

# Every *_test.cpp of a tests/ folder, and of the SUBFOLDERS named, goes into one GoogleTest
# executable registered with CTest, optionally with a CTest label (end-to-end tests carry "e2e") and a
# time-out in seconds that replaces the suite's.
# A library's subfolders share their parent's executable: fewer links keep the build short.
# The files are compiled in batches of eight (a unity build): each test file parses GoogleTest,
# asio and the standard library again, which is most of its compile time, so batches halve the
# tests' share of the build. A test file's own helpers therefore need names that no other test
# file of its program uses at namespace scope. -DVELMAR_UNITY=OFF compiles every file of the
# libraries and tests one by one, which rebuilds less after an edit of one file.
function(velmar_tests name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "DEPS;SUBFOLDERS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  # An end-to-end test runs two or more programs beside itself: CTest counts it as two of the
  # parallel slots, so a small machine is not crowded past the tests' deadlines.
  set(processors)
  if(ARG_LABEL STREQUAL "e2e")
    set(processors PROCESSORS 2)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(subfolder ${ARG_SUBFOLDERS})
    file(GLOB subfolder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subfolder}/*_test.cpp)
    list(APPEND sources ${subfolder_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(VELMAR_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # The libraries under test keep their optimisation; the test code itself is not measured, and at
  # -O2 its assertion macros cost nearly half again as much compile time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O0>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tests_support tests_locale GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMAR_BIN_DIR=${PROJECT_BINARY_DIR}/bin" LABELS ${ARG_LABEL} ${timeout} ${processors})
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, so a new library folder needs no edit here.
function(velmar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Pictures of dialogs of a resource pack at 100 % and 150 % (96 and 144 DPI), for people to look
# at: snapshots/dialog-<id>-<language>-<scale>pct.png in the build folder, where the tests put
# their pictures too, made by target `target`.
# velmar_dialog_snapshots(center_ui_snapshots PACK ${pack} LANGUAGE en DIALOGS 100 324 [TITLE "the Korean dialog"])
function(velmar_dialog_snapshots target)
  cmake_parse_arguments(ARG "" "PACK;TITLE;LANGUAGE" "DIALOGS" ${ARGN})
  if(NOT ARG_TITLE)
    set(ARG_TITLE dialog)
  endif()
  set(dir ${PROJECT_BINARY_DIR}/snapshots)
  set(snapshots)
  foreach(dialog ${ARG_DIALOGS})
    foreach(scale 100 150)
      math(EXPR dpi "96 * ${scale} / 100")
      set(png ${dir}/dialog-${dialog}-${ARG_LANGUAGE}-${scale}pct.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND velmar-snapshot --pack ${ARG_PACK} --dialog ${dialog} --dpi ${dpi} -o ${png}
        DEPENDS velmar-snapshot ${ARG_PACK}
        COMMENT "Snapshot of ${ARG_TITLE} ${dialog} at ${dpi} DPI")
      list(APPEND snapshots ${png})
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${snapshots})
endfunction()
