# The conversation repository's sidebar, against the development server.
add_executable(bench_conversation_repository ${CMAKE_CURRENT_LIST_DIR}/bench_conversation_repository.cpp)
target_link_libraries(bench_conversation_repository PRIVATE zelk_repositories zelk_devserver)
