# Reply records of the notification and billing procedures.
target_sources(zelk_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AccountRecords.h)
