# Shared helpers for the subsystem CMakeLists files.

# zv_library(NAME SOURCES ... [PUBLIC_DEPS ...] [DEPS ...])
# A static library whose headers are included as "folder/name.h" from src/.
# PUBLIC_DEPS are the libraries its headers include from, which whoever
# includes them needs too; DEPS are those only its sources use (linked, but
# not handed on to users' compiles).
function(zv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# zv_test(NAME SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest executable registered with CTest as one test: all its cases
# run in one process, so that expensive fixtures (a server) are shared.
function(zv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Remembered for the check that every *_test.cc is built (tests/CMakeLists.txt).
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ZV_TEST_SOURCES ${abs})
  endforeach()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# zv_fuzzer(NAME SOURCES ... DEPS ... CORPUS dir)
# With ZV_FUZZ: a libFuzzer target. Always: a replay test that feeds every
# file of the committed corpus through the same entry point (see
# tests/support/fuzz_replay_main.cc), so the normal test run exercises it.
function(zv_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(ZV_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  if(ZV_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cc)
    target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()

# zv_grpc_sources(OUT_VAR PROTO_PATH dir OUT_DIR dir PROTOS a.proto ...)
# Generates the messages and services of each .proto under PROTO_PATH into
# OUT_DIR (keeping the file's place relative to PROTO_PATH) and puts the
# generated .cc files into OUT_VAR. The descriptor of each file is then
# registered under its path relative to PROTO_PATH.
function(zv_grpc_sources out_var)
  cmake_parse_arguments(ARG "" "PROTO_PATH;OUT_DIR" "PROTOS" ${ARGN})
  if(TARGET gRPC::grpc_cpp_plugin)
    set(grpc_plugin $<TARGET_FILE:gRPC::grpc_cpp_plugin>)
  else()
    find_program(ZV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
    set(grpc_plugin ${ZV_GRPC_CPP_PLUGIN})
  endif()
  if(TARGET protobuf::protoc)
    set(protoc $<TARGET_FILE:protobuf::protoc>)
  else()
    set(protoc ${Protobuf_PROTOC_EXECUTABLE})
  endif()
  set(sources "")
  foreach(proto IN LISTS ARG_PROTOS)
    file(RELATIVE_PATH rel ${ARG_PROTO_PATH} ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    get_filename_component(stem_dir ${ARG_OUT_DIR}/${stem} DIRECTORY)
    set(gen ${ARG_OUT_DIR}/${stem}.pb.cc ${ARG_OUT_DIR}/${stem}.pb.h
            ${ARG_OUT_DIR}/${stem}.grpc.pb.cc ${ARG_OUT_DIR}/${stem}.grpc.pb.h)
    add_custom_command(
      OUTPUT ${gen}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stem_dir}
      COMMAND ${protoc}
        --proto_path=${ARG_PROTO_PATH}
        --cpp_out=${ARG_OUT_DIR}
        --grpc_out=${ARG_OUT_DIR}
        --plugin=protoc-gen-grpc=${grpc_plugin}
        ${proto}
      DEPENDS ${proto}
      COMMENT "Generating the messages and services of ${rel}"
      VERBATIM)
    list(APPEND sources ${ARG_OUT_DIR}/${stem}.pb.cc ${ARG_OUT_DIR}/${stem}.grpc.pb.cc)
  endforeach()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
