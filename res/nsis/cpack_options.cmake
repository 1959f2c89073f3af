# Read by cpack for each generator: the installer is named for what it is, beside the zip of the
# same build and the program inside both.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
