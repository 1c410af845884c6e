zelk_add_test(tst_conversation_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_records.cpp LIBS zelk_api)
zelk_add_test(tst_conversation_mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_mapping.cpp LIBS zelk_api)

# Decoding and mapping figures; prints them, is not run as a test.
if(ZELK_BUILD_BENCH)
  add_executable(bench_conversation ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_bench.cpp)
  target_link_libraries(bench_conversation PRIVATE zelk_api Qt6::Test)
  target_include_directories(bench_conversation PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

# Run by hand; not a CI gate. Takes the mapping alone, without the client.
if(ZELK_FUZZ)
  add_executable(fuzz_conversation_replies ${CMAKE_CURRENT_LIST_DIR}/tst_conversation_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/api/ConversationMapping.cpp)
  target_include_directories(fuzz_conversation_replies PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fuzz_conversation_replies PRIVATE zelk_model QCoro6::Core)
  target_link_options(fuzz_conversation_replies PRIVATE -fsanitize=fuzzer)
endif()
