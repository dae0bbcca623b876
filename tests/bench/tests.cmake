# The bench's exit status and its temporary folder, checked on the built bench
# (made with QV_BENCH; its folder is read after this one).
if(QV_BENCH)
  add_test(NAME bench_status_and_temporary_folder
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bench_status_test.sh $<TARGET_FILE:bench>)
endif()
