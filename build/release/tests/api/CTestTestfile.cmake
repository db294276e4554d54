# CMake generated Testfile for 
# Source directory: /work/main/tests/api
# Build directory: /work/main/build/release/tests/api
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/release/tests/api/process_tests[1]_include.cmake")
include("/work/main/build/release/tests/api/module_load_test[1]_include.cmake")
