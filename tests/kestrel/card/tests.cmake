# The independent python checker runs over card images and GCI files that the
# card code wrote (test_kestrel_card's CardCheckExport test writes them first).
if(TARGET test_kestrel_card)
  set(card_check_dir ${CMAKE_BINARY_DIR}/tests/kestrel_card_check)
  add_test(NAME kestrel_card_check_export
    COMMAND test_kestrel_card --gtest_filter=CardCheckExport.*)
  set_tests_properties(kestrel_card_check_export PROPERTIES
    ENVIRONMENT "QV_CARD_CHECK_DIR=${card_check_dir}"
    FIXTURES_SETUP kestrel_card_check)
  add_test(NAME kestrel_card_python_checker
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/card_check.py --suite ${card_check_dir})
  set_tests_properties(kestrel_card_python_checker PROPERTIES
    FIXTURES_REQUIRED kestrel_card_check)
endif()
