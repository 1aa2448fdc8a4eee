# Helpers shared by every Kelvora target.

# Collects the C++ sources below a folder. New files are picked up at the next
# build without editing any list.
function(kelvora_sources out folder)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(NOT found)
    # An area without sources yet still forms a valid target.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/kelvora-empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "")
    endif()
    set(found ${empty})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kelvora_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KELVORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Test programs and their support code compile at -Og in every build type
# but debug ones: they are thin glue around the optimised libraries they
# test, and most of their compile time went into optimising gtest and gmock
# expansions at -O3 (about a quarter of each test file's compile).
function(kelvora_test_target_defaults target)
  kelvora_target_defaults(${target})
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  kelvora_unity_build(${target})
endfunction()

# With KELVORA_UNITY_BUILD (scripts/test turns it on; off by default, so an
# edit recompiles one file) the target compiles its .cpp files in batches of
# 16 per translation unit: gtest, gmock, Qt and the engine headers are parsed
# once a batch instead of once a file, which halves the test programs' CPU.
# Files of one batch share their anonymous namespaces and using-directives,
# so two files of one program must not define the same internal name. When a
# new file collides (a redefinition or ambiguity error in a unity_*.cxx),
# either put that file's helpers in a namespace of its own, after the file:
#     namespace kelvora {
#     namespace my_file_test {   // + its closing line
#     namespace {
# or rename the helper, or, as a last resort, build the file on its own:
#     set_source_files_properties(path/file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# tools/unity-collisions lists such names before a build.
function(kelvora_unity_build target)
  if(KELVORA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# One GoogleTest executable for the tests below `folder`, linked with `lib` and
# any further libraries given after it (fixture generators may need them).
function(kelvora_add_test_executable name folder lib)
  kelvora_sources(sources ${folder})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${lib} ${ARGN} kelvora_test_support kelvora_test_main GTest::gmock)
  kelvora_test_target_defaults(${name})
  kelvora_gtest_suites(${name} ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()
