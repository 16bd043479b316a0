# The copies of kestrel-cli (get, put, sync), their progress line and replace
# answers, and the runner of one job on many projectors (--to).
target_sources(kestrel_cli PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/TransferCommands.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferCommands.h
    ${CMAKE_CURRENT_LIST_DIR}/TransferSync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TransferJob.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferJob.h
    ${CMAKE_CURRENT_LIST_DIR}/TransferPlan.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferPlan.h
    ${CMAKE_CURRENT_LIST_DIR}/TransferAnswers.cpp ${CMAKE_CURRENT_LIST_DIR}/TransferAnswers.h
    ${CMAKE_CURRENT_LIST_DIR}/ProgressLine.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgressLine.h
    ${CMAKE_CURRENT_LIST_DIR}/Fleet.cpp ${CMAKE_CURRENT_LIST_DIR}/Fleet.h)
target_compile_definitions(kestrel-cli PRIVATE KESTREL_CLI_HAS_TRANSFER)
