# One fuzz target per parser of outside input, each a file
# tests/fuzz/<name>_fuzz.cpp with the libFuzzer entry point
# LLVMFuzzerTestOneInput. Each builds in one of two ways:
#   - the normal build (KELVORA_FUZZ off): an executable fuzz_<name> whose
#     main (replay_main.cpp) feeds it every file of tests/fuzz/corpus/<name>;
#     CTest runs it as fuzz_replay_<name>, so every run of the tests replays
#     every corpus and every crash kept in it;
#   - the fuzzing build (KELVORA_FUZZ on, clang with
#     -fsanitize=fuzzer-no-link,... in the compile flags; scripts/fuzz makes
#     it): fuzz_<name> linked with libFuzzer's own main.
set(KELVORA_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz)

add_library(kelvora_fuzz_support STATIC ${KELVORA_FUZZ_DIR}/fuzz_support.cpp ${KELVORA_FUZZ_DIR}/fuzz_support.h)
target_include_directories(kelvora_fuzz_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(kelvora_fuzz_support PUBLIC kelvora_engine)
kelvora_target_defaults(kelvora_fuzz_support)
if(NOT KELVORA_FUZZ)
  add_library(kelvora_fuzz_replay OBJECT ${KELVORA_FUZZ_DIR}/replay_main.cpp)
  kelvora_target_defaults(kelvora_fuzz_replay)
endif()

#   kelvora_fuzz_target(name [SOURCES extra.cpp...] [LIBRARIES lib...])
function(kelvora_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(fuzz_${name} ${KELVORA_FUZZ_DIR}/${name}_fuzz.cpp ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE kelvora_fuzz_support kelvora_engine ${ARG_LIBRARIES})
  kelvora_target_defaults(fuzz_${name})
  if(KELVORA_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE kelvora_fuzz_replay)
    if(KELVORA_BUILD_TESTS)
      add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} ${KELVORA_FUZZ_DIR}/corpus/${name})
      set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" TIMEOUT 120)
    endif()
  endif()
endfunction()

kelvora_fuzz_target(settings_json)
kelvora_fuzz_target(decision_journal)
kelvora_fuzz_target(xmp_sidecar)
kelvora_fuzz_target(tiff_raw)
kelvora_fuzz_target(cr3_boxes)
kelvora_fuzz_target(jpeg_heif_headers)
kelvora_fuzz_target(exiftool_json)
kelvora_fuzz_target(preview_provenance)
kelvora_fuzz_target(model_pack_files)
kelvora_fuzz_target(model_archive)
# The reply's decoder lives beside the window's update check but uses no Qt:
# its file is compiled into the target on its own.
kelvora_fuzz_target(update_check SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/ui/app/update_checker.cpp)

# The first inputs of every corpus (tests/fuzz/corpus/README.md), written with
# the tests' fixture generators; normal builds with tests only.
if(KELVORA_BUILD_TESTS AND NOT KELVORA_FUZZ)
  add_executable(fuzz_make_seeds ${KELVORA_FUZZ_DIR}/make_seeds.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine/modelpacks/model_update_fixtures.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine/modelpacks/modelpacks_fixtures.cpp)
  target_include_directories(fuzz_make_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_make_seeds PRIVATE kelvora_test_support kelvora_engine PkgConfig::KELVORA_ENGINE_DEPS)
  kelvora_test_target_defaults(fuzz_make_seeds)
endif()
