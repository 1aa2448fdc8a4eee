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
endfunction()

# One GoogleTest executable for the tests below `folder`, linked with `lib` and
# any further libraries given after it (fixture generators may need them).
function(kelvora_add_test_executable name folder lib)
  kelvora_sources(sources ${folder})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${lib} ${ARGN} kelvora_test_support kelvora_test_main GTest::gmock)
  kelvora_test_target_defaults(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()
